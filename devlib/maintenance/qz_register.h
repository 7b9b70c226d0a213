// Register access service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_REGISTER_H
#define QZSML_MAINTENANCE_QZ_REGISTER_H

namespace qzsml {

class QzRegister {
 public:
  virtual ~QzRegister() = default;
};

}  // namespace qzsml

#endif
