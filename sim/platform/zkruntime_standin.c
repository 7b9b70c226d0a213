/* Stand-in for the platform runtime library libzkruntime.so: the version
 * call only. Answer file "libzkruntime.answer" beside the library: one line
 * "<return value> <a> <b> <c>"; the three numbers are handed out only with a
 * return value of 0. Without an answer the call fails (-1). Every call adds
 * a line "zkRuntimeGetFullVersion" to "libzkruntime.calls". */
#include "qz_standin_files.h"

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
