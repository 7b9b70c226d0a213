// Abstract device interface seen by services, the topology and the API frame.
#ifndef QZSML_CORE_QZ_DEVICE_IFACE_H
#define QZSML_CORE_QZ_DEVICE_IFACE_H

#include <string>

namespace qzsml {

class IQzDevice {
 public:
  virtual ~IQzDevice() = default;
  // Attribute folder of a die, with the trailing slash: die 0 "<pci>/smi/",
  // every other die "<pci>/smi1/".
  virtual std::string GetDieDir(unsigned die) const = 0;
};

}  // namespace qzsml

#endif
