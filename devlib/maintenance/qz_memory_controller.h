// Memory-controller service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_MEMORY_CONTROLLER_H
#define QZSML_MAINTENANCE_QZ_MEMORY_CONTROLLER_H

namespace qzsml {

class QzMemoryController {
 public:
  virtual ~QzMemoryController() = default;
};

}  // namespace qzsml

#endif
