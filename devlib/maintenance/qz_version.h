// Version service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_VERSION_H
#define QZSML_MAINTENANCE_QZ_VERSION_H

namespace qzsml {

class QzVersion {
 public:
  virtual ~QzVersion() = default;
};

}  // namespace qzsml

#endif
