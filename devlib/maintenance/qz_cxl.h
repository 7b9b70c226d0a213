// CXL mailbox service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_CXL_H
#define QZSML_MAINTENANCE_QZ_CXL_H

namespace qzsml {

class QzCxl {
 public:
  virtual ~QzCxl() = default;
};

}  // namespace qzsml

#endif
