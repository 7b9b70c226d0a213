// The per-device information cache: library records read once per device and
// die (QzRecorder) and the front end for version and board texts
// (QzCommonInfo), shared by the metrics fixed information and the
// environment information.
#ifndef QZTOOL_CORE_QZ_COMMON_INFO_H
#define QZTOOL_CORE_QZ_COMMON_INFO_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/qz_tool_types.h"
#include "qzsml.h"

// Result of one value handler of the metrics and information work: 0 when
// the value was produced, 1 when not (the report then shows "NA").
using QzReturn = int;
constexpr QzReturn kQzReturnOk = 0;
constexpr QzReturn kQzReturnFailed = 1;

// Firmware entries of QzSmlVersionInfo (counted from 0) that the reports
// name: the MCU, VR0 and VR1 firmware versions.
constexpr int kMcuFirmwareEntry = 6;
constexpr int kVr0FirmwareEntry = 7;
constexpr int kVr1FirmwareEntry = 8;

// Board text key -> value ("boardType", "board_S/N").
using QzBoardInfoMap = std::unordered_map<std::string, std::string>;

// The cached library records of every device of a device map and die 0-1,
// with one filled flag per record kind, device and die. Every record starts
// empty and every flag clear. A record is filled by one thread at a time
// (see QzCommonInfo); a flag, once set, is never cleared, and the record is
// not written again. The places are made at construction and never move, so
// threads of different devices use the block without a lock.
class QzRecorder {
 public:
  static constexpr unsigned kDies = 2;
  // Ports of the inter-GPU link per device and die.
  static constexpr unsigned kLinkPorts = 8;
  // The record kinds.
  enum Kind { kVersion = 0, kDpmFeature, kLink, kCoefficient, kBoardInfo, kKinds };

  // The records of one device and die.
  struct Records {
    QzSmlVersionInfo version{};
    QzSmlDpmFeatureInfo dpmFeatures{};
    QzSmlVuroLinkInfo links[kLinkPorts]{};
    QzSmlFuseCoefficientInfo coefficients{};
    QzBoardInfoMap boardInfo;
  };

  // One place per device index of `devices` and die.
  explicit QzRecorder(const QzDeviceInfoMap& devices);
  QzRecorder(const QzRecorder&) = delete;
  QzRecorder& operator=(const QzRecorder&) = delete;

  // True when (device, die) has a place in the block: the device is one of
  // the map and the die 0 or 1.
  bool InRange(int device, unsigned die) const { return Place(device) >= 0 && die < kDies; }
  // The following take a pair that is InRange. IsFilled is an acquire and
  // SetFilled a release, so a record written before SetFilled is seen whole
  // after IsFilled. Setting a flag never disturbs the other flags.
  bool IsFilled(Kind kind, int device, unsigned die) const;
  void SetFilled(Kind kind, int device, unsigned die);
  Records& At(int device, unsigned die);
  const Records& At(int device, unsigned die) const;

 private:
  struct DeviceRecords {
    Records dies[kDies];
    std::atomic<unsigned> filled[kDies] = {};  // bit k: kind k is filled
  };
  // Position of `device` in devices_, or -1.
  int Place(int device) const;

  std::vector<int> devices_;  // the map's device indexes, ascending
  std::unique_ptr<DeviceRecords[]> records_;
};

class QzCommonInfo {
 public:
  QzCommonInfo(const QzDeviceInfoMap& devices, std::shared_ptr<QzRecorder> recorder);
  virtual ~QzCommonInfo();

  // Makes sure the version record of (device, die) is cached: the first
  // call reads it (again after a failed read). 0, or 1 when the read fails
  // or the pair has no place in the cache.
  QzReturn FetchVersionInfo(int device, unsigned die);
  // Texts of the cached version record (read first when needed): VBIOS,
  // kernel driver, platform software, a firmware entry, the VR0 and VR1
  // firmware. 1 when the record cannot be read; `text` is then unchanged.
  QzReturn GetVbiosVersion(int device, unsigned die, std::string& text);
  QzReturn GetDriverVersion(int device, unsigned die, std::string& text);
  QzReturn GetRuntimeVersion(int device, unsigned die, std::string& text);
  QzReturn GetFirmwareVersion(int device, unsigned die, int entry, std::string& text);
  QzReturn GetVr0FirmwareVersion(int device, unsigned die, std::string& text);
  QzReturn GetVr1FirmwareVersion(int device, unsigned die, std::string& text);

  // "0x" and the PCI device (vendor) id in lower-case hexadecimal, at least
  // four digits; 1 when the library call fails. Not cached.
  QzReturn GetDeviceId(int device, std::string& text);
  QzReturn GetVendorId(int device, std::string& text);
  // The board text of `key` ("boardType" or "board_S/N") of (device, die).
  // The EEPROM text is read on the first call for the pair (again after a
  // failed read); 1 when it cannot be read or holds no value for the key.
  QzReturn GetBoardInfo(int device, unsigned die, std::string& text, const std::string& key);

 private:
  // Fetch and copy of one text of the record, under the mutex for the first
  // device (whose record the host-wide readers share with its own writer).
  QzReturn ReadVersionText(int device, unsigned die, int slot, std::string& text);
  QzReturn FetchVersionInfoUnlocked(int device, unsigned die);

  int firstDevice_ = -1;  // lowest index of the device map; -1 when empty
  std::shared_ptr<QzRecorder> recorder_;
  std::mutex mutex_;  // guards the records of the first device
};

// The board text of the EEPROM ("<item>;<item>;..."): an item holding
// "pcba part number" gives "boardType", one holding "pcba serial number"
// gives "board_S/N"; the value is what follows the phrase and the one
// character after it. A later item replaces an earlier value.
void ParseBoardInfoText(const std::string& text, QzBoardInfoMap& values);

// "0x" and the value in lower-case hexadecimal, zero-filled to four digits.
std::string FormatPciId(int value);

#endif
