// PCIe service (not built yet: no operations).
#ifndef QZSML_TELEMETRY_QZ_PCIE_H
#define QZSML_TELEMETRY_QZ_PCIE_H

namespace qzsml {

class QzPcie {
 public:
  virtual ~QzPcie() = default;
};

}  // namespace qzsml

#endif
