// DPM (dynamic power management) service: clock and voltage of every DPM
// level ("showclkrange", "showvoltagerange"), the current performance level
// ("showperflevel") and its setting ("setperflevel", "groupdpm"), the number
// of usable levels ("dpmcount"), the DPM interval ("dpminterval") and the
// per-level counters ("counterctl").
//
// Domains are DPM domain ids (kPowerIpNames); the records hold ten slots
// (QzSmlDpmSlot). The object holds no state; the counter exchange on
// "counterctl" holds the attribute's lock.
#ifndef QZSML_TELEMETRY_QZ_DPM_H
#define QZSML_TELEMETRY_QZ_DPM_H

#include <cstdint>

#include "core/qz_device_iface.h"
#include "core/qz_service_tables.h"
#include "qzsml.h"

namespace qzsml {

// Level count of each slot on the device (0: the board lacks the slot).
const QzDpmSlotCounts& DpmSlotLevels(const IQzDevice& device);

class QzDpm {
 public:
  virtual ~QzDpm() = default;

  virtual QzSmlReturn GetDpmClockTable(IQzDevice* device, QzSmlDpmTableInfo* out);
  // Clock of every level of every slot the board has; the vendor offset on
  // chip families other than 1.
  virtual QzSmlReturn GetDpmClockTableOnDie(IQzDevice* device, unsigned die, QzSmlDpmTableInfo* out);
  virtual QzSmlReturn GetDpmClockLevels(IQzDevice* device, unsigned domain, int* values, unsigned* count);
  // Values of the domain's line; *count in: capacity, out: values on the line
  // (10 when the capacity is smaller; the first values are then filled).
  virtual QzSmlReturn GetDpmClockLevelsOnDie(IQzDevice* device, unsigned die, unsigned domain, int* values,
                                             unsigned* count);
  virtual QzSmlReturn GetDpmVoltageTable(IQzDevice* device, QzSmlDpmTableInfo* out);
  virtual QzSmlReturn GetDpmVoltageTableOnDie(IQzDevice* device, unsigned die, QzSmlDpmTableInfo* out);
  virtual QzSmlReturn GetDpmVoltageLevels(IQzDevice* device, unsigned domain, int* values, unsigned* count);
  virtual QzSmlReturn GetDpmVoltageLevelsOnDie(IQzDevice* device, unsigned die, unsigned domain, int* values,
                                               unsigned* count);
  virtual QzSmlReturn GetPerfLevels(IQzDevice* device, QzSmlPerfLevelInfo* out);
  virtual QzSmlReturn GetPerfLevelsOnDie(IQzDevice* device, unsigned die, QzSmlPerfLevelInfo* out);
  virtual QzSmlReturn GetPerfLevel(IQzDevice* device, unsigned domain, int* level);
  virtual QzSmlReturn GetPerfLevelOnDie(IQzDevice* device, unsigned die, unsigned domain, int* level);
  virtual QzSmlReturn SetPerfLevel(IQzDevice* device, unsigned domain, unsigned level);
  // Family 2: "<name> <level>" to "setperflevel"; family 1: mc to
  // "setperflevel", dla to "groupdpm"; other families 1.
  virtual QzSmlReturn SetPerfLevelOnDie(IQzDevice* device, unsigned die, unsigned domain, unsigned level);
  virtual QzSmlReturn GetDpmLevelCountInfo(IQzDevice* device, QzSmlDpmLevelCountInfo* out);
  virtual QzSmlReturn GetDpmLevelCountInfoOnDie(IQzDevice* device, unsigned die, QzSmlDpmLevelCountInfo* out);
  virtual QzSmlReturn GetDpmLevelCount(IQzDevice* device, unsigned domain, int* count);
  // The raw number of the "dpmcount" line naming the domain.
  virtual QzSmlReturn GetDpmLevelCountOnDie(IQzDevice* device, unsigned die, unsigned domain, int* count);
  virtual QzSmlReturn GetDpmLevelCountInfoV2(IQzDevice* device, QzSmlDpmLevelCountInfoV2* out);
  virtual QzSmlReturn GetDpmLevelCountInfoV2OnDie(IQzDevice* device, unsigned die, QzSmlDpmLevelCountInfoV2* out);
  virtual QzSmlReturn SetDpmLevelCount(IQzDevice* device, unsigned domain, unsigned maxLevel);
  // Limits the usable levels to 0..maxLevel.
  virtual QzSmlReturn SetDpmLevelCountOnDie(IQzDevice* device, unsigned die, unsigned domain, unsigned maxLevel);
  // Sets levels 0, 1, 2 and 3 of die 0 in turn; 0 whatever the writes gave
  // (3 on a virtual function).
  virtual QzSmlReturn ResetPerfLevel(IQzDevice* device, unsigned domain);
  virtual QzSmlReturn GetDpmInterval(IQzDevice* device, uint16_t* interval);
  virtual QzSmlReturn GetDpmIntervalOnDie(IQzDevice* device, unsigned die, uint16_t* interval);
  // Every die; the last non-zero result.
  virtual QzSmlReturn SetDpmInterval(IQzDevice* device, unsigned domain, uint16_t interval);
  virtual QzSmlReturn SetDpmIntervalOnDie(IQzDevice* device, unsigned die, unsigned domain, uint16_t interval);
  virtual QzSmlReturn GetDpmCounters(IQzDevice* device, unsigned long* counters, unsigned* counts);
  // 64 counters (signed 64-bit values, stored as their bits; -1 where a
  // group's line ends early) and seven counts.
  virtual QzSmlReturn GetDpmCountersOnDie(IQzDevice* device, unsigned die, unsigned long* counters, unsigned* counts);
  // Every die; the last non-zero result.
  virtual QzSmlReturn SetDpmCounterDomain(IQzDevice* device, unsigned domain);
  virtual QzSmlReturn SetDpmCounterDomainOnDie(IQzDevice* device, unsigned die, unsigned domain);
};

}  // namespace qzsml

#endif
