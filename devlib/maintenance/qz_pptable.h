// Power-table service: dumps, resets and installs the power table of a die
// through the die's attributes and the firmware file the driver loads.
#ifndef QZSML_MAINTENANCE_QZ_PPTABLE_H
#define QZSML_MAINTENANCE_QZ_PPTABLE_H

#include <string>

#include "core/qz_device_iface.h"
#include "qzsml_return.h"

namespace qzsml {

class QzPptable {
 public:
  // Size of the dump buffer, the NUL included.
  static constexpr int kDumpSize = 8192;

  virtual ~QzPptable() = default;
  virtual QzSmlReturn DumpPptable(IQzDevice* device, void* buf);
  virtual QzSmlReturn ResetPptable(IQzDevice* device);
  virtual QzSmlReturn InstallPptable(IQzDevice* device, const std::string& path);
  // The driver's table as "label:value;" items, cut to kDumpSize - 1
  // characters; 4 (buffer untouched) at a line without ':'.
  virtual QzSmlReturn DumpPptableOnDie(IQzDevice* device, unsigned die, void* buf);
  virtual QzSmlReturn ResetPptableOnDie(IQzDevice* device, unsigned die);
  // Copies the file over "/lib/firmware/pptable.bin" (a temporary file in
  // the same folder renamed over it, so the driver never sees half a table)
  // and writes 1 to "updatepptable", all under one lock.
  virtual QzSmlReturn InstallPptableOnDie(IQzDevice* device, unsigned die, const std::string& path);
};

}  // namespace qzsml

#endif
