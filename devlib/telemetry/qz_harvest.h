// Harvest service (not built yet: no operations).
#ifndef QZSML_TELEMETRY_QZ_HARVEST_H
#define QZSML_TELEMETRY_QZ_HARVEST_H

namespace qzsml {

class QzHarvest {
 public:
  virtual ~QzHarvest() = default;
};

}  // namespace qzsml

#endif
