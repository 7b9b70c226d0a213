// The hardware services of the registry, in registry order. Adding a service
// is its header below and one row X(Getter, Class) at its place in the list.
#ifndef QZSML_CORE_QZ_SERVICE_LIST_H
#define QZSML_CORE_QZ_SERVICE_LIST_H

#include "telemetry/qz_power.h"

#define QZ_SERVICE_ROWS(X) \
  X(GetPower, QzPower)

#endif
