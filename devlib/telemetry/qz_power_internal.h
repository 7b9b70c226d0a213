// Internal power-management service: the kernel driver's power-management
// controls of a die. Clock gating ("cgcgcontrol", "mgcgcontrol"), rail
// voltages, IP power states, the "readpd", "readdrm" and "showvc" readings,
// rail readings and summaries, the board's power inputs and the PCIe power
// state (qz_power_internal.cpp); the DIDT controller ("didtctl"), DPM
// control, usage and features, EEPROM margins and power persistence
// (qz_power_internal_didt.cpp).
//
// Operations come in pairs: an entry that works on die 0 (reads) or on every
// die in turn (writes; the last non-zero result), and its per-die worker.
// Unless its comment says otherwise a worker gives 3 on a virtual function
// or on a chip family other than 2, before any file is touched.
//
// Every command-and-reply exchange holds the attribute's lock
// (core/qz_attr_lock.h) from its write to its read, and the DIDT/DDC
// enables hold the "didtctl" lock over their whole sequence.
#ifndef QZSML_TELEMETRY_QZ_POWER_INTERNAL_H
#define QZSML_TELEMETRY_QZ_POWER_INTERNAL_H

#include <istream>
#include <string>

#include "core/qz_device_iface.h"
#include "core/qz_service_tables.h"
#include "qzsml.h"

namespace qzsml {

class QzPowerInternal {
 public:
  // Fills the IP and rail name maps; touches no device.
  QzPowerInternal();
  virtual ~QzPowerInternal() = default;

  // ---- clock gating, rails, readings (one per line unless noted) ----
  virtual QzSmlReturn GetCoarseClockGating(IQzDevice* device, unsigned* value1, unsigned* value2);
  // "cgcgcontrol": line 1 into value1, line 2 into value2.
  virtual QzSmlReturn GetCoarseClockGatingOnDie(IQzDevice* device, unsigned die, unsigned* value1, unsigned* value2);
  virtual QzSmlReturn SetCoarseClockGating(IQzDevice* device, unsigned ip, unsigned value1, unsigned value2);
  // "<ip name> <value1> <value2>" to "cgcgcontrol"; 9 for an IP other than
  // 0 (ycore) or a value above 1.
  virtual QzSmlReturn SetCoarseClockGatingOnDie(IQzDevice* device, unsigned die, unsigned ip, unsigned value1,
                                                unsigned value2);
  // One die: rail 3 on a family other than 2 gives 3, else die 0. Two
  // dies: rail 1 on every die, rail 0 on die 0, rail 2 on die 1, other 3.
  virtual QzSmlReturn SetRailVoltage(IQzDevice* device, unsigned rail, unsigned millivolts);
  // 9 outside the rail's range (kRailVoltageLimits), then 3 on a virtual
  // function or for a rail the board does not name; "<rail name> <mV>" to
  // "showpmbusvol". No family check.
  virtual QzSmlReturn SetRailVoltageOnDie(IQzDevice* device, unsigned die, unsigned rail, unsigned millivolts);
  virtual QzSmlReturn GetIpPowerStateInfo(IQzDevice* device, QzSmlIpPowerStateInfo* out);
  // "ippowerstate", the line layout by family and board; every state that
  // is not read stays -1. 3 on a virtual function or a family other than
  // 1 and 2.
  virtual QzSmlReturn GetIpPowerStateInfoOnDie(IQzDevice* device, unsigned die, QzSmlIpPowerStateInfo* out);
  virtual QzSmlReturn SetMediumClockGating(IQzDevice* device, unsigned ip, unsigned value);
  // "<ip name> <value>" to "mgcgcontrol", the names by family and board;
  // 3 on a virtual function or for an IP without a name, 9 for a value
  // above 1.
  virtual QzSmlReturn SetMediumClockGatingOnDie(IQzDevice* device, unsigned die, unsigned ip, unsigned value);
  virtual QzSmlReturn ReadPd(IQzDevice* device, const int* request, unsigned* value);
  // "<request[0]> <request[1]>" to "readpd", then its first line, whole, as
  // one unsigned. 3 on a virtual function.
  virtual QzSmlReturn ReadPdOnDie(IQzDevice* device, unsigned die, const int* request, unsigned* value);
  virtual QzSmlReturn GetDrmInfo(IQzDevice* device, QzSmlDrmInfo* out);
  // "readdrm": family 1 one value, family 2 two; 3 on a virtual function or
  // another family.
  virtual QzSmlReturn GetDrmInfoOnDie(IQzDevice* device, unsigned die, QzSmlDrmInfo* out);
  virtual QzSmlReturn GetDidtValue(IQzDevice* device, unsigned* value);
  virtual QzSmlReturn GetDidtValueOnDie(IQzDevice* device, unsigned die, unsigned* value);
  virtual QzSmlReturn SetDidtValue(IQzDevice* device, unsigned value);
  virtual QzSmlReturn SetDidtValueOnDie(IQzDevice* device, unsigned die, unsigned value);
  virtual QzSmlReturn GetIpVoltageCurrent(IQzDevice* device, const unsigned* request, unsigned* values);
  // request = {IP id, argument}: "<ip name> <argument>" to "showvc", then
  // two values back. 3 on a virtual function, 9 for an IP without a name.
  virtual QzSmlReturn GetIpVoltageCurrentOnDie(IQzDevice* device, unsigned die, const unsigned* request,
                                               unsigned* values);
  virtual QzSmlReturn GetDpmControl(IQzDevice* device, QzSmlDpmControlInfo* out);
  virtual QzSmlReturn GetDpmControlOnDie(IQzDevice* device, unsigned die, QzSmlDpmControlInfo* out);
  // The die's "showpmbusvol", "showpmbuscur" and "showpmbuspower": every
  // slot set to -1, then the lines into the slots the board has ("not
  // support" leaves -1). 3 on a virtual function or a family other than 1
  // and 2.
  virtual QzSmlReturn GetRailVoltages(IQzDevice* device, unsigned die, QzSmlRailValueInfo* out);
  virtual QzSmlReturn GetRailCurrents(IQzDevice* device, unsigned die, QzSmlRailValueInfo* out);
  virtual QzSmlReturn GetRailPowers(IQzDevice* device, unsigned die, QzSmlRailValueInfo* out);
  virtual QzSmlReturn GetRailPowerInfo(IQzDevice* device, QzSmlRailPowerInfo* out);
  // The three readings above, then the total of the power slots.
  virtual QzSmlReturn GetRailPowerInfoOnDie(IQzDevice* device, unsigned die, QzSmlRailPowerInfo* out);
  // Die-0 "showboardpowerinfo" of a family-1 board (else 3; missing 3):
  // ways[0] on the E variant, ways[0] and ways[1] otherwise.
  virtual QzSmlReturn GetBoardElectricInfo(IQzDevice* device, QzSmlBoardWayElectricInfo* ways);
  // The same on family 2: ways[0] on a single-way board, else ways[0..2].
  virtual QzSmlReturn GetBoardElectricInfoV2(IQzDevice* device, QzSmlBoardWayElectricInfo* ways);
  // The state to die-0 "pcipowerstate": 3 when bound to the virtualisation
  // driver or a virtual function.
  virtual QzSmlReturn SetPciePowerState(IQzDevice* device, unsigned state);

