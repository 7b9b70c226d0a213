// Optical module service: status, identity and a register readout of the
// board's three optical (QSFP) modules through die 0's attributes.
#ifndef QZSML_TELEMETRY_QZ_OPTICAL_MODULE_H
#define QZSML_TELEMETRY_QZ_OPTICAL_MODULE_H

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

// Every operation refuses N-class boards and VFs with 3, sets *count to 3
// and gives 10 when it was below 3.
class QzOpticalModule {
 public:
  virtual ~QzOpticalModule() = default;
  virtual QzSmlReturn GetOpticalModuleStatus(IQzDevice* device, QzSmlOpticalModuleStatusInfo* modules, unsigned* count);
  virtual QzSmlReturn GetOpticalModuleInfo(IQzDevice* device, QzSmlOpticalModuleInfo* modules, unsigned* count);
  // Command words through "qsfpctl": a presence query per module, then two
  // register commands each answered by two words. Each command and its
  // read-back hold the attribute's lock.
  virtual QzSmlReturn ReadOpticalModuleRegisters(IQzDevice* device, QzSmlOpticalModuleRegisterInfo* modules,
                                                 unsigned* count);
};

}  // namespace qzsml

#endif
