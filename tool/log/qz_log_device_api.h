// The device library members that the log collection and the log-level and
// log-module actions call, behind one small interface so tests can answer in
// their place.
#ifndef QZTOOL_LOG_QZ_LOG_DEVICE_API_H
#define QZTOOL_LOG_QZ_LOG_DEVICE_API_H

#include <cstdint>

#include "qzsml.h"

class QzLogDeviceApi {
 public:
  virtual ~QzLogDeviceApi() = default;
  // qzSmlExGetMemoryUsage
  virtual int GetMemoryUsage(int device, QzSmlMemoryUsageInfo* usage);
  // qzSmlExGetSgpuCount, qzSmlExGetSgpuGpuId
  virtual int GetSgpuCount(int device);
  virtual int GetSgpuGpuId(int device, unsigned index, unsigned* gpuId);
  // Firmware log levels: qzSmlExSetLogLevel(ByDie), qzSmlExGetLogLevelText(ByDie)
  // (text: 257 bytes).
  virtual int SetLogLevel(int device, unsigned core, unsigned level);
  virtual int SetLogLevelByDie(int device, unsigned die, unsigned core, unsigned level);
  virtual int GetLogLevelText(int device, char* text);
  virtual int GetLogLevelTextByDie(int device, unsigned die, char* text);
  // Firmware log modules: qzSmlExGetLogModuleText(ByDie) (text: 1024 bytes),
  // qzSmlExSetLogModule(ByDie).
  virtual int GetLogModuleText(int device, char* text);
  virtual int GetLogModuleTextByDie(int device, unsigned die, char* text);
  virtual int SetLogModule(int device, unsigned module, uint64_t mask);
  virtual int SetLogModuleByDie(int device, unsigned die, unsigned module, uint64_t mask);
};

// The members of the device library (or what a test installed).
QzLogDeviceApi& LogDeviceApi();
// Test-only: answers in place of the library (nullptr: the library again).
void SetLogDeviceApiForTesting(QzLogDeviceApi* api);

#endif
