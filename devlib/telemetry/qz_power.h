// Power service: electrical telemetry of the per-die attribute folders
// (PMBus rails, the board's power inputs, IP power states, the PCIe D-state,
// the high-power mode and the capability word).
//
// Every operation returns a QzSmlReturn; the device is the device object the
// flat API member looked up, `die` a die index the member checked.
#ifndef QZSML_TELEMETRY_QZ_POWER_H
#define QZSML_TELEMETRY_QZ_POWER_H

#include <istream>
#include <string>

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzPower {
 public:
  virtual ~QzPower() = default;

  // Voltage, current and power of PMBus rail `rail` (0 soc, 1 core, 2 hbm,
  // 3 pcie, 4 hbm2, 5 pcie2) into values[0..2]: the dies in turn, the first
  // result other than 3 returned (3 when every die answers 3).
  virtual QzSmlReturn GetPmbusRailInfo(IQzDevice* device, unsigned rail, int* values);
  // The same for one die: 3 on a virtual function, 9 for a rail above 5;
  // the first line naming the rail in "showpmbusvol", "showpmbuscur" and
  // "showpmbuspower" (no such line 3).
  virtual QzSmlReturn GetPmbusRailInfoOnDie(IQzDevice* device, unsigned die, unsigned rail, int* values);
  // The board's power inputs from die-0 "showboardpowerinfo" (missing 3,
  // *count untouched). *count in: capacity, out: number of ways (C-class:
  // 1 on a single-way board, else 3; others: 1 on the E variant, else 2);
  // a capacity below it gives 10 and nothing is read.
  virtual QzSmlReturn GetBoardPowerInfo(IQzDevice* device, unsigned* count, QzSmlBoardWayElectricInfo* ways);
  // Die 0 of GetIpPowerStateOnDie.
  virtual QzSmlReturn GetIpPowerState(IQzDevice* device, unsigned ip, int* values, unsigned* count);
  // The power states of IP `ip`, one value per state bit, from the
  // "ippowerstate" line naming it. 3 on a virtual function or a family
  // other than 1 and 2; 9 for an IP the family lacks; *count gets the IP's
  // value count (10 when the caller's was smaller).
  virtual QzSmlReturn GetIpPowerStateOnDie(IQzDevice* device, unsigned die, unsigned ip, int* values, unsigned* count);
  // D-state of the PCI function `busId` from its die-0 "pcipowerstate":
  // 0 with 0 (D0), 1 (D3hot) or 2 (D3cold) in *state; 1 for any other text
  // (state untouched); 4 when the file cannot be read or has no line.
  virtual QzSmlReturn GetPciePowerState(const std::string& busId, int* state);
  // Die 0 of GetHighPowerModeOnDie.
  virtual QzSmlReturn GetHighPowerMode(IQzDevice* device, unsigned* enabled);
  // The "powertest" value: 3 on family 1; a virtual function reads its
  // parent's file (no parent 3).
  virtual QzSmlReturn GetHighPowerModeOnDie(IQzDevice* device, unsigned die, unsigned* enabled);
  // Die 0 of SetHighPowerModeOnDie.
  virtual QzSmlReturn SetHighPowerMode(IQzDevice* device, unsigned enable);
  // Writes "1" (enable non-zero) or "0" to "powertest": 3 on a virtual
  // function or family 1.
  virtual QzSmlReturn SetHighPowerModeOnDie(IQzDevice* device, unsigned die, unsigned enable);

  // The value of die-0 "capability": 3 on a virtual function.
  QzSmlReturn GetCapability(IQzDevice* device, unsigned* capability);

 private:
  void ParseWayLine(const std::string& line, QzSmlBoardWayElectricInfo* way);
  // One rail's value from one attribute file (throws the failure code).
  int ReadRailValue(const std::string& path, const std::string& railName);
  // The value count of `ip` on `family` (throws 3 or 9); the count is
  // written to *count, 10 thrown when the caller's was smaller.
  void CheckIpStateCount(int family, unsigned ip, unsigned* count);
};

}  // namespace qzsml

#endif
