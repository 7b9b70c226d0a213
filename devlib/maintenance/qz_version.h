// Versions: the VBIOS, kernel driver, power-table and firmware component
// versions of a die, read from its attribute files ("showvbios",
// "showdriverversion", "showpptableversion", "showfwinfo"), and the version
// of the platform software, asked of the platform runtime library or the
// N-series SDK library, each loaded by its fixed path for the one call and
// unloaded again.
//
// A version line is "label: text"; the version is the text after the first
// colon (the whole line without one), blanks and tabs trimmed. A text that
// cannot be had reads "unknown"; a firmware component the board has not
// reads "not support". Nothing is cached. A virtual function answers 3 to
// every operation on a device.
#ifndef QZSML_MAINTENANCE_QZ_VERSION_H
#define QZSML_MAINTENANCE_QZ_VERSION_H

#include <string>

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzVersion {
 public:
  // Fixed paths of the platform libraries.
  static constexpr char kRuntimeLibrary[] = "/opt/zuna/lib/libzkruntime.so";
  static constexpr char kSdkLibrary[] = "/opt/qzn410/lib/libqzsdk.so";

  QzVersion() = default;
  virtual ~QzVersion() = default;

  // Die 0 of GetVersionInfoOnDie.
  virtual QzSmlReturn GetVersionInfo(IQzDevice* device, QzSmlVersionInfo* out);
  // Fills the whole record (zeroed first). 0 on chip families 1 and 2, also
  // when single texts stay "unknown"; 3 on any other family, whose record
  // has "unknown" firmware fields, its VBIOS and driver texts and no
  // software version.
  virtual QzSmlReturn GetVersionInfoOnDie(IQzDevice* device, unsigned die, QzSmlVersionInfo* out);
  // One version text: component 0 the VBIOS, 1 the driver, 2-7 the
  // "showfwinfo" lines 1-6 (7 not on chip family 2; others: 9). buf first
  // gets "unknown"; a text that does not fit gives 10 with *len set to its
  // length + 1.
  virtual QzSmlReturn GetComponentVersion(IQzDevice* device, unsigned die, unsigned component, char* buf,
                                          unsigned* len);
  // "showvbios" in the die folder `dieDir` (ending in '/'), for a board
  // without device object.
  virtual QzSmlReturn GetVbiosVersionAtPath(const std::string& dieDir, char* buf, unsigned* len);
  virtual QzSmlReturn GetPptableVersion(IQzDevice* device, char* buf, unsigned len);
  // 3 on chip family 1; 10 (buf as it was) when the text does not fit.
  virtual QzSmlReturn GetPptableVersionOnDie(IQzDevice* device, unsigned die, char* buf, unsigned len);
  // The runtime library's version, else the SDK library's.
  virtual QzSmlReturn GetSoftwareVersion(char* buf, unsigned len);
  // The SDK library's version text: 26 and "unknown" when the library, its
  // symbol or its call fails.
  virtual QzSmlReturn GetSdkVersion(char* buf, unsigned len);
  // The runtime library's version as "<a/1000>.<a%1000/10>.<b>.<c>": 26 and
  // "unknown" when the library, its symbol or its call fails.
  virtual QzSmlReturn GetRuntimeVersion(char* buf, unsigned len);
};

}  // namespace qzsml

#endif
