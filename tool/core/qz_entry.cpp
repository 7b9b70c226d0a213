#include "core/qz_entry.h"

#include <cstdio>

int QzReportMain(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "qzreport: no action is available in this build\n");
  return 1;
}
