// Driver event service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_EVENT_H
#define QZSML_MAINTENANCE_QZ_EVENT_H

namespace qzsml {

class QzEvent {
 public:
  virtual ~QzEvent() = default;
};

}  // namespace qzsml

#endif