  // ---- DIDT, DPM, margins, persistence ("didtctl" sub-commands) ----
  virtual QzSmlReturn GetDidtConfig(IQzDevice* device, QzSmlDidtInfo* out);
  virtual QzSmlReturn GetDidtConfigOnDie(IQzDevice* device, unsigned die, QzSmlDidtInfo* out);
  virtual QzSmlReturn SetDidtEnable(IQzDevice* device, unsigned enable);
  // Enable 1: DDC enable first; then "2 <enable> <config 1..4>"; enable 0:
  // DDC disable afterwards. Another enable is written as it is.
  virtual QzSmlReturn SetDidtEnableOnDie(IQzDevice* device, unsigned die, unsigned enable);
  virtual QzSmlReturn GetDidtDdcConfig(IQzDevice* device, QzSmlDidtInfo* out);
  virtual QzSmlReturn GetDidtDdcConfigOnDie(IQzDevice* device, unsigned die, QzSmlDidtInfo* out);
  virtual QzSmlReturn SetDidtDdcConfig(IQzDevice* device, const QzSmlDidtInfo* values);
  // "0 <values 0, 1, 2, 4>" (value 3, the DDC reading, is not written).
  virtual QzSmlReturn SetDidtDdcConfigOnDie(IQzDevice* device, unsigned die, const QzSmlDidtInfo* values);
  virtual QzSmlReturn GetDpmUsage(IQzDevice* device, QzSmlDpmUsageInfo* out);
  virtual QzSmlReturn GetDpmUsageOnDie(IQzDevice* device, unsigned die, QzSmlDpmUsageInfo* out);
  virtual QzSmlReturn SetDpmUsage(IQzDevice* device, unsigned ip, unsigned value);
  virtual QzSmlReturn SetDpmUsageOnDie(IQzDevice* device, unsigned die, unsigned ip, unsigned value);
  virtual QzSmlReturn GetDpmFeatures(IQzDevice* device, QzSmlDpmFeatureInfo* out);
  // Every family; 3 on a virtual function only.
  virtual QzSmlReturn GetDpmFeaturesOnDie(IQzDevice* device, unsigned die, QzSmlDpmFeatureInfo* out);
  virtual QzSmlReturn SetDpmFeature(IQzDevice* device, unsigned feature, unsigned ip, unsigned enable);
  // "<number> <name> <enable>" to "dpmfeature": 3 on a virtual function
  // (no family check); 9 for a feature above 8, an enable above 1, or a
  // name the board does not allow.
  virtual QzSmlReturn SetDpmFeatureOnDie(IQzDevice* device, unsigned die, unsigned feature, unsigned ip,
                                         unsigned enable);
  virtual QzSmlReturn GetEepromMarginControl(IQzDevice* device, QzSmlEepromMarginInfo* out);
  virtual QzSmlReturn GetEepromMarginControlOnDie(IQzDevice* device, unsigned die, QzSmlEepromMarginInfo* out);
  virtual QzSmlReturn SetEepromMarginEnable(IQzDevice* device, unsigned item, unsigned enable);
  virtual QzSmlReturn SetEepromMarginEnableOnDie(IQzDevice* device, unsigned die, unsigned item, unsigned enable);
  virtual QzSmlReturn SetEepromMarginValue(IQzDevice* device, unsigned item, unsigned value);
  // 9 for an item other than 1 and 3 or a value above 150.
  virtual QzSmlReturn SetEepromMarginValueOnDie(IQzDevice* device, unsigned die, unsigned item, unsigned value);
  // The dies in turn (the first failure returned): die 0's value, then 1
  // when it and every further die's value are non-zero, else 0.
  virtual QzSmlReturn GetPowerPersistControl(IQzDevice* device, unsigned* value);
  // "pow_persist_ctrl" (missing 3).
  virtual QzSmlReturn GetPowerPersistControlOnDie(IQzDevice* device, unsigned die, unsigned* value);
  // The dies in turn; stops at the first failure.
  virtual QzSmlReturn SetPowerPersistControl(IQzDevice* device, unsigned value);
  virtual QzSmlReturn SetPowerPersistControlOnDie(IQzDevice* device, unsigned die, unsigned value);
  virtual QzSmlReturn GetDidtParams(IQzDevice* device, QzSmlDidtParamInfo* out);
  virtual QzSmlReturn GetDidtParamsOnDie(IQzDevice* device, unsigned die, QzSmlDidtParamInfo* out);
  virtual QzSmlReturn SetDidtParams(IQzDevice* device, const QzSmlDidtParamInfo* values);
  virtual QzSmlReturn SetDidtParamsOnDie(IQzDevice* device, unsigned die, const QzSmlDidtParamInfo* values);
  virtual QzSmlReturn GetDidtExtParams(IQzDevice* device, QzSmlDidtExtParamInfo* out);
  virtual QzSmlReturn GetDidtExtParamsOnDie(IQzDevice* device, unsigned die, QzSmlDidtExtParamInfo* out);
  virtual QzSmlReturn SetDidtExtParams(IQzDevice* device, const QzSmlDidtExtParamInfo* values);
  virtual QzSmlReturn SetDidtExtParamsOnDie(IQzDevice* device, unsigned die, const QzSmlDidtExtParamInfo* values);

