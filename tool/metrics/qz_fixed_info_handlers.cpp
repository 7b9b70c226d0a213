// Value handlers of the fixed information: each fills one value text and
// returns kQzReturnOk, or kQzReturnFailed (the file then shows "NA").
#include <sys/utsname.h>

#include <cstring>
#include <istream>
#include <memory>

#include "core/qz_platform.h"
#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"
#include "metrics/qz_fixed_info.h"

namespace {

// Fixed system paths; each handler below reads one of them through the platform layer, so the file
// actually opened is up to qzsml::platform.
const char kDmiProductName[] = "/sys/devices/virtual/dmi/id/product_name";
const char kDmiBoardName[] = "/sys/devices/virtual/dmi/id/board_name";
const char kCpuInfo[] = "/proc/cpuinfo";
const char kMemInfo[] = "/proc/meminfo";

// The text after the first ':' of the first line that holds `word`, blanks and
// tabs removed at both ends.
QzReturn ReadLabelledValue(const char* path, const char* word, std::string& value) {
  // A file that cannot be opened, or a stream that is already bad, fails at once without scanning.
  std::unique_ptr<std::istream> file = qzsml::platform::OpenInput(path);
  if (!file || !*file) return kQzReturnFailed;
  std::string line;
  while (std::getline(*file, line)) {
    // A plain substring match: only the first matching line counts, so on a multi-processor
    // "/proc/cpuinfo" the first processor's "model name" is reported.
    if (line.find(word) == std::string::npos) continue;
    // A matching line that TrimAfterColon rejects ends the search with a failure; later lines are
    // not tried. For "MemTotal:   16318084 kB" the value becomes "16318084 kB".
    if (!TrimAfterColon(line)) return kQzReturnFailed;
    value = line;
    return kQzReturnOk;
  }
  return kQzReturnFailed;
}

QzReturn ReadDmiName(const char* path, std::string& value) {
  // The path is mapped by the platform layer before reading; ReadFirstLine answers 0 on success,
  // and any other result becomes kQzReturnFailed.
  return ReadFirstLine(qzsml::platform::MapPath(path), value) == 0 ? kQzReturnOk : kQzReturnFailed;
}

}  // namespace

// ---- common handlers ---------------------------------------------------------

QzReturn QzFixedInfo::GetTestTime(std::string& value) {
  // The timestamp is taken when this handler runs, i.e. while the common file is being written,
  // not when the run started.
  value = FormatFileTimestamp();
  return kQzReturnOk;
}

QzReturn QzFixedInfo::GetProductName(std::string& value) {
  return ReadDmiName(kDmiProductName, value);
}

QzReturn QzFixedInfo::GetBoardName(std::string& value) { return ReadDmiName(kDmiBoardName, value); }

QzReturn QzFixedInfo::GetArchitecture(std::string& value) {
  struct utsname names;
  if (::uname(&names) != 0) return kQzReturnFailed;
  // The machine field of uname, the hardware name of the host (for example "x86_64").
  value = names.machine;
  return kQzReturnOk;
}

QzReturn QzFixedInfo::GetCpuType(std::string& value) {
  return ReadLabelledValue(kCpuInfo, "model name", value);
}

QzReturn QzFixedInfo::GetMemoryFree(std::string& value) {
  return ReadLabelledValue(kMemInfo, "MemFree", value);
}

QzReturn QzFixedInfo::GetMemoryTotal(std::string& value) {
  return ReadLabelledValue(kMemInfo, "MemTotal", value);
}

// ---- per-die handlers ----------------------------------------------------------

QzReturn QzFixedInfo::GetDeviceId(int device, unsigned /*die*/, std::string& value) {
  return commonInfo_->GetDeviceId(device, value);
}

QzReturn QzFixedInfo::GetVendorId(int device, unsigned /*die*/, std::string& value) {
  return commonInfo_->GetVendorId(device, value);
}

QzReturn QzFixedInfo::GetOsVersion(int /*device*/, unsigned /*die*/, std::string& value) {
  struct utsname names;
  if (::uname(&names) != 0) return kQzReturnFailed;
  // The kernel release of the host from uname; the same for every device and die.
  value = names.release;
  return kQzReturnOk;
}

QzReturn QzFixedInfo::GetPcieL1State(int device, unsigned /*die*/, std::string& value) {
  int state = 0;
  if (qzSmlExGetPciePowerState(device, &state) != QZ_SML_SUCCESS) return kQzReturnFailed;
  // A state with no entry in kPciPowerStateNames gives empty text, yet still returns kQzReturnOk,
  // so the file shows "" rather than "NA".
  value = StateText(kPciPowerStateNames, state);
  return kQzReturnOk;
}

