// Power-table service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_PPTABLE_H
#define QZSML_MAINTENANCE_QZ_PPTABLE_H

namespace qzsml {

class QzPptable {
 public:
  virtual ~QzPptable() = default;
};

}  // namespace qzsml

#endif
