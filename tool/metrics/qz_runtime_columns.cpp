// The runtime column catalogue: which switch adds which group for the chip
// family of the run's first device, and the sampler of every column.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>

#include "core/qz_common_info.h"
#include "metrics/qz_runtime_info.h"
#include "metrics/qz_runtime_tables.h"

namespace {

// Family codes as ReferenceFamily() returns them: most groups below are built only for N or C, and
// the Eth placeholder only for the other family.
constexpr int kFamilyN = 1;
constexpr int kFamilyC = 2;
constexpr int kFamilyOther = 3;

// Rounds to exactly `decimals` decimals with printf formatting, e.g. Fixed(2.5, 2) gives "2.50"
// and Fixed(1.005, 1) gives "1.0".
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

// A count of 10^-decimals units (hundredths of a degree, millivolts ...) as
// fixed point with `decimals` decimals: the text Fixed gives for
// count / 10^decimals, without formatting a double.
std::string FixedUnits(int64_t count, size_t decimals) {
  // The magnitude is negated in uint64_t, so INT64_MIN gives 9223372036854775808 without signed
  // overflow.
  const uint64_t magnitude =
      count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  std::string text = std::to_string(magnitude);
  // Pads with zeros so at least one digit stands before the point: count 5 with 2 decimals becomes
  // "005" and then "0.05".
  if (text.size() <= decimals) text.insert(0, decimals + 1 - text.size(), '0');
  // With 0 decimals no point is inserted and the integer text is returned as is, e.g. count 42
  // gives "42".
  if (decimals > 0) text.insert(text.size() - decimals, 1, '.');
  // The sign goes on after padding and point, so -1234 with 3 decimals gives "-1.234" and -5 with
  // 2 gives "-0.05".
  if (count < 0) text.insert(0, 1, '-');
  return text;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The PM port is shown by the name "PM" in column names; every other port is shown by its number,
// e.g. "qzlk{3}" or "qzlk{PM}".
std::string PortName(unsigned port) {
  return port == kLinkPmPort ? std::string("PM") : std::to_string(port);
}

// The link ports of the columns: 1 to 3 on boards of ISA 15, else 1 to 7 and
// the PM port.
std::vector<unsigned> LinkPorts(bool isa15) {
  std::vector<unsigned> ports;
  // This yields 3 ports on ISA 15 boards and 8 ports (1 to 7, then kLinkPmPort) on other boards.
  for (unsigned p = 1; p <= (isa15 ? 3u : 7u); ++p) ports.push_back(p);
  if (!isa15) ports.push_back(kLinkPmPort);
  return ports;
}

}  // namespace

// A group with no columns is dropped, so a switch whose layout probe finds nothing adds no header
// group (for example board power with zero ways, or AP usage when the layout read fails).
void QzRuntimeInfo::AddGroup(const std::string& name, std::vector<std::string> columns) {
  if (columns.empty()) return;
  groups_.push_back({name, std::move(columns)});
}

// The call order fixes the column order of a row. ResolveRowCells runs last because it keeps
// addresses of the column strings held in groups_, so no group may be added after it.
void QzRuntimeInfo::BuildColumnGroups() {
  AddTemperatureGroups();
  AddVoltageMonitorGroup();
  AddPowerAndUsageGroups();
  AddClockGroups();
  AddPerformanceGroups();
  ResolveRowCells();
}

// Builds one cell per column, in group order, so the cells line up with the header.
void QzRuntimeInfo::ResolveRowCells() {
  rowCells_.clear();
  for (const QzColumnGroup& group : groups_) {
    for (const std::string& column : group.columns) {
      // Perf counter columns carry only their name: their values come from the perf counter
      // results, not from a sampler.
      if (perfColumns_.count(column) != 0) {
        rowCells_.push_back({nullptr, &column});
        continue;
      }
      auto found = samplers_.find(column);
      // A column without a registered sampler, such as the optical channel temperatures, gets a
      // null sampler.
      rowCells_.push_back({found == samplers_.end() ? nullptr : &found->second, nullptr});
    }
  }
}

// Perf counter threads are wanted only for family C and only when at least one metric switch is
// on.
bool QzRuntimeInfo::IsPerfCounterEnabled() const {
  if (ReferenceFamily() != kFamilyC) return false;
  for (const QzPerfMetricSwitch& metric : PerfMetricSwitches()) {
    // `enabled` is a pointer to a bool member of the switches, so one table of metrics serves any
    // switch set.
    if (switches_.*metric.enabled) return true;
  }
  return false;
}

// ---- temperatures ---------------------------------------------------------------

void QzRuntimeInfo::AddTemperatureGroups() {
  const int family = ReferenceFamily();
  // Thermal sensor columns exist only for family C. ISA 15 boards use their own name lists.
  if (switches_.ts_data && family == kFamilyC) {
    const auto& lists = isa15_ ? TsSensorNamesIsa15() : TsSensorNames();
    // The total over all lists sizes the per-row value table. Each column's place is its index in
    // the flattened lists, e.g. with lists of 4 and 6 names the second list takes places 4 to 9.
    size_t sensors = 0;
    for (const auto& list : lists) sensors += list.size();
    std::vector<std::string> columns;
    for (const auto& list : lists) {
      for (const std::string& name : list) {
        // The place is taken before the push, so it equals this column's index among the sensor
        // columns.
        const size_t place = columns.size();
        columns.push_back(name);
        // The sampler keeps a reference to the name lists and uses their sizes again on every read
        // to map record rows onto places.
        samplers_[name] = [this, place, sensors, &lists](QzRuntimeDieState& state, int device,
                                                         unsigned die, std::string& out) {
          // The thermal sensors are tried again on every column until one
          // read succeeds in the row; their failures are not counted.
          if (state.readMarks.count("tssensor") == 0) {
            QzSmlTsTemperatureInfo info{};
            if (library_->GetTsTemperatureByDie(device, die, &info) != QZ_SML_SUCCESS) return 1;
            // Each slot is an optional. A slot the read does not fill stays empty, and its column
            // then fails at the check below.
            state.tsTemperatures.resize(sensors);
            // A negative row count is read as 0. The count is capped at both the number of name
            // lists and the record's fixed row capacity.
            const size_t rows = std::min<size_t>(
                std::max<int32_t>(info.rowCount, 0),
                std::min<size_t>(lists.size(), QZ_SML_TS_TEMPERATURE_ROWS));
            // `first` grows by each list's size as k advances, so row k of the record lands at
            // that list's flattened places.
            size_t first = 0;  // the place of list k's first sensor
            for (size_t k = 0; k < rows; first += lists[k].size(), ++k) {
              // Only the valid values are copied, capped at the record's per-row capacity and at
              // the list length; sensors past the valid count keep no value.
              const size_t count = std::min<size_t>(
                  std::min<size_t>(std::max<int32_t>(info.rows[k].validCount, 0),
                                   QZ_SML_TS_TEMPERATURE_PLACES),
                  lists[k].size());
              for (size_t i = 0; i < count; ++i) {
                state.tsTemperatures[first + i] = info.rows[k].values[i];
              }
            }
            // The mark is set only after a successful read, so later columns of the row reuse the
            // table instead of reading again.
            state.readMarks.insert("tssensor");
          }
          // The place check also covers the case where the table was never sized for this row.
          if (place >= state.tsTemperatures.size() || !state.tsTemperatures[place]) return 1;
          // The temperatures come in hundredths of a degree, e.g. 4525 becomes "45.25".
          out = FixedUnits(*state.tsTemperatures[place], 2);
          return 0;
        };
      }
    }
    AddGroup("TS_temp", std::move(columns));
  }

  if (switches_.misc) {
    // (column, value index in the temperature record, sampled)
    struct Misc {
      const char* name;
      int index;
      bool sampled;
    };
    // The index is the position of the value in the temperature record's values array. Family C
    // adds the air sensors below.
    std::vector<Misc> misc{{"VR_soc_temp(C)", 37, true},
                           {"VR_core_temp(C)", 38, true},
                           {"hotspot_temp(C)", 35, true}};
    // Family C adds the inlet sensor. Non-ISA-15 boards of family C also add the outlet sensor and
    // three optical channels.
    if (family == kFamilyC) {
      misc.push_back({"air_inlet_temp(C)", 39, true});
      if (!isa15_) {
        misc.push_back({"air_outlet_temp(C)", 41, true});
        // The optical module channels have a column but no reading.
        for (const char* name : {"optical_ch0_temp(C)", "optical_ch1_temp(C)",
                                  "optical_ch2_temp(C)"}) {
          // These columns are marked unsampled, so they get no sampler and their cells stay empty.
          misc.push_back({name, 0, false});
        }
      }
    }
    std::vector<std::string> columns;
    for (const Misc& column : misc) {
      columns.push_back(column.name);
      if (!column.sampled) continue;
      const int index = column.index;
      // The family is captured at build time, so family N reads the whole-device record and family
      // C reads the die's record.
      samplers_[column.name] = [this, index, family](QzRuntimeDieState& state, int device,
                                                     unsigned die, std::string& out) {
        // For the other family the columns exist but never give a value. Returning before any read
        // means no failure is recorded.
        if (family != kFamilyN && family != kFamilyC) return 1;  // not counted
        if (!ReadCached(state, "temperature", [&] {
              // The record is zeroed before each read, so values from an earlier read cannot
              // survive a new one.
              state.temperature = QzSmlTemperatureInfo{};
              return family == kFamilyN
                         ? library_->GetTemperatureInfo(device, &state.temperature)
                         : library_->GetTemperatureInfoByDie(device, die, &state.temperature);
            })) {
          return 1;
        }
        const int32_t value = state.temperature.values[index];
        // INT_MAX in a slot means the sensor gave no reading, and the column fails.
        if (value == INT_MAX) return 1;
        out = FixedUnits(value, 2);
        return 0;
      };
    }
    AddGroup("MISC_temp", std::move(columns));
  }
}

// ---- voltage monitors -----------------------------------------------------------

void QzRuntimeInfo::AddVoltageMonitorGroup() {
  const int family = ReferenceFamily();
  if (!switches_.vm_info || (family != kFamilyN && family != kFamilyC)) return;
  // There are 32 monitors on family N, 1 on ISA 15 boards of family C, and 44 on other family C
  // boards.
  const int count = family == kFamilyN ? 32 : (isa15_ ? 1 : 44);
  const bool isa15 = isa15_;
  std::vector<std::string> columns;
  for (int i = 0; i < count; ++i) {
    const std::string name = "Vm{" + std::to_string(i) + "} (V)";
    columns.push_back(name);
    samplers_[name] = [this, i, family, isa15](QzRuntimeDieState& state, int device, unsigned die,
                                               std::string& out) {
      if (!ReadCached(state, "vminfo", [&] {
            // The line count goes in as the buffer's capacity; the library may lower it.
            unsigned lines = static_cast<unsigned>(state.vmLines.size());
            return library_->GetVoltageMonitorInfoByDie(device, die, &lines, state.vmLines.data());
          })) {
        return 1;
      }
      int line = 0;
      int position = 0;
      if (family == kFamilyN) {
        line = i < 16 ? 1 : 2;
        position = i < 16 ? i : i - 16;
      } else if (!isa15) {
        const auto& map = CVoltageMonitorMap();
        auto found = map.find(i);
        if (found == map.end()) return 1;
        line = found->second.first;
        position = found->second.second;
      }
      // The readings are millivolts shown as volts, e.g. 850 becomes "0.850".
      out = FixedUnits(state.vmLines[line].values[position], 3);
      return 0;
    };
  }
  AddGroup("VM data", std::move(columns));
}

// ---- rails, board power, usage --------------------------------------------------

unsigned QzRuntimeInfo::GetBoardWayCount() {
  // Board power is read once at build time on the count device, only to learn how many way columns
  // to create.
  unsigned count = kBoardWays;
  QzRuntimeBoardWay ways[kBoardWays]{};
  // A failed read gives 0 ways, so no board power group is added.
  if (library_->GetBoardPowerInfo(CountDevice(), &count, ways) != QZ_SML_SUCCESS) return 0;
  return std::min(count, kBoardWays);
}

// Die 0 of the count device is probed to fix the AP usage columns for the whole run.
void QzRuntimeInfo::GetApUsageLayout(unsigned& rows, unsigned& columns) {
  std::vector<int> values(kApUsageValues);
  unsigned valueCount = kApUsageValues;
  unsigned rowCount = kApUsageRows;
  rows = 0;
  columns = 0;
  // A zero row count returns before the division, leaving rows and columns at 0, so the group is
  // empty and dropped.
  if (library_->GetApUsageByDie(CountDevice(), 0, values.data(), &valueCount, &rowCount) !=
          QZ_SML_SUCCESS ||
      rowCount == 0) {
    return;
  }
  rows = std::min(rowCount, kApUsageRows);
  // The values are split evenly over the rows, e.g. 24 values in 3 rows give 8 columns per row.
  columns = std::min(valueCount, kApUsageValues) / rowCount;
}

void QzRuntimeInfo::AddPowerAndUsageGroups() {
  const int family = ReferenceFamily();
  if (family != kFamilyN && family != kFamilyC) return;

  // The rails in the order of their groups; kRailSlots gives the place of
  // each in the reading.
  struct Rail {
    const char* name;
    bool on;
  };
  // VDD_HBM2 is on only for ISA 15 boards, and VDD_PCIE_VP_0V9 only for family C, even when their
  // switches are set.
  const Rail rails[] = {{"VDD_CORE", switches_.VDD_CORE},
                        {"VDD_SOC", switches_.VDD_SOC},
                        {"VDD_HBM_1V2", switches_.VDD_HBM_1V2},
                        {"VDD_HBM2", switches_.VDD_HBM2 && isa15_},
                        {"VDD_PCIE_VP_0V9", switches_.VDD_PCIE_VP_0V9 && family == kFamilyC}};
  // Rail r reads slot kRailSlots[r] of the voltage, current and power arrays, e.g. VDD_CORE reads
  // slot 1 and VDD_SOC reads slot 0.
  static constexpr int kRailSlots[] = {1, 0, 2, 3, 4};
  const bool isa15 = isa15_;
  for (size_t r = 0; r < std::size(rails); ++r) {
    if (!rails[r].on) continue;
    std::vector<std::string> columns;
    const char* const suffixes[] = {" Volt(V)", " Curr(A)", " Pwr(W)"};
    for (size_t quantity = 0; quantity < 3; ++quantity) {
      const std::string name = std::string(rails[r].name) + suffixes[quantity];
      columns.push_back(name);
      // Each rail has three consecutive cells, e.g. VDD_HBM_1V2 current is cell 3*2+1 = 7.
      const size_t cell = 3 * r + quantity;
      samplers_[name] = [this, cell, family, isa15](QzRuntimeDieState& state, int device,
                                                    unsigned die, std::string& out) {
        if (!ReadCached(state, "pmbus", [&] {
              QzRuntimeRailPower info{};
              const QzSmlReturn result = library_->GetRailPowerInfoByDie(device, die, &info);
              if (result != QZ_SML_SUCCESS) return result;
              // All cells are cleared first, so rails that are not stored below read as missing in
              // this row.
              state.rails.fill(std::nullopt);
              auto store = [&](size_t rail) {
                const int slot = kRailSlots[rail];
                state.rails[3 * rail] = info.voltage[slot];
                state.rails[3 * rail + 1] = info.current[slot];
                state.rails[3 * rail + 2] = info.power[slot];
              };
              // The first three rails are always stored. The other two are stored only under the
              // same conditions that enable their columns.
              for (size_t rail = 0; rail < 3; ++rail) store(rail);
              if (isa15) store(3);
              // For family C, VDD_PCIE_VP_0V9 gets values only on devices with fewer than two
              // dies; elsewhere its columns fail.
              if (family == kFamilyC && DieCount(device) < 2) store(4);
              return result;
            })) {
          return 1;
        }
        const std::optional<int32_t>& value = state.rails[cell];
        // A value of -1 from the service also counts as no reading.
        if (!value || *value == -1) return 1;
        out = FixedUnits(*value, 3);
        return 0;
      };
    }
    AddGroup(rails[r].name, std::move(columns));
  }

  if (switches_.board_power) {
    const unsigned ways = GetBoardWayCount();
    // The total takes the cell after every possible way cell, independent of how many ways were
    // found.
    const size_t totalCell = 3 * kBoardWays;
    std::vector<std::pair<std::string, size_t>> cells;  // (column, place in the table)
    for (unsigned j = 0; j < ways; ++j) {
      const std::string way = "way" + std::to_string(j);
      const char* const suffixes[] = {"_voltage(V)", "_current(A)", "_power(W)"};
      for (size_t quantity = 0; quantity < 3; ++quantity) {
        // Way j's cells are 3j to 3j+2, e.g. way1 power is place 5.
        cells.emplace_back(way + suffixes[quantity], 3 * j + quantity);
      }
    }
    // The total column exists only when at least one way was found.
    if (ways > 0) cells.emplace_back("total_power(W)", totalCell);
    std::vector<std::string> columns;
    for (const auto& entry : cells) {
      columns.push_back(entry.first);
      const size_t cell = entry.second;
      // The die is ignored because board power is read per device.
      samplers_[entry.first] = [this, cell, totalCell](QzRuntimeDieState& state, int device,
                                                       unsigned, std::string& out) {
        if (!ReadCached(state, "boardpower", [&] {
              unsigned count = kBoardWays;
              QzRuntimeBoardWay read[kBoardWays]{};
              const QzSmlReturn result = library_->GetBoardPowerInfo(device, &count, read);
              if (result != QZ_SML_SUCCESS) return result;
              state.boardPower.fill(std::nullopt);
              // The total adds only the powers that were readable; a way whose power reads
              // UINT32_MAX adds nothing.
              uint64_t total = 0;
              for (unsigned j = 0; j < std::min(count, kBoardWays); ++j) {
                // A value the service could not read stays out of the table.
                const uint32_t values[] = {read[j].voltage, read[j].current, read[j].power};
                for (size_t quantity = 0; quantity < 3; ++quantity) {
                  if (values[quantity] != UINT32_MAX) state.boardPower[3 * j + quantity] = values[quantity];
                }
                if (read[j].power != UINT32_MAX) total += read[j].power;
              }
              // The total is always set after a successful read, so it shows 0.000 when no way
              // power was readable.
              state.boardPower[totalCell] = total;
              return result;
            })) {
          return 1;
        }
        const std::optional<uint64_t>& value = state.boardPower[cell];
        if (!value) return 1;
        // The stored units are thousandths, e.g. a total of 12500 becomes "12.500".
        out = FixedUnits(static_cast<int64_t>(*value), 3);
        return 0;
      };
    }
    AddGroup("board_power", std::move(columns));
  }

  if (switches_.gpu_usage) {
    samplers_["gpu_usage(%)"] = [this, family](QzRuntimeDieState& state, int device, unsigned die,
                                               std::string& out) {
      QzSmlDeviceUsageInfo info{};
      // Uncached: this single column reads the usage itself on every row.
      if (!ReadUncached(state, "usage", [&] {
            return family == kFamilyN ? library_->GetDeviceUsage(device, &info)
                                      : library_->GetDeviceUsageByDie(device, die, &info);
          })) {
        return 1;
      }
      // Family N shows values[0] and family C shows values[1] of the usage record.
      out = std::to_string(info.values[family == kFamilyN ? 0 : 1]);
      return 0;
    };
    AddGroup("gpu_usage", {"gpu_usage(%)"});
  }

  if (switches_.ap_usage && family == kFamilyC) {
    unsigned rows = 0;
    unsigned perRow = 0;
    // The layout comes from the build-time probe, so the number of columns is fixed for the run.
    GetApUsageLayout(rows, perRow);
    std::vector<std::string> columns;
    for (unsigned r = 0; r < rows; ++r) {
      for (unsigned c = 0; c < perRow; ++c) {
        const std::string name = "ap{" + std::to_string(r) + "}_" + std::to_string(c) + "(%)";
        columns.push_back(name);
        samplers_[name] = [this, r, c](QzRuntimeDieState& state, int device, unsigned die,
                                       std::string& out) {
          if (!ReadCached(state, "apusage", [&] {
                // The buffer and both counts are reset before each read because the library
                // overwrites the counts.
                state.apValues.assign(kApUsageValues, 0);
                state.apValueCount = kApUsageValues;
                state.apRowCount = kApUsageRows;
                const QzSmlReturn result = library_->GetApUsageByDie(
                    device, die, state.apValues.data(), &state.apValueCount, &state.apRowCount);
                // The counts are capped at the buffer sizes before they are used as bounds below.
                state.apValueCount = std::min(state.apValueCount, kApUsageValues);
                state.apRowCount = std::min(state.apRowCount, kApUsageRows);
                return result;
              })) {
            return 1;
          }
          if (state.apRowCount == 0) return 1;
          // The row width is recomputed from this die's read. A column outside the layout read now
          // fails, e.g. ap{1}_2 with 8 values per row reads index 10.
          const unsigned perRowRead = state.apValueCount / state.apRowCount;
          if (r >= state.apRowCount || c >= perRowRead) return 1;
          // The value is shown as an unsigned number.
          out = std::to_string(static_cast<unsigned>(state.apValues[perRowRead * r + c]));
          return 0;
        };
      }
    }
    AddGroup("ap_usage", std::move(columns));
  }

  if (switches_.vram_usage) {
    samplers_["vram_usage(%)"] = [this](QzRuntimeDieState& state, int device, unsigned die,
                                        std::string& out) {
      QzSmlMemoryUsageInfo info{};
      if (!ReadUncached(state, "mem",
                        [&] { return library_->GetMemoryUsageByDie(device, die, &info); })) {
        return 1;
      }
      if (info.vramTotal == 0) return 1;
      // The 128-bit product keeps used*1000 from overflowing. The per-mille value is truncated,
      // e.g. used 3 of 8 gives 375 and then "37.5".
      const __int128 perMille = static_cast<__int128>(info.vramUsed) * 1000 / info.vramTotal;
      out = Fixed(static_cast<double>(perMille) / 10.0, 1);
      return 0;
    };
    AddGroup("vram_usage", {"vram_usage(%)"});
  }
}

// ---- clocks, ring oscillators, DPM levels ---------------------------------------

void QzRuntimeInfo::AddClockGroups() {
  const int family = ReferenceFamily();
  const bool isa15 = isa15_;
  if (switches_.clk_info) {
    // The column list depends on family and ISA, and samplers keep a reference to it.
    const std::vector<QzClockColumn>& list = ClockColumns(family, isa15);
    std::vector<std::string> columns;
    for (size_t place = 0; place < list.size(); ++place) {
      columns.push_back(list[place].name);
      samplers_[list[place].name] = [this, place, family, &list](
                                        QzRuntimeDieState& state, int device, unsigned die,
                                        std::string& out) {
        if (!ReadCached(state, "clock", [&] {
              QzSmlClockInfo info{};
              const QzSmlReturn result = family == kFamilyN
                                             ? library_->GetClockInfo(device, &info)
                                             : library_->GetClockInfoByDie(device, die, &info);
              if (result != QZ_SML_SUCCESS) return result;
              // The table is rebuilt on each successful read, in list order, so a column's place
              // indexes its own value.
              state.clocks.clear();
              for (const QzClockColumn& entry : list) {
                // `domain` selects a clock domain member of the record, and `position` is 1-based
                // within that domain's values.
                state.clocks.push_back((info.*entry.domain).values[entry.position - 1]);
              }
              return result;
            })) {
          return 1;
        }
        // The place check guards against a table left empty in this row.
        if (place >= state.clocks.size()) return 1;
        out = std::to_string(state.clocks[place]);
        return 0;
      };
    }
    AddGroup("CLK Info", std::move(columns));
  }

  if (switches_.ro_info && family == kFamilyC) {
    // The coefficients are taken once per run: from the fixed information's
    // copy when it holds them, else read here (a failed read counts and is
    // tried again by the next column or row).
    auto keep = [this](QzRuntimeDieState& state, int device, unsigned die) {
      // Once kept, the coefficients are never read again for this die state.
      if (state.coefficientsKept) return true;
      QzSmlFuseCoefficientInfo info{};
      // The fixed record is used only when (device, die) is in its range and its coefficient entry
      // was filled.
      if (fixedRecords_ && fixedRecords_->InRange(device, die) &&
          fixedRecords_->IsFilled(QzRecorder::kCoefficient, device, die)) {
        info = fixedRecords_->At(device, die).coefficients;
      } else if (!ReadUncached(state, "coef", [&] {
                   return library_->GetFuseCoefficientsByDie(device, die, &info);
                 })) {
        return false;
      }
      // Only as many groups as the state holds are copied from the record.
      std::copy(info.groups, info.groups + state.coefficients.size(), state.coefficients.begin());
      state.coefficientsKept = true;
      return true;
    };
    std::vector<std::string> columns;
    // Columns RO_0.75V{1} to {6} read coefficient groups 0 to 5.
    for (int k = 1; k <= 6; ++k) {
      const std::string name = "RO_0.75V{" + std::to_string(k) + "}";
      columns.push_back(name);
      samplers_[name] = [keep, k](QzRuntimeDieState& state, int device, unsigned die,
                                  std::string& out) {
        if (!keep(state, device, die)) return 1;
        // Each group supplies the three coefficients of the polynomial solved below.
        const QzSmlFuseCoefficientGroup& group = state.coefficients[k - 1];
        return FormatRingOscillator(group.f0, group.f1, group.f2, out) ? 0 : 1;
      };
    }
    AddGroup("RO Info", std::move(columns));
  }

  if (switches_.dpm_value) {
    const std::vector<QzDpmColumn>& list = DpmColumns(family, isa15);
    std::vector<std::string> columns;
    for (size_t place = 0; place < list.size(); ++place) {
      columns.push_back(list[place].name);
      samplers_[list[place].name] = [this, place, family, &list](
                                        QzRuntimeDieState& state, int device, unsigned die,
                                        std::string& out) {
        if (!ReadCached(state, "dpmperflevel", [&] {
              QzSmlPerfLevelInfo info{};
              const QzSmlReturn result = family == kFamilyN
                                             ? library_->GetPerfLevels(device, &info)
                                             : library_->GetPerfLevelsByDie(device, die, &info);
              if (result != QZ_SML_SUCCESS) return result;
              state.dpmLevels.clear();
              // Each column's value comes from the level slot named by its list entry, in list
              // order.
              for (const QzDpmColumn& entry : list) state.dpmLevels.push_back(info.levels[entry.slot]);
              return result;
            })) {
          return 1;
        }
        if (place >= state.dpmLevels.size()) return 1;
        out = std::to_string(state.dpmLevels[place]);
        return 0;
      };
    }
    AddGroup("DPM Value", std::move(columns));
  }
}

// ---- DIDT, bandwidths, links, counters ------------------------------------------

void QzRuntimeInfo::AddPerformanceGroups() {
  const int family = ReferenceFamily();
  if (switches_.didt_info) {
    samplers_["didt counter"] = [this](QzRuntimeDieState& state, int device, unsigned die,
                                       std::string& out) {
      uint64_t value = 0;
      if (!ReadUncached(state, "didtcounter",
                        [&] { return library_->GetCounterByDie(device, die, 2, &value); })) {
        return 1;
      }
      out = std::to_string(value);
      return 0;
    };
    samplers_["ddc value"] = [this](QzRuntimeDieState& state, int device, unsigned die,
                                    std::string& out) {
      unsigned value = 0;
      if (!ReadUncached(state, "ddcvalue",
                        [&] { return library_->GetDidtDdcValueByDie(device, die, &value); })) {
        return 1;
      }
      // The value is shown as a signed int.
      out = std::to_string(static_cast<int>(value));
      return 0;
    };
    AddGroup("didt info", {"didt counter", "ddc value"});
  }

  if (switches_.dram_real_bandwidth) {
    samplers_["DRAM Real BandWidth(MB/s)"] = [this](QzRuntimeDieState& state, int device,
                                                    unsigned die, std::string& out) {
      QzSmlHbmBandwidthInfo info{};
      if (!ReadUncached(state, "hbmbw",
                        [&] { return library_->GetHbmBandwidthByDie(device, die, &info); })) {
        return 1;
      }
      out = std::to_string(info.value1);
      return 0;
    };
    AddGroup("DRAM Real BandWidth", {"DRAM Real BandWidth(MB/s)"});
  }

  if (switches_.pcie_real_bandwidth) {
    std::vector<std::string> columns{"PCIe_Rx_BandWidth(MB/s)", "PCIe_Tx_BandWidth(MB/s)"};
    for (const std::string& name : columns) {
      // Rx shows values[0] and Tx shows values[2] of the PCIe upstream bandwidth record.
      const int index = Contains(name, "Rx") ? 0 : 2;
      samplers_[name] = [this, index](QzRuntimeDieState& state, int device, unsigned,
                                      std::string& out) {
        // Upstream bandwidth is read per device into the row state, and both columns read it under
        // the key "pciebw".
        if (!ReadCached(state, "pciebw", [&] {
              return library_->GetPcieUpstreamBandwidth(device, &state.pcieBandwidth);
            })) {
          return 1;
        }
        out = std::to_string(state.pcieBandwidth.values[index]);
        return 0;
      };
    }
    AddGroup("PCIe_Real_BandWidth", std::move(columns));
  }

  AddLinkBandwidthGroup();

  // Only the other family gets this column, and its sampler always returns 1 without reading.
  if (switches_.eth_real_bandwidth && family == kFamilyOther) {
    samplers_["Eth_Real_BandWidth(MB/s)"] = [](QzRuntimeDieState&, int, unsigned, std::string&) {
      return 1;
    };
    AddGroup("Eth_Real_BandWidth", {"Eth_Real_BandWidth(MB/s)"});
  }

  // Speed and width both read the link info through this helper under the key "pcieinfo".
  auto pcieLink = [this](QzRuntimeDieState& state, int device) {
    return ReadCached(state, "pcieinfo",
                      [&] { return library_->GetPcieLinkInfo(device, &state.pcieLink); });
  };
  if (switches_.pcie_speed) {
    samplers_["pcie_speed(GT/s)"] = [pcieLink](QzRuntimeDieState& state, int device, unsigned,
                                               std::string& out) {
      if (!pcieLink(state, device)) return 1;
      out = Fixed(state.pcieLink.speed, 2);
      return 0;
    };
    AddGroup("pcie_speed", {"pcie_speed(GT/s)"});
  }
  if (switches_.pcie_width) {
    samplers_["pcie_width"] = [pcieLink](QzRuntimeDieState& state, int device, unsigned,
                                         std::string& out) {
      if (!pcieLink(state, device)) return 1;
      // The width is shown with a leading x, e.g. 16 becomes "x16".
      out = "x" + std::to_string(state.pcieLink.width);
      return 0;
    };
    AddGroup("pcie_width", {"pcie_width"});
  }

  AddLinkStateGroups();

  // Perf counter columns come from the enabled metric switches. Their names go into perfColumns_
  // so that ResolveRowCells leaves them without a sampler.
  if (family == kFamilyC) {
    std::vector<std::string> columns;
    for (const QzPerfMetricSwitch& metric : PerfMetricSwitches()) {
      if (!(switches_.*metric.enabled)) continue;
      for (const std::string& name : metric.columns) {
        columns.push_back(name);
        // This must happen before ResolveRowCells; BuildColumnGroups keeps that order.
        perfColumns_.insert(name);
      }
    }
    AddGroup("perf_counter", std::move(columns));
  }
}

void QzRuntimeInfo::AddLinkBandwidthGroup() {
  if (ReferenceFamily() != kFamilyC || !switches_.vurolk_real_bandwidth) return;
  std::vector<std::string> columns;
  for (unsigned port : LinkPorts(isa15_)) {
    for (const char* direction : {"_Rx_BandWidth(MB/s)", "_Tx_BandWidth(MB/s)"}) {
      const std::string name = "qzlk{" + PortName(port) + "}" + direction;
      columns.push_back(name);
      const bool input = Contains(name, "Rx");
      samplers_[name] = [this, port, input](QzRuntimeDieState& state, int device, unsigned die,
                                            std::string& out) {
        // The PM port gives no bandwidth on die 0.
        if (port == kLinkPmPort && die == 0) return 1;
        // Both directions are read once per row. The mark is set only when both reads succeed;
        // otherwise the next column reads both again.
        if (state.readMarks.count("qzlkbw") == 0) {
          auto read = [&](unsigned direction, unsigned& count, QzSmlVuroLinkBandwidthInfo* to) {
            // The count is set to the buffer capacity before each read, and the library returns
            // the number of ports it filled.
            count = kLinkPorts;
            return library_->GetVuroLinkBandwidthByDie(device, die, direction, &count, to);
          };
          // With ||, the output read is skipped when the input read fails.
          if (!ReadUncached(state, "qzlkbw_input", [&] {
                return read(0, state.linkInputCount, state.linkInput.data());
              }) ||
              !ReadUncached(state, "qzlkbw_output", [&] {
                return read(1, state.linkOutputCount, state.linkOutput.data());
              })) {
            return 1;
          }
          state.readMarks.insert("qzlkbw");
        }
        const unsigned count = input ? state.linkInputCount : state.linkOutputCount;
        // Ports are 1-based. A port above the reported or capped count fails, and port p reads
        // entry p-1.
        if (port > std::min(count, kLinkPorts)) return 1;
        const auto& reading = input ? state.linkInput : state.linkOutput;
        // The bandwidth shown is the second member of the port's entry.
        out = std::to_string(reading[port - 1].second);
        return 0;
      };
    }
  }
  AddGroup("qzlk_Real_BandWidth", std::move(columns));
}

void QzRuntimeInfo::AddLinkStateGroups() {
  if (ReferenceFamily() != kFamilyC) return;
  const std::vector<unsigned> ports = LinkPorts(isa15_);
  // One helper for speed and width: the PM port fails on die 0, and the port info is read once per
  // row under the key "qzlkinfo".
  auto linkInfo = [this](QzRuntimeDieState& state, int device, unsigned die, unsigned port,
                         QzSmlVuroLinkInfo& info) {
    if (port == kLinkPmPort && die == 0) return false;
    if (!ReadCached(state, "qzlkinfo", [&] {
          state.linkPortCount = kLinkPorts;
          return library_->GetVuroLinkInfoByDie(device, die, state.linkPorts.data(),
                                                &state.linkPortCount);
        })) {
      return false;
    }
    // A port beyond the number the library reported fails rather than reading an unfilled entry.
    if (port > std::min(state.linkPortCount, kLinkPorts)) return false;
    info = state.linkPorts[port - 1];
    return true;
  };

  if (switches_.qzlk_speed) {
    std::vector<std::string> columns;
    for (unsigned port : ports) {
      const std::string name = "qzlk{" + PortName(port) + "}_speed(GT/s)";
      columns.push_back(name);
      samplers_[name] = [linkInfo, port](QzRuntimeDieState& state, int device, unsigned die,
                                         std::string& out) {
        QzSmlVuroLinkInfo info{};
        if (!linkInfo(state, device, die, port, info)) return 1;
        // A zero speed is shown as Idle, anything else with 2 decimals.
        out = info.speed == 0.0f ? std::string("Idle") : Fixed(info.speed, 2);
        return 0;
      };
    }
    AddGroup("qzlk_speed", std::move(columns));
  }

  // Boards of ISA 15 have no width group.
  if (switches_.qzlk_width && !isa15_) {
    std::vector<std::string> columns;
    for (unsigned port : ports) {
      const std::string name = "qzlk{" + PortName(port) + "}_width";
      columns.push_back(name);
      samplers_[name] = [linkInfo, port](QzRuntimeDieState& state, int device, unsigned die,
                                         std::string& out) {
        QzSmlVuroLinkInfo info{};
        if (!linkInfo(state, device, die, port, info)) return 1;
        // A zero width is shown as Idle. Otherwise the width is cast to unsigned and prefixed with
        // x, e.g. "x8".
        out = info.width == 0 ? std::string("Idle")
                              : "x" + std::to_string(static_cast<unsigned>(info.width));
        return 0;
      };
    }
    AddGroup("qzlk_width", std::move(columns));
  }
}

// Solves a*x^2 + b*x + c = 0.75 for x with the root (sqrt(D) - b) / (2a). For example a=1, b=0,
// c=-0.25 gives D=4 and x=1, shown as "1.00".
bool FormatRingOscillator(float a, float b, float c, std::string& out) {
  // The products are formed in double, so float inputs lose no precision in the discriminant.
  const double discriminant = static_cast<double>(b) * b - 4.0 * a * (c - 0.75);
  // No reading at 0.75 V from coefficients without a real root.
  if (a == 0.0f || discriminant < 0.0) return false;
  // Only the root with +sqrt is taken. With a zero discriminant both roots coincide.
  const double value = (std::sqrt(discriminant) - b) / (2.0 * a);
  // Very large coefficients can still give an infinite or NaN root, which is rejected.
  if (!std::isfinite(value)) return false;
  out = Fixed(value, 2);
  return true;
}
