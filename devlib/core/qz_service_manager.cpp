/*
 * Keeps one registry, built on first call, and Init fills every service field in the row order of
 * the service list.
 */
#include "core/qz_service_manager.h"

namespace qzsml {

QzServiceManager& QzServiceManager::Instance() {
  static QzServiceManager registry;
  return registry;
}

void QzServiceManager::Init() {
#define QZ_SERVICE_CREATE(getter, Class) getter##Service_ = QzCreateService<Class>();
  QZ_SERVICE_ROWS(QZ_SERVICE_CREATE)
#undef QZ_SERVICE_CREATE
}

}  // namespace qzsml
