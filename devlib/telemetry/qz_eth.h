// Ethernet service: the on-board Ethernet serdes SNR grid (driver data
// "showetheyepattern") and bandwidth counters ("showethitbandwidth") of die 0.
#ifndef QZSML_TELEMETRY_QZ_ETH_H
#define QZSML_TELEMETRY_QZ_ETH_H

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzEth {
 public:
  // *rows and *cols become the driver's grid (10 when the caller's grid is
  // smaller in either); cell (r, c) is cells[r * columns + c]. 1 when a cell
  // line names another cell.
  QzSmlReturn GetEthSerdesSnr(IQzDevice* device, QzSmlEthSerdesSnrInfo* cells, unsigned* rows, unsigned* cols);
  // ISA 15.0, 15.5 and 16 boards.
  QzSmlReturn GetEthBandwidth(IQzDevice* device, QzSmlEthBandwidthInfo* out);
};

}  // namespace qzsml

#endif
