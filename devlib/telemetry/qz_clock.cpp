/*
 * Reads and sets a device's clocks by exchanging text lines with per-die attribute files:
 * "showclocks" for clock listings and clock setting, "showspreadspectrum", "clkdebug" for
 * measurements and "pmdecsrc" for decrease-source masks. Listing reads parse "label: numbers"
 * lines into clock and status records, adding a vendor-dependent offset to some groups. Clock
 * setting queries the domain's current VCO, runs the PLL search from qz_pll and writes back the
 * chosen VCO, divider and multiplier. Where a command is written and its reply read from the same
 * file, the file's attribute lock is held across both. The only mutable shared state is the atomic
 * wait function used by clock measurement.
 */
#include "telemetry/qz_clock.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/qz_attr_lock.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"
#include "telemetry/qz_pll.h"
#include "telemetry/qz_telemetry_helpers.h"

namespace qzsml {

namespace {

// AddVendorOffset leaves values unchanged for a device reporting this vendor id.
constexpr int kMakerVendorId = 0x7a31;
// QueryCurrentVco sends 0 in its place, and RunSetProcedure skips its keep-the-VCO step for it; it
// is still written as the level in the final set line.
constexpr unsigned kAnyLevel = 15;  // the level of SetClock
// Pause between the first and second writes of a clock measurement in RunClockDebugOnDie.
constexpr unsigned kClockDebugWaitMs = 2000;

void RealWait(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Atomic so that tests can swap the wait while RunClockDebugOnDie loads it on another thread.
std::atomic<QzClockDebugWait> gClockDebugWait{&RealWait};

// True for any virtual function and for every chip family other than 2; it gates the die-aware
// features.
bool NotFamily2(const IQzDevice& device) { return device.IsVirtualFunction() || device.GetChipFamily() != 2; }

// An unsigned number of at most `max` from `text` (leading blanks skipped,
// trailing text ignored); throws 3 when it does not parse and the text holds
// "not support", else 4.
uint64_t ParseUnsignedOrThrow(const std::string& text, uint64_t max) {
  uint64_t value = 0;
  try {
    value = ParseSysfsUlong(text, 10);
  } catch (QzSmlReturn) {
    // Which code is thrown depends only on whether the unparsable text holds the not-supported
    // wording.
    throw HoldsNotSupport(text) ? QZ_SML_ERROR_NOT_SUPPORTED : QZ_SML_ERROR_SYSFS;
  }
  // For example, with max UINT32_MAX the text "5000000000" parses but is rejected.
  if (value > max) throw QZ_SML_ERROR_SYSFS;
  return value;
}

// ---- clock listing ---------------------------------------------------------

// Label (text before the first ':') to the values after it, at most one
// group's worth; the first line of a label wins.
using QzClockListing = std::unordered_map<std::string, std::vector<int32_t>>;

// Every line must hold a ':' (else 4); an empty listing is 4.
QzClockListing ParseClockListing(std::istream& in) {
  QzClockListing listing;
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    // A single line without a colon rejects the whole listing, not just that line.
    if (colon == std::string::npos) throw QZ_SML_ERROR_SYSFS;
    auto inserted = listing.emplace(line.substr(0, colon), std::vector<int32_t>());
    // A repeated label is skipped entirely, so its numbers never replace the first line's.
    if (!inserted.second) continue;
    std::vector<int32_t>& values = inserted.first->second;
    ForEachNumber<int32_t>(line.substr(colon + 1), [&](int32_t v) {
      values.push_back(v);
      // Returning false stops the scan once the group cap is reached, which bounds the copy in
      // FillClockRecord.
      return values.size() < QZ_SML_CLOCK_GROUP_VALUES;
    });
  }
  // A stream that failed to open reads no lines, so it also ends here as an error.
  if (listing.empty()) throw QZ_SML_ERROR_SYSFS;
  return listing;
}

// Calls f(name, group, takesVendorOffset) for the twelve groups in record
// order.
template <class Record, class F>
void ForEachClockGroup(Record* r, F&& f) {
  // Works on both QzSmlClockInfo and QzSmlClockStatusInfo because they share these member names;
  // the flag is false only for dla, mc and gpu.
  f("csc", r->csc, true);
  f("dla", r->dla, false);
  f("ycore", r->ycore, true);
  f("mc", r->mc, false);
  f("mc0", r->mc0, true);
  f("mc1", r->mc1, true);
  f("vpue", r->vpue, true);
  f("vpud", r->vpud, true);
  f("soc", r->soc, true);
  f("dnoc", r->dnoc, true);
  f("gpu", r->gpu, false);
  f("ccx", r->ccx, true);
}

// Fills each group from the line "<name> <suffix>"; a group without a line
// gets count 0 and keeps its values.
template <class Record>
void FillClockRecord(const QzClockListing& listing, const char* suffix, Record* record) {
  ForEachClockGroup(record, [&](const char* name, QzSmlClockGroup& group, bool) {
    // The key is the group name, a space and the suffix, e.g. "csc clock" or "csc status".
    auto it = listing.find(std::string(name) + " " + suffix);
    if (it == listing.end()) {
      // Values of a missing group are not cleared, so callers must go by count.
      group.count = 0;
      return;
    }
    group.count = static_cast<int32_t>(it->second.size());
    for (size_t i = 0; i < it->second.size(); ++i) group.values[i] = it->second[i];
  });
}

void AddClockVendorOffset(const IQzDevice& device, QzSmlClockInfo* clocks) {
  ForEachClockGroup(clocks, [&](const char*, QzSmlClockGroup& group, bool offset) {
    // Groups not flagged, and groups with no values, are left unchanged.
    if (!offset || group.count <= 0) return;
    AddVendorOffset(device, group.values, static_cast<unsigned>(group.count));
  });
}

// Reads the listing of one die into clocks (and status, when given); with
// `query` it writes 4 first. The attribute's lock is held over the write and
// the read, and over a plain read too, so that no reply of another thread's
// query or set call is read as the listing.
QzSmlReturn ReadClockListing(const IQzDevice& device, unsigned die, bool query, bool vendorOffset,
                             QzSmlClockInfo* clocks, QzSmlClockStatusInfo* status) {
  const std::string path = DieFile(device, die, "showclocks");
  try {
    QzClockListing listing;
    {
      // The scope ends after parsing, so filling the records runs without the lock.
      auto hold = AttributeLock(path);
      if (query) {
        // A failed query write returns at once without reading the file.
        const QzSmlReturn rc = WriteFileValue<int>(path, 4);
        if (rc != QZ_SML_SUCCESS) return rc;
      }
      std::unique_ptr<std::istream> in = platform::OpenInput(path);
      listing = ParseClockListing(*in);
    }
    FillClockRecord(listing, "clock", clocks);
    if (status != nullptr) FillClockRecord(listing, "status", status);
    // Only the clock values get the offset; status values are stored as read.
    if (vendorOffset) AddClockVendorOffset(device, clocks);
    return QZ_SML_SUCCESS;
  } catch (QzSmlReturn rc) {
    return rc;
  }
}

// ---- spread spectrum ---------------------------------------------------------

QzSmlReturn WriteSpreadSpectrum(const IQzDevice& device, unsigned die, unsigned domain, const std::string& tail) {
  if (NotFamily2(device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string name;
  // A domain missing from kSpreadSpectrumDomains is rejected before the file is touched.
  if (!FindName(kSpreadSpectrumDomains, domain, &name)) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return WriteAttributeLine(DieFile(device, die, "showspreadspectrum"), name + " " + tail + "\n");
}

// ---- clock setting -------------------------------------------------------------

// The domain's current VCO (MHz): the reply to "<name> 3 <level>", in kHz.
uint32_t QueryCurrentVco(const std::string& path, const std::string& name, unsigned level) {
  // For example, level 3 on domain name N writes "N 3 3\n", while kAnyLevel writes "N 3 0\n".
  const unsigned queryLevel = level == kAnyLevel ? 0 : level;
  const QzSmlReturn rc = WriteAttributeLine(path, name + " 3 " + std::to_string(queryLevel) + "\n");
  if (rc != QZ_SML_SUCCESS) throw rc;
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  if (!*in) throw QZ_SML_ERROR_SYSFS;
  const std::string text = ReadTextAfterColon(*in);
  // Integer division truncates: a reply of "1600999" kHz gives 1600.
  return static_cast<uint32_t>(ParseUnsignedOrThrow(text, UINT32_MAX) / 1000);
}

// Reads the domain's vco_path value (the reply to "5"); only its failures
// matter to the setting.
void ReadVcoPath(const std::string& path, const std::string& name) {
  const QzSmlReturn rc = WriteFileValue<int>(path, 5);
  if (rc != QZ_SML_SUCCESS) throw rc;
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  if (!*in) throw QZ_SML_ERROR_SYSFS;
  std::string line;
  while (std::getline(*in, line)) {
    // Matching is by substring, so the first line that contains the name anywhere is used.
    if (line.find(name) == std::string::npos) continue;
    static const std::string kWord = "vco_path";
    const size_t at = line.find(kWord);
    // The number starts after the word and one separator.
    if (at == std::string::npos || at + kWord.size() + 1 >= line.size()) throw QZ_SML_ERROR_SYSFS;
    int value = 0;
    // The parsed value is discarded; only a parse failure changes the outcome.
    if (!TryParseSysfsInt(line.substr(at + kWord.size() + 1), &value, 10)) throw QZ_SML_ERROR_SYSFS;
    return;
  }
  // No line naming the domain is reported as unexpected rather than as a file error.
  throw QZ_SML_ERROR_UNEXPECTED;
}

std::string FormatPllNumber(float value) {
  char text[32];
  // %g keeps six significant digits: 2.5f gives "2.5", 10.0f gives "10" and 12345678.0f gives
  // "1.23457e+07".
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

}  // namespace

// Passing null restores the real sleep.
void SetClockDebugWaitForTesting(QzClockDebugWait wait) { gClockDebugWait.store(wait != nullptr ? wait : &RealWait); }

const QzIdCountTable* ClockLevelTable(const IQzDevice& device) {
  switch (device.GetChipFamily()) {
    case 1:
      return &kClockLevelCountsFamily1;
    case 2:
      return device.IsIsa15() ? &kClockLevelCountsIsa15 : &kClockLevelCountsFamily2;
    default:
      // Unknown families get no table, so ClockLevelCount reports 0 levels for every domain.
      return nullptr;
  }
}

unsigned ClockLevelCount(const IQzDevice& device, unsigned domain) {
  const QzIdCountTable* levels = ClockLevelTable(device);
  if (levels == nullptr) return 0;
  auto row = FindRow(*levels, domain);
  // A count of 0 means the family or domain is unknown, and callers treat it as an invalid
  // argument.
  return row == levels->end() ? 0 : row->second;
}

void AddVendorOffset(const IQzDevice& device, int32_t* values, unsigned count) {
  const int vendor = device.GetVendorId();
  if (vendor == kMakerVendorId) return;
  // The delta lies between 5 and 14; a vendor id of 4660 gives 4660 % 10 + 5 = 5.
  const int32_t delta = static_cast<int32_t>(static_cast<unsigned>(vendor) % 10 + 5);
  // Saturates instead of overflowing: a value within delta of INT32_MAX becomes INT32_MAX.
  for (unsigned i = 0; i < count; ++i) values[i] = values[i] > INT32_MAX - delta ? INT32_MAX : values[i] + delta;
}

// ---- listings ----------------------------------------------------------------

QzSmlReturn QzClock::GetDomainClocks(IQzDevice* device, unsigned domain, unsigned* count, int* values) {
  return GetDomainClocksOnDie(device, 0, domain, count, values);
}

QzSmlReturn QzClock::GetClockInfo(IQzDevice* device, QzSmlClockInfo* out) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Die 0 with no query write; the offset is added for every family except 1.
  return ReadClockListing(*device, 0, false, device->GetChipFamily() != 1, out, nullptr);
}

QzSmlReturn QzClock::GetClockInfoOnDie(IQzDevice* device, unsigned die, QzSmlClockInfo* out) {
  if (NotFamily2(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return ReadClockListing(*device, die, false, true, out, nullptr);
}

QzSmlReturn QzClock::GetDomainClocksOnDie(IQzDevice* device, unsigned die, unsigned domain, unsigned* count,
                                          int* values) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string name;
  if (!FindName(kClockDomainNames, domain, &name)) return QZ_SML_ERROR_INVALID_ARGUMENT;
  const std::string path = DieFile(*device, die, "showclocks");
  std::unique_ptr<std::istream> in;
  {
    // Only the open is done under the lock; the lines are read after it is released.
    auto hold = AttributeLock(path);  // no reply of another thread's query in between
    in = platform::OpenInput(path);
  }
  std::string line;
  bool found = false;
  while (std::getline(*in, line)) {
    // First line containing the name as a substring, as in ReadVcoPath.
    if (line.find(name) != std::string::npos) {
      found = true;
      break;
    }
  }
  if (!found) return QZ_SML_ERROR_SYSFS;
  std::vector<int> read;
  ForEachNumber<uint32_t>(TextAfterColon(line), [&](uint32_t v) {
    read.push_back(static_cast<int>(v));
    return true;
  });
  // count is in/out: capacity on entry, number of values on exit.
  const unsigned capacity = *count;
  *count = static_cast<unsigned>(read.size());
  // The needed size is reported even on failure, e.g. capacity 4 and six values leaves *count 6
  // and values untouched.
  if (capacity < read.size()) return QZ_SML_ERROR_INSUFFICIENT_SIZE;
  for (size_t i = 0; i < read.size(); ++i) values[i] = read[i];
  // Here the offset goes to family 2 only, and to every value, unlike the per-group flags of the
  // record reads.
  if (device->GetChipFamily() == 2) AddVendorOffset(*device, values, static_cast<unsigned>(read.size()));
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzClock::GetClockStatus(IQzDevice* device, QzSmlClockInfo* clocks, QzSmlClockStatusInfo* status) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Unlike GetClockInfo, this writes the query command before reading, and it also fills status.
  return ReadClockListing(*device, 0, true, device->GetChipFamily() != 1, clocks, status);
}

QzSmlReturn QzClock::GetClockStatusOnDie(IQzDevice* device, unsigned die, QzSmlClockInfo* clocks,
                                         QzSmlClockStatusInfo* status) {
  if (NotFamily2(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return ReadClockListing(*device, die, true, true, clocks, status);
}

// ---- spread spectrum -----------------------------------------------------------

QzSmlReturn QzClock::GetSpreadSpectrum(IQzDevice* device, QzSmlSpreadSpectrumInfo* out) {
  return GetSpreadSpectrumOnDie(device, 0, out);
}

QzSmlReturn QzClock::GetSpreadSpectrumOnDie(IQzDevice* device, unsigned die, QzSmlSpreadSpectrumInfo* out) {
  if (NotFamily2(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Read without the attribute lock.
  std::unique_ptr<std::istream> in = platform::OpenInput(DieFile(*device, die, "showspreadspectrum"));
  if (!*in) return QZ_SML_ERROR_SYSFS;
  std::vector<uint32_t*> order;
  // Isa15 listings hold four lines and no vpue or vpud line; only element 3 of those two groups is
  // set, the rest stay as the caller left them.
  if (device->IsIsa15()) {
    out->vpue[3] = 1;
    out->vpud[3] = 1;
    order = {out->csc, out->ycore, out->dnoc, out->soc};
  } else {
    // The line order differs between the branches: soc before dnoc here, after it in the Isa15
    // order.
    order = {out->csc, out->ycore, out->vpue, out->vpud, out->soc, out->dnoc};
  }
  for (uint32_t* group : order) {
    std::string line;
    // Running out of lines fails, but groups read before that stay filled.
    if (!std::getline(*in, line)) return QZ_SML_ERROR_SYSFS;
    // Cleared first so a line with fewer than four numbers leaves zeros in the rest.
    for (int i = 0; i < 4; ++i) group[i] = 0;
    ReadNumbers<uint32_t>(TextAfterColon(line), group, 4);
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzClock::SetSpreadSpectrum(IQzDevice* device, unsigned domain, QzSmlSpreadSpectrumSettingInfo setting) {
  // EveryDie runs the per-die setter on each die of the device.
  return EveryDie(*device, [&](unsigned die) { return SetSpreadSpectrumOnDie(device, die, domain, setting); });
}

QzSmlReturn QzClock::SetSpreadSpectrumOnDie(IQzDevice* device, unsigned die, unsigned domain,
                                            QzSmlSpreadSpectrumSettingInfo setting) {
  // The line written is "<name> 1 <v0> <v1> <v2>".
  return WriteSpreadSpectrum(*device, die, domain,
                             "1 " + std::to_string(setting.values[0]) + " " + std::to_string(setting.values[1]) + " " +
                                 std::to_string(setting.values[2]));
}

QzSmlReturn QzClock::ResetSpreadSpectrum(IQzDevice* device, unsigned domain) {
  return EveryDie(*device, [&](unsigned die) { return ResetSpreadSpectrumOnDie(device, die, domain); });
}

QzSmlReturn QzClock::ResetSpreadSpectrumOnDie(IQzDevice* device, unsigned die, unsigned domain) {
  return WriteSpreadSpectrum(*device, die, domain, "2");
}

// ---- clock setting ------------------------------------------------------------------

QzSmlReturn QzClock::SetClock(IQzDevice* device, unsigned domain, unsigned frequency, int* achieved) {
  return SetClockOnDie(device, 0, domain, frequency, achieved);
}

QzSmlReturn QzClock::SetClockOnDie(IQzDevice* device, unsigned die, unsigned domain, unsigned frequency,
                                   int* achieved) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Only checks that the domain has levels, since the set uses kAnyLevel.
  if (ClockLevelCount(*device, domain) == 0) return QZ_SML_ERROR_INVALID_ARGUMENT;  // the level is not checked
  QzClockSetRequest request{DieFile(*device, die, "showclocks"), domain, kAnyLevel, frequency};
  const QzSmlReturn rc = RunSetProcedure(*device, &request);
  // achieved is written only on success.
  if (rc == QZ_SML_SUCCESS) *achieved = request.achieved;
  return rc;
}

QzSmlReturn QzClock::SetLevelClock(IQzDevice* device, unsigned domain, unsigned level, unsigned frequency,
                                   int* achieved, int* vco) {
  return SetLevelClockOnDie(device, 0, domain, level, frequency, achieved, vco);
}

QzSmlReturn QzClock::SetLevelClockOnDie(IQzDevice* device, unsigned die, unsigned domain, unsigned level,
                                        unsigned frequency, int* achieved, int* vco) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // An unknown domain has 0 levels, so every level fails here.
  if (level >= ClockLevelCount(*device, domain)) return QZ_SML_ERROR_INVALID_ARGUMENT;
  QzClockSetRequest request{DieFile(*device, die, "showclocks"), domain, level, frequency};
  const QzSmlReturn rc = RunSetProcedure(*device, &request);
  *vco = request.vco;
  if (rc == QZ_SML_SUCCESS) *achieved = request.achieved;
  return rc;
}

QzSmlReturn QzClock::RunSetProcedure(const IQzDevice& device, QzClockSetRequest* request) {
  std::string name;
  // The name is resolved before the lock so a bad domain does not take it.
  if (!FindName(kClockDomainNames, request->domain, &name)) return QZ_SML_ERROR_INVALID_ARGUMENT;
  // Held across the VCO query, the vco_path read and the final write so another thread's command
  // cannot land between them.
  auto hold = AttributeLock(request->path);
  try {
    QzPllSearchState state;
    state.target = request->frequency;
    state.currentVco = QueryCurrentVco(request->path, name, request->level);

    const QzPllModel model = device.IsIsa15Or16() ? QzPllModel::kFineDivider : QzPllModel::kFixedDivider;
    // Only the fine-divider model reads vco_path; its failures abort the set.
    if (model == QzPllModel::kFineDivider) ReadVcoPath(request->path, name);
    const QzPllTable& table = PllTable(model);

    SearchPll(table, model, &state);
    // Fixed divider: output over multiplier, truncated; output 1000 with multiplier 3 gives 333.
    const uint32_t achieved = model == QzPllModel::kFixedDivider
                                  ? static_cast<uint32_t>(static_cast<float>(state.output) / state.multiplier)
                                  : state.output;
    request->vco = static_cast<int>(state.vco);
    request->achieved = static_cast<int>(achieved);

    // A level keeps the domain's VCO.
    if (request->level != kAnyLevel && state.vco != state.currentVco) {
      if (model == QzPllModel::kFineDivider) return QZ_SML_ERROR_INVALID_FREQUENCY;
      state.vco = state.currentVco;
      // Uses the multiplier from the first search; target 1200 with multiplier 2 becomes 600.
      state.target = static_cast<uint32_t>(static_cast<float>(state.target) / state.multiplier);
      request->vco = static_cast<int>(state.currentVco);
      if (!SearchPllSameVco(table, &state)) return QZ_SML_ERROR_INVALID_FREQUENCY;
      request->achieved = static_cast<int>(state.output);
    }

    // Scaled only for the write, e.g. 2.5 becomes 25; the achieved value is already taken.
    if (model == QzPllModel::kFineDivider) state.multiplier *= 10.0f;
    // The line is "<name> 2 <level> <vco in kHz> <divider> <multiplier>"; the 64-bit product keeps
    // MHz to kHz from overflowing.
    return WriteAttributeLine(request->path, name + " 2 " + std::to_string(request->level) + " " +
                                                 std::to_string(static_cast<uint64_t>(state.vco) * 1000) + " " +
                                                 FormatPllNumber(state.divider) + " " +
                                                 FormatPllNumber(state.multiplier) + "\n");
  } catch (QzSmlReturn rc) {
    return rc;
  }
}

// ---- clock measurement -----------------------------------------------------------------

QzSmlReturn QzClock::RunClockDebug(IQzDevice* device, unsigned domain, unsigned level, int* result) {
  return RunClockDebugOnDie(device, 0, domain, level, result);
}

QzSmlReturn QzClock::RunClockDebugOnDie(IQzDevice* device, unsigned die, unsigned domain, unsigned level, int* result) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string name;
  if (level >= ClockLevelCount(*device, domain) || !FindName(kClockDomainNames, domain, &name)) {
    return QZ_SML_ERROR_INVALID_ARGUMENT;
  }
  const std::string path = DieFile(*device, die, "clkdebug");
  // Each of the three writes shares this head and differs only in the last number: 0, then 2, then
  // 1.
  const std::string head = name + " " + std::to_string(level) + " 1 ";
  // Held across all three writes and the wait so no other thread's clkdebug command interleaves.
  auto hold = AttributeLock(path);

  // If this first write fails, nothing else is written.
  if (WriteAttributeLine(path, head + "0\n") != QZ_SML_SUCCESS) return QZ_SML_ERROR_SYSFS_WRITE;
  gClockDebugWait.load()(kClockDebugWaitMs);

  std::string reply;
  // The second write and its reply go through one platform call.
  QzSmlReturn measured = static_cast<QzSmlReturn>(platform::WriteReadAttribute(path, head + "2\n", &reply));
  if (measured == QZ_SML_SUCCESS) {
    std::istringstream in(reply);
    std::string line;
    try {
      // An empty reply is a file error.
      if (!std::getline(in, line)) throw QZ_SML_ERROR_SYSFS;
      *result = ParseSysfsInt(line, 0);
    } catch (QzSmlReturn rc) {
      measured = rc;
    }
  }

  // Written on every path past the first write, even after a failed measurement.
  const QzSmlReturn disabled = WriteAttributeLine(path, head + "1\n");
  // A measurement failure wins; a failure only of the last write becomes unexpected.
  if (measured != QZ_SML_SUCCESS) return measured;
  return disabled != QZ_SML_SUCCESS ? QZ_SML_ERROR_UNEXPECTED : QZ_SML_SUCCESS;
}

// ---- power-management decrease sources --------------------------------------------------

QzSmlReturn QzClock::GetPmDecreaseSources(IQzDevice* device, unsigned long* mask) {
  *mask = 0;
  // Masks of all dies are ORed, e.g. 0x1 and 0x4 give 0x5; with no dies the result is 0.
  for (int die = 0; die < device->GetDieCount(); ++die) {
    unsigned long dieMask = 0;
    const QzSmlReturn rc = GetPmDecreaseSourcesOnDie(device, static_cast<unsigned>(die), &dieMask);
    // The first failing die aborts, leaving *mask with the OR of the dies read before it.
    if (rc != QZ_SML_SUCCESS) return rc;
    *mask |= dieMask;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzClock::GetPmDecreaseSourcesOnDie(IQzDevice* device, unsigned die, unsigned long* mask) {
  if (NotFamily2(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  const std::string path = DieFile(*device, die, "pmdecsrc");
  // A missing file means not supported rather than a file error.
  if (!PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  if (!*in) return QZ_SML_ERROR_SYSFS;
  // Text holding the not-supported wording maps to not supported; other unparsable text is a file
  // error.
  try {
    *mask = static_cast<unsigned long>(ParseUnsignedOrThrow(ReadTextAfterColon(*in), UINT64_MAX));
  } catch (QzSmlReturn rc) {
    return rc;
  }
  return QZ_SML_SUCCESS;
}

}  // namespace qzsml
