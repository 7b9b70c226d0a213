// ECC service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_ECC_H
#define QZSML_MAINTENANCE_QZ_ECC_H

namespace qzsml {

class QzEcc {
 public:
  virtual ~QzEcc() = default;
};

}  // namespace qzsml

#endif
