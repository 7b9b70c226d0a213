// The one frame of the flat API members.
//
// A member that takes a device index runs these steps; the first that fails
// ends the member with its code and nothing has been written to the outputs:
//   9  argument check (null pointers, counts that must be positive)
//   6  device lookup in the library context
//   7  die check of a ByDie member (die not below the device's die count)
//   -  the service from the registry, then the service operation
// `Order` names the step orders that exist. Every member is a short
// declaration over these templates, for example
//
//   QzSmlReturn qzSmlExGetFooByDie(int device, unsigned die, int* value) {
//     return frame::MemberByDie(device, die, frame::NotNull(value), &QzServiceManager::GetFoo,
//                               [&](QzFoo& s, IQzDevice& d) { return s.GetFooOnDie(&d, die, value); });
//   }
//
// A size passed by pointer that must not be zero is checked without reading
// through a null pointer: frame::NotNull(buf, len).PositiveAt(len).
//
// A member of another step order names it:
//
//   frame::ServiceMember(frame::Order::kLookupFirst, frame::NotNull(out), device, frame::NoDie(),
//                        &QzServiceManager::GetFoo, [&](QzFoo& s, IQzDevice& d) { ... });
//
// Nothing thrown inside a member leaves it: a thrown QzSmlReturn becomes the
// member's result, anything else QZ_SML_ERROR_UNEXPECTED.
#ifndef QZSML_CORE_QZ_API_FRAME_H
#define QZSML_CORE_QZ_API_FRAME_H

#include <memory>
#include <utility>

#include "core/qz_context.h"
#include "core/qz_device_iface.h"
#include "core/qz_service_manager.h"
#include "qzsml_return.h"

namespace qzsml {
namespace frame {

// Step orders of a device member.
enum class Order {
  kStandard,     // 9, 6, 7, service
  kLookupFirst,  // 6, 9, 7, service
  kDieFirst,     // 6, 7, 9, service
  kNoDieCheck,   // 9, 6, service: the die goes to the service unchecked
};

// Outcome of the argument check.
class Args {
 public:
  Args() = default;
  bool ok() const { return ok_; }
  // Adds the check that `n` is not zero.
  Args& Positive(long long n) {
    if (n == 0) ok_ = false;
    return *this;
  }
  // Adds the check that the size behind `p` (an in/out size) is not zero;
  // a null `p` fails too and is never read.
  template <class T>
  Args& PositiveAt(const T* p) {
    if (p == nullptr || *p == 0) ok_ = false;
    return *this;
  }
  // Adds the check that every pointer is set.
  template <class... P>
  Args& Set(const P*... p) {
    if (((p == nullptr) || ... || false)) ok_ = false;
    return *this;
  }

