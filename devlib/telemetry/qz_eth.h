// Ethernet service (not built yet: no operations).
#ifndef QZSML_TELEMETRY_QZ_ETH_H
#define QZSML_TELEMETRY_QZ_ETH_H

namespace qzsml {

class QzEth {
 public:
  virtual ~QzEth() = default;
};

}  // namespace qzsml

#endif