QzReturn QzFixedInfo::GetEnabledApNumber(int device, unsigned die, std::string& value) {
  // Capacity of 112 values in 8 rows is handed to the library, which writes back how many it
  // filled.
  int values[112] = {};
  unsigned valueCount = 112;
  unsigned rowCount = 8;
  if (qzSmlExGetApUsageByDie(device, die, values, &valueCount, &rowCount) != QZ_SML_SUCCESS) {
    return kQzReturnFailed;
  }
  // The reported number is the count the library wrote back into valueCount, not any of the values
  // themselves.
  value = std::to_string(valueCount);
  return kQzReturnOk;
}

namespace {

// "<speed with two decimals>GT/s&x<width>"
std::string LinkText(float speed, unsigned width) {
  // For a speed of 16.0 and width 16 this gives "16.00GT/s&x16".
  return QzFixedInfo::FormatTwoDecimals(speed) + "GT/s&x" + std::to_string(width);
}

}  // namespace

QzReturn QzFixedInfo::GetPcieLink(int device, unsigned /*die*/, std::string& value) {
  QzSmlPcieLinkInfo link{};
  if (qzSmlExGetPcieLinkInfo(device, &link) != QZ_SML_SUCCESS) return kQzReturnFailed;
  value = LinkText(link.speed, link.width);
  return kQzReturnOk;
}

QzReturn QzFixedInfo::GetLinkPortInfo(int device, unsigned die, std::string& value, unsigned port) {
  // The range check must come first: At is only used for a device and die the recorder holds, and
  // port must fit the cached port array.
  if (!recorder_->InRange(device, die) || port >= QzRecorder::kLinkPorts) return kQzReturnFailed;
  QzSmlVuroLinkInfo* ports = recorder_->At(device, die).links;
  // The first port asked for on a die reads every port into the recorder's cache in one library
  // call; the other ports reuse it. A failed read leaves the mark unset, so the next port tries
  // again.
  if (!recorder_->IsFilled(QzRecorder::kLink, device, die)) {
    unsigned count = QzRecorder::kLinkPorts;
    if (qzSmlExGetVuroLinkInfoByDie(device, die, ports, &count) != QZ_SML_SUCCESS) {
      return kQzReturnFailed;
    }
    recorder_->SetFilled(QzRecorder::kLink, device, die);
  }
  if (port == 7 && die == 0) {
    value = kNotAvailable;  // die 0 has no eighth port
  } else if (ports[port].width != 0) {
    value = LinkText(ports[port].speed, static_cast<unsigned>(ports[port].width));
  } else {
    value = "Idle";
  }
  return kQzReturnOk;
}

QzReturn QzFixedInfo::GetBoardInfo(int device, unsigned die, std::string& value,
                                   const std::string& key) {
  return commonInfo_->GetBoardInfo(device, die, value, key);
}

QzReturn QzFixedInfo::GetChipSerial(int device, unsigned die, std::string& value) {
  char serial[QZ_SML_CHIP_SERIAL_SIZE] = {};
  unsigned length = sizeof serial;
  if (qzSmlExGetChipSerialByDie(device, die, serial, &length) != QZ_SML_SUCCESS) {
    return kQzReturnFailed;
  }
  // strnlen bounds the length by the buffer, so a serial that fills the whole buffer without a
  // terminating zero is still taken without reading past it.
  value.assign(serial, strnlen(serial, sizeof serial));
  return kQzReturnOk;
}

QzReturn QzFixedInfo::GetHbmEcc(int device, unsigned die, std::string& value) {
  int state = 0;
  if (qzSmlExGetHbmEccEnabledByDie(device, die, &state) != QZ_SML_SUCCESS) return kQzReturnFailed;
  value = StateText(kEnableStateNames, state);
  return kQzReturnOk;
}

QzReturn QzFixedInfo::FetchFuseCoefficients(int device, unsigned die) {
  if (!recorder_->InRange(device, die)) return kQzReturnFailed;
  if (recorder_->IsFilled(QzRecorder::kCoefficient, device, die)) return kQzReturnOk;
  // The library writes straight into the cache entry of this die; only a successful call sets the
  // filled mark.
  if (qzSmlExGetFuseCoefficientsByDie(device, die, &recorder_->At(device, die).coefficients) !=
      QZ_SML_SUCCESS) {
    return kQzReturnFailed;
  }
  recorder_->SetFilled(QzRecorder::kCoefficient, device, die);
  return kQzReturnOk;
}

QzReturn QzFixedInfo::FetchDpmFeatures(int device, unsigned die) {
  if (!recorder_->InRange(device, die)) return kQzReturnFailed;
  if (recorder_->IsFilled(QzRecorder::kDpmFeature, device, die)) return kQzReturnOk;
  // Like the coefficients: the record is read into the cache entry, and the mark is set only on
  // success, so every per-die handler that needs it shares one library read.
  if (qzSmlExGetDpmFeaturesByDie(device, die, &recorder_->At(device, die).dpmFeatures) !=
      QZ_SML_SUCCESS) {
    return kQzReturnFailed;
  }
  recorder_->SetFilled(QzRecorder::kDpmFeature, device, die);
  return kQzReturnOk;
}