  // Reads the DDC configuration and writes "0 <enable> <DDC values 1, 2, 4>".
  QzSmlReturn SetDdcEnableOnDie(IQzDevice* device, unsigned die, unsigned enable);

 private:
  // One quantity of every rail of a die from `attribute`.
  QzSmlReturn ReadRailValues(IQzDevice* device, unsigned die, const char* attribute, QzSmlRailValueInfo* out);
  // One "ippowerstate" line spread over an entry's states.
  void ParseStateLine(const std::string& line, QzSmlIpPowerState* entry);
  void ParseWayLine(const std::string& line, QzSmlBoardWayElectricInfo* way);
  // One "dpmctl" line: up to five ints after the colon (the rest -1).
  void ParseIntListLine(const std::string& line, int32_t* group);
  // One "dpmfeature" line spread over nine states.
  void ParseFeatureLine(const std::string& line, int32_t* group);
  // Sends a "didtctl" sub-command and reads `count` reply values.
  QzSmlReturn QueryDidt(IQzDevice* device, unsigned die, int subCommand, int32_t* out, size_t count);

  // IP names of "mgcgcontrol" and rail names of "showpmbusvol".
  const QzIdNameTable mgcgIpNamesFamily1;
  const QzIdNameTable mgcgIpNamesFamily2;
  const QzIdNameTable mgcgIpNamesIsa15;
  const QzIdNameTable railNames;
  const QzIdNameTable railNamesIsa15;
};

}  // namespace qzsml

#endif
