#include <limits.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/qz_entry.h"
#ifdef QZREPORT_SIM_BUILD
#include "core/qz_platform.h"
#include "qz_sim_device_ops.h"
#endif

int main(int argc, char** argv) {
#ifdef QZREPORT_SIM_BUILD
  // The simulated twin never touches the real machine: every fixed path is
  // looked up below QZ_SIM_ROOT, and without it the program refuses to start.
  const char* root = std::getenv("QZ_SIM_ROOT");
  struct stat st;
  if (root == nullptr || root[0] == '\0' || ::stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "qzreport-sim: QZ_SIM_ROOT must name an existing folder\n");
    return 1;
  }
  char real[PATH_MAX];
  if (::realpath(root, real) == nullptr || std::strcmp(real, "/") == 0) {
    std::fprintf(stderr, "qzreport-sim: QZ_SIM_ROOT must not be the real root folder\n");
    return 1;
  }
  qzsml::platform::SetSimRootForTesting(root);
  // The drivers' ring requests are answered from the sim tree's tables.
  qzsim::InstallSimDeviceOps();
#endif
  return QzReportMain(argc, argv);
}
