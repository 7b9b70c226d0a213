/*
 * Checks whether the top-level windows of a memory-map text (/proc/iomem unless another path is
 * given) still have kSpacePerGpu bytes free for each known GPU bus id they contain. ParseIomem
 * reads the map line by line. A line whose first character is not a space opens a window, and its
 * range is the window's free space. Indented entries named by a bus id add to that GPU's size.
 * Other indented entries subtract from the free space, except those whose name contains "PCI Bus".
 * Same-named windows are merged. CheckMmioSpace first consults ShouldSkipMmioCheck, fills the
 * bus-id set from the context if it is empty, then compares every window.
 */
#include "maintenance/qz_vbios_check_mmio.h"

#include <istream>
#include <limits>
#include <memory>

#include "core/qz_constants.h"
#include "core/qz_context.h"
#include "core/qz_platform.h"

namespace qzsml {

namespace {

// Clamps at 0, so an entry larger than what is left of its window leaves freeSpace at 0 instead of
// wrapping; e.g. 0x1000 minus 0x2000 gives 0.
uint64_t SaturatingSub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Clamps at the uint64_t maximum, so merged window and GPU sizes cannot wrap around.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Hexadecimal digits from *pos (at least one) as a 64-bit number; false when
// there are none or the number does not fit (the digits are consumed).
bool TakeHex(const std::string& text, size_t* pos, uint64_t* value, bool* fits) {
  const size_t start = *pos;
  uint64_t v = 0;
  *fits = true;
  while (*pos < text.size() && IsHexDigit(text[*pos])) {
    const char c = text[*pos];
    // OR-ing 0x20 maps 'A'-'F' onto 'a'-'f', so 'C' and 'c' both give 12.
    const uint64_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    // A value above max >> 4 loses its top bits on the next shift. The overflow is only flagged,
    // and the loop keeps consuming digits so the caller's position still lands after the whole
    // number.
    if (v > (std::numeric_limits<uint64_t>::max() >> 4)) *fits = false;
    v = (v << 4) | digit;
    ++*pos;
  }
  *value = v;
  // Success here only means at least one digit was read; whether the number fits is reported
  // separately through *fits.
  return *pos > start;
}

// One entry line of the memory map, leading blanks and tabs removed:
// "<start>-<end> : <name>". False for a line of another shape or with a
// number that does not fit.
bool ParseEntry(const std::string& text, uint64_t* start, uint64_t* end, std::string* name) {
  size_t pos = 0;
  bool fitsStart = true;
  bool fitsEnd = true;
  if (!TakeHex(text, &pos, start, &fitsStart)) return false;
  // The '-' must follow the first number directly, with no blanks in between.
  if (pos >= text.size() || text[pos] != '-') return false;
  ++pos;
  if (!TakeHex(text, &pos, end, &fitsEnd)) return false;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  // Blanks are allowed around the colon; e.g. "fe000000-fe0fffff : 0000:03:00.0" gives the name
  // "0000:03:00.0".
  if (pos >= text.size() || text[pos] != ':') return false;
  ++pos;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  *name = text.substr(pos);
  // The name runs to the end of the line and holds no line terminator.
  if (name->find_first_of("\r\n") != std::string::npos) return false;
  // A number that does not fit rejects the line only after its whole shape has been checked.
  return fitsStart && fitsEnd;
}

// The first window of a name is stored as it is. Later windows of the same name add their free
// space and their per-GPU sizes to it, so a bus id seen in two such windows has its sizes summed.
void RecordWindow(const std::string& name, const QzMmioWindow& window, std::map<std::string, QzMmioWindow>* out) {
  auto it = out->find(name);
  if (it == out->end()) {
    out->emplace(name, window);
    return;
  }
  it->second.freeSpace = SaturatingAdd(it->second.freeSpace, window.freeSpace);
  for (const auto& gpu : window.gpuSizes) {
    uint64_t& size = it->second.gpuSizes[gpu.first];
    size = SaturatingAdd(size, gpu.second);
  }
}

}  // namespace

QzVbiosCheckMmio::QzVbiosCheckMmio() : iomemPath_("/proc/iomem") {}

QzVbiosCheckMmio::QzVbiosCheckMmio(std::string iomemPath, std::set<std::string> busIds)
    : iomemPath_(std::move(iomemPath)), busIds_(std::move(busIds)) {}

bool QzVbiosCheckMmio::ShouldSkipMmioCheck(const QzSmlDeviceInfo& info) const {
  // A nonzero GVM device count skips the check for every board, whatever info says.
  if (QzSmlContext::Instance().GetGvmDeviceCount() != 0) return true;
  std::unique_ptr<std::istream> in =
      platform::OpenInput(kPciDevicesRoot + "/" + std::string(info.busId) + "/sriov_totalvfs");
  // Only whether the board's sriov_totalvfs file opens matters; its content is never read.
  return in && !in->fail();
}

QzSmlReturn QzVbiosCheckMmio::CheckMmioSpace(const QzSmlDeviceInfo& info) {
  if (ShouldSkipMmioCheck(info)) return QZ_SML_SUCCESS;
  {
    // The mutex guards the lazy fill against concurrent checks. ParseIomem copies the set under
    // the same mutex.
    std::lock_guard<std::mutex> hold(busIdsMutex_);
    // The set is filled only when empty, so a set given to the constructor is kept. A context with
    // no devices leaves it empty, and the fill is tried again on the next call.
    if (busIds_.empty()) {
      const QzSmlContext& context = QzSmlContext::Instance();
      for (int i = 0; i < context.GetDeviceCount(); ++i) busIds_.insert(context.GetBusId(i));
    }
  }
  for (const auto& window : ParseIomem()) {
    // E.g. two GPUs need 2 * 0x4004800000 bytes, and one window with less free space fails the
    // whole check. Windows without GPUs are never in the map, and an unreadable map gives success.
    if (window.second.gpuSizes.size() * kSpacePerGpu > window.second.freeSpace) {
      return QZ_SML_ERROR_MMIO_SPACE_INSUFFICIENT;
    }
  }
  return QZ_SML_SUCCESS;
}

std::map<std::string, QzMmioWindow> QzVbiosCheckMmio::ParseIomem() const {
  std::map<std::string, QzMmioWindow> windows;
  std::set<std::string> busIds;
  {
    std::lock_guard<std::mutex> hold(busIdsMutex_);
    // A copy is taken so the lock is not held while the map file is read.
    busIds = busIds_;
  }
  std::unique_ptr<std::istream> in = platform::OpenInput(iomemPath_);
  // An unreadable map yields no windows.
  if (!in || in->fail()) return windows;
  std::string currentName;
  QzMmioWindow current;
  std::string line;
  while (std::getline(*in, line)) {
    // Only the first character decides the level: a line starting with a tab counts as top-level,
    // and an empty line keeps the current window open.
    const bool topLevel = !line.empty() && line[0] != ' ';
    if (topLevel) {
      // The previous window is kept only if it held at least one GPU entry.
      if (!current.gpuSizes.empty()) RecordWindow(currentName, current, &windows);
      current = QzMmioWindow{};
      currentName.clear();
    }
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    uint64_t start = 0;
    uint64_t end = 0;
    std::string name;
    // A top-level line that fails to parse has still closed the previous window, so the entries
    // after it collect into an unnamed window with 0 free space.
    if (!ParseEntry(line.substr(first), &start, &end, &name)) continue;
    // Ranges are inclusive: 1000-1fff gives 0x1000 bytes.
    const uint64_t size = end - start + 1;
    if (topLevel) {
      currentName = name;
      current.freeSpace = size;
    } else if (busIds.count(name) != 0) {
      uint64_t& gpuSize = current.gpuSizes[name];
      gpuSize = SaturatingAdd(gpuSize, size);
    } else if (name.find("PCI Bus") == std::string::npos) {
      // Each other entry subtracts its size from the window, clamped at 0 by SaturatingSub.
      current.freeSpace = SaturatingSub(current.freeSpace, size);
    }
  }
  // The last window is flushed here because no top-level line follows it to close it.
  if (!current.gpuSizes.empty()) RecordWindow(currentName, current, &windows);
  return windows;
}

}  // namespace qzsml
