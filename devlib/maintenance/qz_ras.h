// RAS service: per-block error counts and status of a die, and the injection
// of a test error.
#ifndef QZSML_MAINTENANCE_QZ_RAS_H
#define QZSML_MAINTENANCE_QZ_RAS_H

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzRas {
 public:
  virtual ~QzRas() = default;

  virtual QzSmlReturn GetRasErrorCount(const IQzDevice& device, QzSmlRasErrorCountInfo* out);
  virtual QzSmlReturn GetRasErrorCountOnDie(const IQzDevice& device, unsigned die, QzSmlRasErrorCountInfo* out);
  virtual QzSmlReturn GetRasStatus(const IQzDevice& device, QzSmlRasStatusInfo* out);
  virtual QzSmlReturn GetRasStatusOnDie(const IQzDevice& device, unsigned die, QzSmlRasStatusInfo* out);
  virtual QzSmlReturn InjectRasError(const IQzDevice& device, const char* block);
  // Writes the text and "\n"; a text holding a line end gives 9.
  virtual QzSmlReturn InjectRasErrorOnDie(const IQzDevice& device, unsigned die, const char* block);
};

}  // namespace qzsml

#endif
