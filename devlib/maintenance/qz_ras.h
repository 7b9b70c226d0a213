// RAS service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_RAS_H
#define QZSML_MAINTENANCE_QZ_RAS_H

namespace qzsml {

class QzRas {
 public:
  virtual ~QzRas() = default;
};

}  // namespace qzsml

#endif
