// Inter-GPU link service (not built yet: no operations).
#ifndef QZSML_TELEMETRY_QZ_VURO_LINK_H
#define QZSML_TELEMETRY_QZ_VURO_LINK_H

namespace qzsml {

class QzVuroLink {
 public:
  virtual ~QzVuroLink() = default;
};

}  // namespace qzsml

#endif
