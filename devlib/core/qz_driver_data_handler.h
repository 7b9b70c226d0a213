// Attribute access by numeric id: the device object reads and writes a few
// driver attributes (power-table dump, memory-controller control, ...) by id
// instead of by word; the handler turns the id into a path in the die folder.
#ifndef QZSML_CORE_QZ_DRIVER_DATA_HANDLER_H
#define QZSML_CORE_QZ_DRIVER_DATA_HANDLER_H

#include <map>
#include <memory>
#include <string>

#include "qzsml_return.h"

namespace qzsml {

class IQzDevice;

// Attribute id (0 to 155) to attribute word; most ids have an empty word.
extern const std::map<unsigned, std::string> kDriverDataAttributeNames;

// The word of `id`; "" when the id has none or is not in the table.
std::string GetDriverDataAttributeName(unsigned id);

class IQzDriverDataHandler {
 public:
  virtual ~IQzDriverDataHandler() = default;
  // Whole content of the attribute `id` of die `die` (0 the first die, any
  // other value the second) into *out. 0; 3 when the attribute does not
  // exist; 4 when it cannot be read.
  virtual QzSmlReturn Read(int die, unsigned id, std::string* out) = 0;
  // Writes `value` and "\n" to the attribute. 0; 3 when it does not exist;
  // 4 when it cannot be opened for writing; 5 when the write fails.
  virtual QzSmlReturn Write(int die, unsigned id, const std::string& value) = 0;
  // Takes the die folders from the device.
  virtual void Init(IQzDevice* device) = 0;
};

class QzLinuxDriverDataHandler : public IQzDriverDataHandler {
 public:
  QzSmlReturn Read(int die, unsigned id, std::string* out) override;
  QzSmlReturn Write(int die, unsigned id, const std::string& value) override;
  void Init(IQzDevice* device) override;

  // The die folder (die 0: the first die's, else the second's) followed by
  // the id's word.
  std::string GetAttributePath(int die, unsigned id) const;

 private:
  // The path of an attribute that can be addressed: "" when the id has no
  // word or the folders are not set.
  std::string AddressablePath(int die, unsigned id) const;

  std::string dieDir0_;
  std::string dieDir1_;
};

class QzDriverDataHandlerFactory {
 public:
  virtual ~QzDriverDataHandlerFactory() = default;
  // A new handler with empty folders.
  virtual std::shared_ptr<IQzDriverDataHandler> Create() const;
};

}  // namespace qzsml

#endif
