// Harvest service: the harvesting information "showharvest" of die 0 as one
// "key:value;" text.
#ifndef QZSML_TELEMETRY_QZ_HARVEST_H
#define QZSML_TELEMETRY_QZ_HARVEST_H

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzHarvest {
 public:
  // Lines without ':' are skipped; the text is cut to 1024 characters and
  // terminated (text holds QZ_SML_HARVEST_TEXT_SIZE bytes).
  QzSmlReturn GetHarvestInfo(IQzDevice* device, char* text);
};

}  // namespace qzsml

#endif
