// HBM service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_HBM_H
#define QZSML_MAINTENANCE_QZ_HBM_H

namespace qzsml {

class QzHbm {
 public:
  virtual ~QzHbm() = default;
};

}  // namespace qzsml

#endif
