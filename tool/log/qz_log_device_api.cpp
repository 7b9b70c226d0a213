#include "log/qz_log_device_api.h"

#include <atomic>

#include "qzsml.h"

namespace {

QzLogDeviceApi gLibraryApi;
std::atomic<QzLogDeviceApi*> gTestingApi{nullptr};

}  // namespace

int QzLogDeviceApi::GetMemoryUsage(int device, QzSmlMemoryUsageInfo* usage) {
  return qzSmlExGetMemoryUsage(device, usage);
}

// The library members these forward to are not in this build yet: each
// answers "not supported" and nothing is claimed.
int QzLogDeviceApi::GetSgpuCount(int) { return 0; }
int QzLogDeviceApi::GetSgpuGpuId(int, unsigned, unsigned*) { return QZ_SML_ERROR_NOT_SUPPORTED; }
int QzLogDeviceApi::SetLogLevel(int, unsigned, unsigned) { return QZ_SML_ERROR_NOT_SUPPORTED; }
int QzLogDeviceApi::SetLogLevelByDie(int, unsigned, unsigned, unsigned) {
  return QZ_SML_ERROR_NOT_SUPPORTED;
}
int QzLogDeviceApi::GetLogLevelText(int, char*) { return QZ_SML_ERROR_NOT_SUPPORTED; }
int QzLogDeviceApi::GetLogLevelTextByDie(int, unsigned, char*) {
  return QZ_SML_ERROR_NOT_SUPPORTED;
}
int QzLogDeviceApi::GetLogModuleText(int, char*) { return QZ_SML_ERROR_NOT_SUPPORTED; }
int QzLogDeviceApi::GetLogModuleTextByDie(int, unsigned, char*) {
  return QZ_SML_ERROR_NOT_SUPPORTED;
}
int QzLogDeviceApi::SetLogModule(int, unsigned, uint64_t) { return QZ_SML_ERROR_NOT_SUPPORTED; }
int QzLogDeviceApi::SetLogModuleByDie(int, unsigned, unsigned, uint64_t) {
  return QZ_SML_ERROR_NOT_SUPPORTED;
}

QzLogDeviceApi& LogDeviceApi() {
  QzLogDeviceApi* testing = gTestingApi.load();
  return testing != nullptr ? *testing : gLibraryApi;
}

void SetLogDeviceApiForTesting(QzLogDeviceApi* api) { gTestingApi.store(api); }
