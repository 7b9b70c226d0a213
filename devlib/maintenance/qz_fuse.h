// Fuse service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_FUSE_H
#define QZSML_MAINTENANCE_QZ_FUSE_H

namespace qzsml {

class QzFuse {
 public:
  virtual ~QzFuse() = default;
};

}  // namespace qzsml

#endif