QzReturn QzFixedInfo::GetUnitStates(int device, unsigned die, std::string& value, int kind) {
  if (FetchDpmFeatures(device, die) != kQzReturnOk) return kQzReturnFailed;
  const QzSmlDpmFeatureInfo& record = recorder_->At(device, die).dpmFeatures;
  // The array order follows the kind numbering, so kind 0, 1 and 2 pick deep sleep, DPM and spread
  // spectrum.
  const int32_t* states[] = {record.deepSleep, record.dpm, record.spreadSpectrum};
  return FormatUnitStates(device, states[kind], kind, value);
}

QzReturn QzFixedInfo::GetFeatureState(int device, unsigned die, std::string& value,
                                      const std::string& name) {
  if (FetchDpmFeatures(device, die) != kQzReturnOk) return kQzReturnFailed;
  return FormatFeatureState(device, recorder_->At(device, die).dpmFeatures.features, name, value);
}

QzReturn QzFixedInfo::GetDrmState(int device, unsigned die, std::string& value) {
  const unsigned family = FamilyOf(device);
  // Only families 1 and 2 have a drm unit name here; any other family fails and shows "NA".
  if (family != 1 && family != 2) return kQzReturnFailed;
  std::string state;
  if (GetFeatureState(device, die, state, "drm") != kQzReturnOk) return kQzReturnFailed;
  // Family 1 gives "npu:<state>", family 2 gives "ycore:<state>".
  value = (family == 1 ? "npu:" : "ycore:") + state;
  return kQzReturnOk;
}

QzReturn QzFixedInfo::GetLp2State(int device, unsigned die, std::string& value) {
  // The hbm unit is looked up in the full table, whatever the ISA-15 flag.
  const QzFeatureUnitTable* table = UnitTableOf(device, false);
  if (table == nullptr) return kQzReturnFailed;
  if (FetchDpmFeatures(device, die) != kQzReturnOk) return kQzReturnFailed;
  // Entry 0 of the table holds the deep-sleep units; the id of the unit named "hbm" indexes the
  // deep-sleep states of the cached record. Without such a unit the handler fails.
  for (const auto& unit : table->at(0)) {
    if (unit.second == "hbm") {
      value = StateText(kEnableStateNames, recorder_->At(device, die).dpmFeatures.deepSleep[unit.first]);
      return kQzReturnOk;
    }
  }
  return kQzReturnFailed;
}

QzReturn QzFixedInfo::GetCoarseClockGating(int device, unsigned die, std::string& value) {
  unsigned first = 0;
  unsigned second = 0;
  if (qzSmlExGetCoarseClockGatingByDie(device, die, &first, &second) != QZ_SML_SUCCESS) {
    return kQzReturnFailed;
  }
  // The text carries the first value the library returns, named by kEnableStateNames and prefixed
  // with "ycore:".
  value = "ycore:" + StateText(kEnableStateNames, static_cast<int>(first));
  return kQzReturnOk;
}

QzReturn QzFixedInfo::GetCoefficientValue(int device, unsigned die, std::string& value, int group,
                                          bool leakage) {
  if (FetchFuseCoefficients(device, die) != kQzReturnOk) return kQzReturnFailed;
  // `group` selects one fuse coefficient group of the cached record; its three coefficients feed
  // the formula.
  const QzSmlFuseCoefficientGroup& g = recorder_->At(device, die).coefficients.groups[group];
  // Both results are evaluated at a fixed 0.75 V and written with two decimals.
  const float v = 0.75f;
  value = FormatTwoDecimals(leakage ? ComputeLeakage(g.f0, g.f1, g.f2, v)
                                    : ComputeRoVoltage(g.f0, g.f1, g.f2, v));
  return kQzReturnOk;
}

QzReturn QzFixedInfo::GetVbiosVersion(int device, unsigned die, std::string& value) {
  return commonInfo_->GetVbiosVersion(device, die, value);
}

QzReturn QzFixedInfo::GetZunaVersion(int /*device*/, unsigned die, std::string& value) {
  if (devices_.empty()) return kQzReturnFailed;
  // The first entry of devices_ stands for every device; an empty map fails before any lookup. The
  // die is passed on unchanged.
  return commonInfo_->GetRuntimeVersion(devices_.begin()->first, die, value);
}

QzReturn QzFixedInfo::GetFirmwareVersion(int device, unsigned die, std::string& value, int entry) {
  return commonInfo_->GetFirmwareVersion(device, die, entry, value);
}
