// The service registry: owns one object of each hardware service and hands
// out shared copies. Start-up re-creates every service (Init); a copy taken
// before keeps its old object alive until released.
#ifndef QZSML_CORE_QZ_SERVICE_MANAGER_H
#define QZSML_CORE_QZ_SERVICE_MANAGER_H

#include <memory>

#include "core/qz_service_list.h"

namespace qzsml {

// How Init makes a service: the default constructor with shared ownership.
// A service that needs more specialises this template next to its class.
template <class Service>
std::shared_ptr<Service> QzCreateService() {
  return std::make_shared<Service>();
}

class QzServiceManager {
 public:
  static QzServiceManager& Instance();

  // Creates every service anew, in registry order. Runs only while no other
  // thread uses the library.
  virtual void Init();

#define QZ_SERVICE_GETTER(getter, Class) \
  virtual std::shared_ptr<Class> getter() const { return getter##Service_; }
  QZ_SERVICE_ROWS(QZ_SERVICE_GETTER)
#undef QZ_SERVICE_GETTER

 private:
  QzServiceManager() = default;

#define QZ_SERVICE_FIELD(getter, Class) std::shared_ptr<Class> getter##Service_;
  QZ_SERVICE_ROWS(QZ_SERVICE_FIELD)
#undef QZ_SERVICE_FIELD
};

// A registry getter, as handed to the API frame.
template <class Service>
using QzServiceGetter = std::shared_ptr<Service> (QzServiceManager::*)() const;

}  // namespace qzsml

#endif
