/* Stand-in for the platform runtime library libzkruntime.so: the version
 * call and the device selection. Answer file "libzkruntime.answer" beside the
 * library: one line "<return value> <a> <b> <c>"; the three numbers are
 * handed out only with a return value of 0. Without an answer the call fails
 * (-1). Every call adds a line "zkRuntimeGetFullVersion" to
 * "libzkruntime.calls".
 *
 * zkSetDevice answers 0, unless the file "libzkruntime.setdevice" beside the
 * library has a line "<number> <return value>" for the number asked; every
 * call adds a line "zkSetDevice <number> <return value>" to
 * "libzkruntime.calls". The calls keep no state, so any thread may make them. */
#include "qz_standin_files.h"

#include <stdlib.h>

int zkRuntimeGetFullVersion(int* a, int* b, int* c) {
  QzStandinLogCall((const void*)&zkRuntimeGetFullVersion, "libzkruntime.calls", "zkRuntimeGetFullVersion");
  char line[256];
  if (!QzStandinAnswer((const void*)&zkRuntimeGetFullVersion, "libzkruntime.answer", line, sizeof line)) return -1;
  int rc = -1;
  int va = 0;
  int vb = 0;
  int vc = 0;
  if (sscanf(line, "%d %d %d %d", &rc, &va, &vb, &vc) != 4) return -1;
  if (rc != 0) return rc;
  *a = va;
  *b = vb;
  *c = vc;
  return 0;
}

/* The scripted return value of zkSetDevice(number); 0 when none. */
static int ScriptedSetDevice(int number) {
  char path[4096];
  if (!QzStandinFile((const void*)&ScriptedSetDevice, "libzkruntime.setdevice", path, sizeof path)) return 0;
  FILE* f = fopen(path, "r");
  if (f == NULL) return 0;
  int result = 0;
  char line[256];
  while (fgets(line, (int)sizeof line, f) != NULL) {
    int listed = 0;
    int rc = 0;
    if (sscanf(line, "%d %d", &listed, &rc) == 2 && listed == number) {
      result = rc;
      break;
    }
  }
  fclose(f);
  return result;
}

int zkSetDevice(int number) {
  const int result = ScriptedSetDevice(number);
  char line[64];
  snprintf(line, sizeof line, "zkSetDevice %d %d", number, result);
  QzStandinLogCall((const void*)&zkSetDevice, "libzkruntime.calls", line);
  return result;
}