 private:
  bool ok_ = true;
};

// Every pointer argument of the member (none: the check always passes).
template <class... P>
Args NotNull(const P*... p) {
  Args a;
  a.Set(p...);
  return a;
}

// Die argument of a member: none (plain member) or the die to check.
struct Die {
  bool given = false;
  unsigned value = 0;
};
inline Die NoDie() { return Die{}; }
inline Die OnDie(unsigned die) { return Die{true, die}; }

// Runs body() and turns anything thrown into a code.
template <class Body>
QzSmlReturn Guard(Body&& body) noexcept {
  try {
    return body();
  } catch (QzSmlReturn rc) {
    return rc;
  } catch (...) {
    return QZ_SML_ERROR_UNEXPECTED;
  }
}

// A member that returns a value instead of a code: `onFailure` when
// anything is thrown.
template <class T, class Body>
T Value(T onFailure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

// The device steps in `order`, then body(IQzDevice&).
template <class Body>
QzSmlReturn DeviceMember(Order order, const Args& args, int index, Die die, Body&& body) noexcept {
  return Guard([&]() -> QzSmlReturn {
    std::shared_ptr<IQzDevice> device;
    auto check = [&] { return args.ok() ? QZ_SML_SUCCESS : QZ_SML_ERROR_INVALID_ARGUMENT; };
    auto lookup = [&] {
      device = QzSmlContext::Instance().GetDevice(index);
      return device ? QZ_SML_SUCCESS : QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
    };
    auto dieCheck = [&] {
      if (!die.given || order == Order::kNoDieCheck) return QZ_SML_SUCCESS;
      const unsigned last = static_cast<unsigned>(device->GetDieCount() - 1);
      return die.value > last ? QZ_SML_ERROR_INVALID_DIE : QZ_SML_SUCCESS;
    };
    QzSmlReturn rc = QZ_SML_SUCCESS;
    switch (order) {
      case Order::kStandard:
      case Order::kNoDieCheck:
        if ((rc = check()) != QZ_SML_SUCCESS || (rc = lookup()) != QZ_SML_SUCCESS ||
            (rc = dieCheck()) != QZ_SML_SUCCESS)
          return rc;
        break;
      case Order::kLookupFirst:
        if ((rc = lookup()) != QZ_SML_SUCCESS || (rc = check()) != QZ_SML_SUCCESS ||
            (rc = dieCheck()) != QZ_SML_SUCCESS)
          return rc;
        break;
      case Order::kDieFirst:
        if ((rc = lookup()) != QZ_SML_SUCCESS || (rc = dieCheck()) != QZ_SML_SUCCESS ||
            (rc = check()) != QZ_SML_SUCCESS)
          return rc;
        break;
    }
    return body(*device);
  });
}

// The service step: a shared copy of the registry's object for the call.
// Before the first start-up the registry is empty: 6, nothing is called.
template <class Service, class Body>
QzSmlReturn WithService(QzServiceGetter<Service> getter, Body&& body) {
  std::shared_ptr<Service> service = (QzServiceManager::Instance().*getter)();
  if (!service) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  return body(*service);
}

// The whole road of a device member: body(Service&, IQzDevice&).
template <class Service, class Body>
QzSmlReturn ServiceMember(Order order, const Args& args, int index, Die die, QzServiceGetter<Service> getter,
                          Body&& body) noexcept {
  return DeviceMember(order, args, index, die, [&](IQzDevice& device) {
    return WithService(getter, [&](Service& service) { return body(service, device); });
  });
}

// The common shapes: a plain member (9, 6, service) and its ByDie twin
// (9, 6, 7, service).
template <class Service, class Body>
QzSmlReturn Member(int index, const Args& args, QzServiceGetter<Service> getter, Body&& body) noexcept {
  return ServiceMember(Order::kStandard, args, index, NoDie(), getter, body);
}
template <class Service, class Body>
QzSmlReturn MemberByDie(int index, unsigned die, const Args& args, QzServiceGetter<Service> getter,
                        Body&& body) noexcept {
  return ServiceMember(Order::kStandard, args, index, OnDie(die), getter, body);
}

// A member without device lookup (raw device numbers, file descriptors):
// 9, then body(Service&).
template <class Service, class Body>
QzSmlReturn RawServiceMember(const Args& args, QzServiceGetter<Service> getter, Body&& body) noexcept {
  return Guard([&]() -> QzSmlReturn {
    if (!args.ok()) return QZ_SML_ERROR_INVALID_ARGUMENT;
    return WithService(getter, body);
  });
}

// A member that answers from the context alone: 9, then body(QzSmlContext&).
template <class Body>
QzSmlReturn ContextMember(const Args& args, Body&& body) noexcept {
  return Guard([&]() -> QzSmlReturn {
    if (!args.ok()) return QZ_SML_ERROR_INVALID_ARGUMENT;
    return body(QzSmlContext::Instance());
  });
}

// A member that also serves present but unusable boards: 9, then
// onDevice(IQzDevice&) with a device object, else onRecord(QzSmlContext&),
// which works from the context's inactive record (6 for an index that
// discovery never gave).
template <class DeviceBody, class RecordBody>
QzSmlReturn DeviceOrRecordMember(const Args& args, int index, DeviceBody&& onDevice, RecordBody&& onRecord) noexcept {
  return Guard([&]() -> QzSmlReturn {
    if (!args.ok()) return QZ_SML_ERROR_INVALID_ARGUMENT;
    QzSmlContext& context = QzSmlContext::Instance();
    if (std::shared_ptr<IQzDevice> device = context.GetDevice(index)) return onDevice(*device);
    return onRecord(context);
  });
}

}  // namespace frame
}  // namespace qzsml

#endif
