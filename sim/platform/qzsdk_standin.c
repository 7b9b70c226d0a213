/* Stand-in for the N-series SDK library libqzsdk.so: the version call only.
 * Answer file "libqzsdk.answer" beside the library: one line "<return value>
 * <version text>"; the text goes into the caller's 32-byte buffer as
 * strncpy would put it (no NUL when it is 32 characters or longer), only
 * with a return value of 0. Without an answer the call fails (-1). Every
 * call adds a line "zkGetVersion" to "libqzsdk.calls". */
#include "qz_standin_files.h"

#include <stdlib.h>

int zkGetVersion(char* version) {
  QzStandinLogCall((const void*)&zkGetVersion, "libqzsdk.calls", "zkGetVersion");
  char line[256];
  if (!QzStandinAnswer((const void*)&zkGetVersion, "libqzsdk.answer", line, sizeof line)) return -1;
  char* rest = NULL;
  const long rc = strtol(line, &rest, 10);
  if (rest == line) return -1;
  if (rc != 0) return (int)rc;
  while (*rest == ' ') ++rest;
  strncpy(version, rest, 32);
  return 0;
}
