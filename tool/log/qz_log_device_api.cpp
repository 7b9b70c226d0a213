/*
 * Forwards each QzLogDeviceApi member straight to the qzSmlEx library call of the same name and
 * returns that call's result unchanged. LogDeviceApi returns the object a test installed, or this
 * file's library-backed instance when none is installed. The atomic pointer lets one thread
 * install or clear the test object while other threads look it up.
 */
#include "log/qz_log_device_api.h"

#include <atomic>

#include "qzsml.h"

namespace {

// Used whenever no test object is installed.
QzLogDeviceApi gLibraryApi;
std::atomic<QzLogDeviceApi*> gTestingApi{nullptr};

}  // namespace

int QzLogDeviceApi::GetMemoryUsage(int device, QzSmlMemoryUsageInfo* usage) {
  return qzSmlExGetMemoryUsage(device, usage);
}

int QzLogDeviceApi::GetSgpuCount(int device) { return qzSmlExGetSgpuCount(device); }
int QzLogDeviceApi::GetSgpuGpuId(int device, unsigned index, unsigned* gpuId) {
  return qzSmlExGetSgpuGpuId(device, index, gpuId);
}
int QzLogDeviceApi::SetLogLevel(int device, unsigned core, unsigned level) {
  return qzSmlExSetLogLevel(device, core, level);
}
int QzLogDeviceApi::SetLogLevelByDie(int device, unsigned die, unsigned core, unsigned level) {
  return qzSmlExSetLogLevelByDie(device, die, core, level);
}
int QzLogDeviceApi::GetLogLevelText(int device, char* text) {
  return qzSmlExGetLogLevelText(device, text);
}
int QzLogDeviceApi::GetLogLevelTextByDie(int device, unsigned die, char* text) {
  return qzSmlExGetLogLevelTextByDie(device, die, text);
}
int QzLogDeviceApi::GetLogModuleText(int device, char* text) {
  return qzSmlExGetLogModuleText(device, text);
}
int QzLogDeviceApi::GetLogModuleTextByDie(int device, unsigned die, char* text) {
  return qzSmlExGetLogModuleTextByDie(device, die, text);
}
int QzLogDeviceApi::SetLogModule(int device, unsigned module, uint64_t mask) {
  return qzSmlExSetLogModule(device, module, mask);
}
int QzLogDeviceApi::SetLogModuleByDie(int device, unsigned die, unsigned module, uint64_t mask) {
  return qzSmlExSetLogModuleByDie(device, die, module, mask);
}

QzLogDeviceApi& LogDeviceApi() {
  // A caller that keeps the returned reference goes on using that object even after a later swap.
  QzLogDeviceApi* testing = gTestingApi.load();
  return testing != nullptr ? *testing : gLibraryApi;
}

// Only the pointer is stored, and the caller keeps ownership, so the object must outlive every use
// made through LogDeviceApi.
void SetLogDeviceApiForTesting(QzLogDeviceApi* api) { gTestingApi.store(api); }
