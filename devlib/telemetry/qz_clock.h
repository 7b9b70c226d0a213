// Clock service: the clock listing of a die ("showclocks"), spread-spectrum
// settings ("showspreadspectrum"), the clock measurement ("clkdebug"), the
// power-management decrease sources ("pmdecsrc") and the setting of a
// domain's clock through the PLL search (qz_pll.h).
//
// The object holds no state: operations may run on several threads at once.
// Every command-then-reply exchange on "showclocks" and "clkdebug" holds the
// attribute's lock (qz_attr_lock.h) for its whole sequence.
#ifndef QZSML_TELEMETRY_QZ_CLOCK_H
#define QZSML_TELEMETRY_QZ_CLOCK_H

#include <cstdint>
#include <string>

#include "core/qz_device_iface.h"
#include "core/qz_service_tables.h"
#include "qzsml.h"

namespace qzsml {

// The wait between enabling the clock measurement and reading it (two
// seconds). Tests install a function that returns at once; nullptr restores
// the real wait.
using QzClockDebugWait = void (*)(unsigned milliseconds);
void SetClockDebugWaitForTesting(QzClockDebugWait wait);

// The clock level table of a device (clock domain id to number of levels):
// chip family 1, ISA 15.0, other family-2 boards; nullptr for other families.
const QzIdCountTable* ClockLevelTable(const IQzDevice& device);
// The number of levels of a clock domain on the device; 0 when its table
// has no row for the domain (or the device's family has no table).
unsigned ClockLevelCount(const IQzDevice& device, unsigned domain);

// Adds the vendor offset ((vendor id mod 10) + 5 unless the vendor is the
// maker) to the first `count` values, stopping at INT_MAX instead of
// overflowing. Used by the clock and DPM services.
void AddVendorOffset(const IQzDevice& device, int32_t* values, unsigned count);

// One set call of a clock domain.
struct QzClockSetRequest {
  std::string path;     // the die's "showclocks"
  uint32_t domain = 0;  // clock domain id
  uint32_t level = 0;   // 15: any level (SetClock)
  uint32_t frequency = 0;
  int achieved = 0;  // out: MHz reached
  int vco = 0;       // out: VCO chosen (MHz), 0 before one is chosen
};

class QzClock {
 public:
  virtual ~QzClock() = default;

  // Values of one clock domain of die 0.
  virtual QzSmlReturn GetDomainClocks(IQzDevice* device, unsigned domain, unsigned* count, int* values);
  // Clock listing of die 0; the vendor offset on chip families other than 1.
  virtual QzSmlReturn GetClockInfo(IQzDevice* device, QzSmlClockInfo* out);
  virtual QzSmlReturn GetClockInfoOnDie(IQzDevice* device, unsigned die, QzSmlClockInfo* out);
  // The "showclocks" line holding the domain's name: its values; *count
  // in: capacity, out: number of values (10 when the capacity is smaller).
  virtual QzSmlReturn GetDomainClocksOnDie(IQzDevice* device, unsigned die, unsigned domain, unsigned* count,
                                           int* values);
  // Clock and status listing ("4" written first).
  virtual QzSmlReturn GetClockStatus(IQzDevice* device, QzSmlClockInfo* clocks, QzSmlClockStatusInfo* status);
  virtual QzSmlReturn GetClockStatusOnDie(IQzDevice* device, unsigned die, QzSmlClockInfo* clocks,
                                          QzSmlClockStatusInfo* status);
  virtual QzSmlReturn GetSpreadSpectrum(IQzDevice* device, QzSmlSpreadSpectrumInfo* out);
  virtual QzSmlReturn GetSpreadSpectrumOnDie(IQzDevice* device, unsigned die, QzSmlSpreadSpectrumInfo* out);
  // Every die; the last non-zero result.
  virtual QzSmlReturn SetSpreadSpectrum(IQzDevice* device, unsigned domain, QzSmlSpreadSpectrumSettingInfo setting);
  virtual QzSmlReturn SetSpreadSpectrumOnDie(IQzDevice* device, unsigned die, unsigned domain,
                                             QzSmlSpreadSpectrumSettingInfo setting);
  // Every die; the last non-zero result.
  virtual QzSmlReturn ResetSpreadSpectrum(IQzDevice* device, unsigned domain);
  virtual QzSmlReturn ResetSpreadSpectrumOnDie(IQzDevice* device, unsigned die, unsigned domain);
  // Sets the domain's clock (any level) to the PLL setting nearest to
  // `frequency` (MHz); *achieved: the frequency reached.
  virtual QzSmlReturn SetClock(IQzDevice* device, unsigned domain, unsigned frequency, int* achieved);
  virtual QzSmlReturn SetClockOnDie(IQzDevice* device, unsigned die, unsigned domain, unsigned frequency,
                                    int* achieved);
  // The same for one level, which must keep the domain's VCO; *vco: the VCO
  // chosen (MHz), written whenever the set procedure ran.
  virtual QzSmlReturn SetLevelClock(IQzDevice* device, unsigned domain, unsigned level, unsigned frequency,
                                    int* achieved, int* vco);
  virtual QzSmlReturn SetLevelClockOnDie(IQzDevice* device, unsigned die, unsigned domain, unsigned level,
                                         unsigned frequency, int* achieved, int* vco);
  // Measures a domain's clock at a level (enable, two seconds, measure,
  // disable).
  virtual QzSmlReturn RunClockDebug(IQzDevice* device, unsigned domain, unsigned level, int* result);
  virtual QzSmlReturn RunClockDebugOnDie(IQzDevice* device, unsigned die, unsigned domain, unsigned level, int* result);
  // OR of every die's mask; the first failing die ends the loop.
  virtual QzSmlReturn GetPmDecreaseSources(IQzDevice* device, unsigned long* mask);
  virtual QzSmlReturn GetPmDecreaseSourcesOnDie(IQzDevice* device, unsigned die, unsigned long* mask);

  // The set procedure on request->path: VCO query, model choice, search,
  // VCO rule, setting line. Holds the attribute's lock throughout.
  static QzSmlReturn RunSetProcedure(const IQzDevice& device, QzClockSetRequest* request);
};

}  // namespace qzsml

#endif
