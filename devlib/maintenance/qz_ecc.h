// ECC service: the ECC scrubber of a die, the HBM ECC switch, the memory ECC
// counters and the kernel's PCIe AER counters of the device's PCI function.
#ifndef QZSML_MAINTENANCE_QZ_ECC_H
#define QZSML_MAINTENANCE_QZ_ECC_H

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzEcc {
 public:
  virtual ~QzEcc() = default;

  virtual QzSmlReturn GetEccScrub(const IQzDevice& device, unsigned selector, QzSmlEccScrubInfo* items,
                                  unsigned* count);
  // *count in: room, out: groups read (10 when the room was smaller).
  virtual QzSmlReturn GetEccScrubOnDie(const IQzDevice& device, unsigned die, unsigned selector,
                                       QzSmlEccScrubInfo* items, unsigned* count);
  virtual QzSmlReturn SetEccScrub(const IQzDevice& device, unsigned enable, unsigned a, unsigned b, unsigned c);
  virtual QzSmlReturn SetEccScrubOnDie(const IQzDevice& device, unsigned die, unsigned enable, unsigned a,
                                       unsigned b, unsigned c);
  virtual QzSmlReturn GetPcieAerCounters(const IQzDevice& device, QzSmlPcieAerInfo* out);
  virtual QzSmlReturn GetHbmEccEnabled(const IQzDevice& device, int* enabled);
  virtual QzSmlReturn GetHbmEccEnabledOnDie(const IQzDevice& device, unsigned die, int* enabled);
  virtual QzSmlReturn SetHbmEccEnabled(const IQzDevice& device, unsigned enable);
  virtual QzSmlReturn SetHbmEccEnabledOnDie(const IQzDevice& device, unsigned die, unsigned enable);
  // The five counters summed over the dies; the first failing die stops.
  virtual QzSmlReturn GetMemoryEccCounters(const IQzDevice& device, QzSmlMemoryEccInfo* out);
  virtual QzSmlReturn GetMemoryEccCountersOnDie(const IQzDevice& device, unsigned die, QzSmlMemoryEccInfo* out);
};

}  // namespace qzsml

#endif
