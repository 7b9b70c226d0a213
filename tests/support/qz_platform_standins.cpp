#include "support/qz_platform_standins.h"

#include <filesystem>

#include "support/qz_test_support.h"

namespace qztest {

std::string RuntimeLibraryDir(const std::string& root) { return root + "/opt/zuna/lib/"; }

std::string SdkLibraryDir(const std::string& root) { return root + "/opt/qzn410/lib/"; }

void InstallPlatformLibraries(const std::string& root, bool runtime, bool sdk) {
  namespace fs = std::filesystem;
  // Overwriting lets a second install into the same root replace the earlier copy instead of
  // failing.
  auto install = [](const std::string& from, const std::string& dir, const std::string& name) {
    MakeDirs(dir);
    fs::copy_file(from, dir + name, fs::copy_options::overwrite_existing);
  };
  // Either library can be left out, so a test can simulate a machine without it.
  if (runtime) install(QZ_STANDIN_ZKRUNTIME, RuntimeLibraryDir(root), "libzkruntime.so");
  if (sdk) install(QZ_STANDIN_QZSDK, SdkLibraryDir(root), "libqzsdk.so");
}

// Each log sits in its library's folder, under the library's name with ".calls" in place of ".so".
std::string RuntimeLibraryCalls(const std::string& root) {
  return ReadFile(RuntimeLibraryDir(root) + "libzkruntime.calls");
}

std::string SdkLibraryCalls(const std::string& root) { return ReadFile(SdkLibraryDir(root) + "libqzsdk.calls"); }

}  // namespace qztest
