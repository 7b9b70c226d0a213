// The stand-ins of the closed platform libraries (sim/platform) in a
// simulated machine. Each answers from the ".answer" file beside it and logs
// its calls to the ".calls" file beside it; the machine builder writes the
// answer files (runtime "0 12030 4 7", i.e. 12.3.4.7; SDK "0 1.8.2.5").
#ifndef QZ_TESTS_SUPPORT_QZ_PLATFORM_STANDINS_H
#define QZ_TESTS_SUPPORT_QZ_PLATFORM_STANDINS_H

#include <string>

namespace qztest {

// Fixed paths of the libraries and their files below a machine root.
std::string RuntimeLibraryDir(const std::string& root);  // <root>/opt/zuna/lib/
std::string SdkLibraryDir(const std::string& root);      // <root>/opt/qzn410/lib/

// Copies the stand-ins into `root` at the fixed paths: the runtime library
// "/opt/zuna/lib/libzkruntime.so", the SDK library
// "/opt/qzn410/lib/libqzsdk.so".
void InstallPlatformLibraries(const std::string& root, bool runtime = true, bool sdk = true);

// The calls a stand-in logged in `root` ("" when none).
std::string RuntimeLibraryCalls(const std::string& root);
std::string SdkLibraryCalls(const std::string& root);

}  // namespace qztest

#endif
