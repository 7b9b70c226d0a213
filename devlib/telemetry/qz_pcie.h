// PCIe service: the current and maximum link, the upstream and DMA bandwidth
// counters, the link speed and delay controls of N-class boards and the
// SMBIOS slot id of the board's slot. Attribute files are die 0's except
// "showdmabandwidth" of the die asked for.
#ifndef QZSML_TELEMETRY_QZ_PCIE_H
#define QZSML_TELEMETRY_QZ_PCIE_H

#include <string>

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzPcie {
 public:
  QzPcie();
  virtual ~QzPcie() = default;
  virtual QzSmlReturn GetPcieLinkInfo(IQzDevice* device, QzSmlPcieLinkInfo* out);
  // The smaller speed and width of the device and its parent bridge ("max_link_speed",
  // "max_link_width"; a speed that is not a number counts as 32.0); speed and
  // width 0 on a guest. 25 when the bridge's folder cannot be found.
  virtual QzSmlReturn GetPcieMaxLinkInfo(IQzDevice* device, QzSmlPcieLinkInfo* out);
  virtual QzSmlReturn GetPcieThroughput(IQzDevice* device, QzSmlPcieThroughputInfo* out);
  virtual QzSmlReturn GetPcieUpstreamBandwidth(IQzDevice* device, QzSmlPcieUpstreamBandwidthInfo* out);
  virtual QzSmlReturn GetPcieDmaBandwidth(IQzDevice* device, QzSmlPcieDmaBandwidthInfo* items, unsigned* count);
  virtual QzSmlReturn SetPcieSpeed(IQzDevice* device, unsigned generation);
  virtual QzSmlReturn GetPcieDelay(IQzDevice* device, int32_t* delay);
  virtual QzSmlReturn SetPcieDelay(IQzDevice* device, unsigned delay);
  // One item per complete group of four lines; *count becomes the number of
  // groups (10 when more than the capacity; a count of 0 gives 9). A file
  // that cannot be opened reads as empty.
  virtual QzSmlReturn GetPcieDmaBandwidthOnDie(IQzDevice* device, unsigned die, QzSmlPcieDmaBandwidthInfo* items,
                                               unsigned* count);
  // Slot id of the first SMBIOS system-slot entry on the device's bus and
  // device number; 3 when none matches.
  QzSmlReturn GetPcieSlotId(IQzDevice* device, int32_t* slotId);

 private:
  std::string smbiosPath_;
};

}  // namespace qzsml

#endif
