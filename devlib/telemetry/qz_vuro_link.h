// Inter-GPU link service (C-class boards): ports, speed and width,
// bandwidth, traffic and AER counters, link status, topology and the control
// word, from each die's attribute folder.
//
// A die's ports are numbered from 1 in the driver's files; entry i is port
// i + 1. Die 0 has 7 ports, die 1 8 (the eighth is the die's upstream link);
// ISA-15 boards report 3 in the bandwidth and speed/width reads. A two-die
// device is reported at device level as 7 merged entries: die 0's ports 1-3,
// die 1's ports 1-3, die 1's upstream entry.
#ifndef QZSML_TELEMETRY_QZ_VURO_LINK_H
#define QZSML_TELEMETRY_QZ_VURO_LINK_H

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzVuroLink {
 public:
  virtual ~QzVuroLink() = default;
  virtual QzSmlReturn GetVuroLinkBandwidth(IQzDevice* device, unsigned direction, unsigned* count,
                                           QzSmlVuroLinkBandwidthInfo* ports);
  virtual QzSmlReturn GetVuroLinkBandwidthOnDie(IQzDevice* device, unsigned die, unsigned direction, unsigned* count,
                                                QzSmlVuroLinkBandwidthInfo* ports);
  virtual QzSmlReturn GetVuroLinkTrafficStat(IQzDevice* device, unsigned direction, unsigned* count,
                                             QzSmlVuroLinkTrafficInfo* ports);
  virtual QzSmlReturn GetVuroLinkTrafficStatOnDie(IQzDevice* device, unsigned die, unsigned direction, unsigned* count,
                                                  QzSmlVuroLinkTrafficInfo* ports);
  // One 64-bit slot per port holding its two int32 counters.
  virtual QzSmlReturn GetVuroLinkAerCount(IQzDevice* device, unsigned* count, unsigned long* counters);
  virtual QzSmlReturn GetVuroLinkAerCountOnDie(IQzDevice* device, unsigned die, unsigned* count,
                                               unsigned long* counters);
  // values[0..6] the speeds (float bits), values[7..13] the widths.
  virtual QzSmlReturn GetVuroLinkInfo(IQzDevice* device, int* values);
  virtual QzSmlReturn GetVuroLinkInfoOnDie(IQzDevice* device, unsigned die, QzSmlVuroLinkInfo* ports, unsigned* count);
  virtual QzSmlReturn GetVuroLinkTopology(IQzDevice* device, unsigned* values);
  virtual QzSmlReturn GetVuroLinkTopologyOnDie(IQzDevice* device, unsigned die, unsigned* values);
  // The dies in turn until one reports a non-zero value.
  virtual QzSmlReturn GetVuroLinkControl(IQzDevice* device, int* value, char* text, unsigned* len);
  virtual QzSmlReturn GetVuroLinkControlOnDie(IQzDevice* device, unsigned die, int* value, char* text, unsigned* len);
  virtual QzSmlReturn SetVuroLinkControl(IQzDevice* device, unsigned value);
  virtual QzSmlReturn SetVuroLinkControlOnDie(IQzDevice* device, unsigned die, unsigned value);
  virtual QzSmlReturn GetVuroLinkStatus(IQzDevice* device, int* status, unsigned* count);
  virtual QzSmlReturn GetVuroLinkStatusOnDie(IQzDevice* device, unsigned die, int* status, unsigned* count);
};

}  // namespace qzsml

#endif
