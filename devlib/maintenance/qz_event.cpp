/*
 * Reads PCI error-event records from attribute files in a device's die-0 folder, and wraps the
 * driver's event requests on a descriptor the caller has already opened. The table-driven event
 * files share one line parser built from NextWord and ParseWord. The "pci_mmio_inv" file takes its
 * own path through ReadMmioInvalidLine, whose count, flag and time word feed the three MMIO
 * methods. Each request method zeroes a request record, fills it and passes it through Request,
 * which turns a negative result of IoctlRetry into QZ_SML_ERROR_IOCTL. QzEvent has no fields, so
 * nothing is kept between calls.
 */
#include "maintenance/qz_event.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <type_traits>
#include <string>
#include <vector>

#include "core/qz_context.h"
#include "core/qz_driver_ioctl.h"
#include "core/qz_platform.h"
#include "core/qz_service_tables.h"
#include "core/qz_sysfs_value.h"

namespace qzsml {

namespace {

// The event type whose record comes from "pci_mmio_inv" instead of a table file; GetPciEvents
// branches on it before any table file is read.
constexpr unsigned kMmioInvalidType = 4;
// The chip family that table entries marked family2Only require.
constexpr int kSyncFloodFamily = 2;
constexpr char kMmioInvalidFile[] = "pci_mmio_inv";
constexpr char kUtcSuffix[] = " UTC";
constexpr char kDisconnect[] = "disconnect";
constexpr char kBlanks[] = " \t";

// Copies `text` into a fixed field, cut to its size - 1 and terminated.
template <size_t N>
void CopyField(const std::string& text, char (&field)[N]) {
  // Cutting at N - 1 leaves room for the terminator; e.g. a 20-character text in a char[16] keeps
  // 15 characters plus '\0'. An empty text gives an empty field.
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The next blank-separated word of `line` from `*pos`; "" when none.
std::string NextWord(const std::string& line, size_t* pos) {
  // A line holding only blanks moves *pos to the end, so every later call also returns "".
  const size_t start = line.find_first_not_of(kBlanks, *pos);
  if (start == std::string::npos) {
    *pos = line.size();
    return std::string();
  }
  // find_first_of gives npos for a word that runs to the end of the line; min clamps it so that
  // both substr and *pos stay in range.
  const size_t end = std::min(line.find_first_of(kBlanks, start), line.size());
  *pos = end;
  return line.substr(start, end - start);
}

// A whole word as a decimal number of type T.
template <class T>
bool ParseWord(const std::string& word, T* out) {
  // An empty word fails at once, and an unsigned target rejects a leading minus outright.
  if (word.empty() || (std::is_unsigned_v<T> && word[0] == '-')) return false;
  const char* end = word.data() + word.size();
  auto [ptr, ec] = std::from_chars(word.data(), end, *out, 10);
  // The whole word must be consumed, so "12abc" fails; a value outside T's range fails through the
  // error code.
  return ec == std::errc() && ptr == end;
}

// The data line of "pci_mmio_inv": count, flag and the time word (empty
// when the line has none). 4 when the file does not yield two lines or the
// numbers do not read.
struct MmioInvalidLine {
  uint32_t count = 0;
  uint32_t flag = 0;
  // Empty when the data line ends after the flag. The count and info readers reject that case,
  // while GetPciEvents accepts it when the flag is 0.
  std::string time;
};

QzSmlReturn ReadMmioInvalidLine(const IQzDevice& device, MmioInvalidLine* out) {
  std::string content;
  // Always reads die 0's folder.
  if (!platform::ReadAttribute(device.GetDieDir(0) + kMmioInvalidFile, &content)) return QZ_SML_ERROR_SYSFS;
  std::istringstream in(content);
  std::string line;
  // The first line is a header and is discarded; the second is the data line. A file with fewer
  // than two lines is a sysfs error.
  if (!std::getline(in, line) || !std::getline(in, line)) return QZ_SML_ERROR_SYSFS;
  size_t pos = 0;
  if (!ParseWord(NextWord(line, &pos), &out->count) || !ParseWord(NextWord(line, &pos), &out->flag)) {
    return QZ_SML_ERROR_SYSFS;
  }
  // Only the third word is kept; anything after it on the line is ignored.
  out->time = NextWord(line, &pos);
  return QZ_SML_SUCCESS;
}

// One event line: two decimal numbers, a word and a non-empty rest.
bool ParseEventLine(const std::string& line, QzSmlPciEventInfo* out) {
  size_t pos = 0;
  int32_t first = 0;
  int32_t second = 0;
  if (!ParseWord(NextWord(line, &pos), &first) || !ParseWord(NextWord(line, &pos), &second)) return false;
  const std::string word = NextWord(line, &pos);
  // The detail is the rest of the line from its first non-blank character, so it may hold blanks;
  // e.g. "3 7 ERR link down" gives value1 3, value2 7, word "ERR" and detail "link down".
  const size_t rest = line.find_first_not_of(kBlanks, pos);
  if (word.empty() || rest == std::string::npos) return false;
  *out = QzSmlPciEventInfo{};
  out->value1 = first;
  out->value2 = second;
  CopyField(word, out->word);
  CopyField(line.substr(rest), out->detail);
  return true;
}

// Issues a request and turns its failure into 12.
template <class Record>
QzSmlReturn Request(int fd, unsigned long request, Record* record) {
  // Any negative result becomes QZ_SML_ERROR_IOCTL; errno is not passed on.
  return QzEvent::IoctlRetry(fd, request, record) < 0 ? QZ_SML_ERROR_IOCTL : QZ_SML_SUCCESS;
}

}  // namespace

int QzEvent::IoctlRetry(int fd, unsigned long request, void* record) {
  for (;;) {
    // Retries only when the call returned -1 with EINTR or EAGAIN; success and every other error
    // return at once. There is no cap on the number of retries.
    const int rc = platform::DeviceOps().Ioctl(fd, request, record);
    if (rc != -1 || (errno != EINTR && errno != EAGAIN)) return rc;
  }
}

QzSmlReturn QzEvent::GetMmioInvalidCount(IQzDevice* device, unsigned* count) {
  MmioInvalidLine line;
  if (QzSmlReturn rc = ReadMmioInvalidLine(*device, &line)) return rc;
  // A data line without a time word is rejected even though the count itself parsed.
  if (line.time.empty()) return QZ_SML_ERROR_SYSFS;
  *count = line.count;
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzEvent::GetMmioInvalidInfo(IQzDevice* device, QzSmlMmioInvalidInfo* out) {
  MmioInvalidLine line;
  if (QzSmlReturn rc = ReadMmioInvalidLine(*device, &line)) return rc;
  if (line.time.empty()) return QZ_SML_ERROR_SYSFS;
  *out = QzSmlMmioInvalidInfo{};
  out->count = line.count;
  out->flag = line.flag;
  // The time is filled only for a nonzero flag; otherwise the zeroed record leaves it empty. "
  // UTC" is appended before the cut, so a long time word may lose the suffix.
  if (line.flag != 0) CopyField(line.time + kUtcSuffix, out->time);
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzEvent::GetPciEvents(IQzDevice* device, unsigned type, QzSmlPciEventInfo* events, unsigned* count) {
  const auto entry = kPciEventFiles.find(type);
  const bool known = entry != kPciEventFiles.end();
  // The checks run in this order: family, then virtual function, then unknown type. A virtual
  // function asking for an unknown type therefore gets NOT_SUPPORTED, not INVALID_ARGUMENT.
  if (known && entry->second.family2Only && device->GetChipFamily() != kSyncFloodFamily) {
    return QZ_SML_ERROR_NOT_SUPPORTED;
  }
  if (device->IsVirtualFunction() && !(known && entry->second.virtualFunctions)) return QZ_SML_ERROR_NOT_SUPPORTED;
  if (!known) return QZ_SML_ERROR_INVALID_ARGUMENT;
  // The capacity is taken before *count is overwritten as an output.
  const unsigned capacity = *count;

  if (type == kMmioInvalidType) {
    // With no room, reports that one record is needed, without reading the file.
    if (capacity == 0) {
      *count = 1;
      return QZ_SML_ERROR_INSUFFICIENT_SIZE;
    }
    MmioInvalidLine line;
    if (QzSmlReturn rc = ReadMmioInvalidLine(*device, &line)) return rc;
    // A zero flag means no event: success with count 0, whether or not a time word is present.
    if (line.flag == 0) {
      *count = 0;
      return QZ_SML_SUCCESS;
    }
    if (line.time.empty()) return QZ_SML_ERROR_SYSFS;
    events[0] = QzSmlPciEventInfo{};
    // value2 takes the flag and value1 stays 0; word gets the raw time without " UTC", and detail
    // gets the fixed text "disconnect".
    events[0].value2 = static_cast<int32_t>(line.flag);
    CopyField(line.time, events[0].word);
    CopyField(kDisconnect, events[0].detail);
    *count = 1;
    return QZ_SML_SUCCESS;
  }

  std::string content;
  if (!platform::ReadAttribute(device->GetDieDir(0) + entry->second.file, &content)) return QZ_SML_ERROR_SYSFS;
  std::istringstream in(content);
  std::string line;
  // The header line is dropped unchecked; an empty file gives zero events and success.
  std::getline(in, line);  // the header
  unsigned taken = 0;
  bool overflow = false;
  while (std::getline(in, line)) {
    // Once the array is full, the remaining lines are still counted, so *count reports the total
    // needed. Lines within capacity that do not parse are dropped, but lines past it are counted
    // unparsed. E.g. capacity 2 with lines good, bad, good, good fills two events, then counts the
    // fourth line: *count 3 and INSUFFICIENT_SIZE.
    if (taken >= capacity) {
      ++taken;
      overflow = true;
      continue;
    }
    QzSmlPciEventInfo event;
    if (ParseEventLine(line, &event)) events[taken++] = event;
  }
  *count = taken;
  return overflow ? QZ_SML_ERROR_INSUFFICIENT_SIZE : QZ_SML_SUCCESS;
}

QzSmlReturn QzEvent::CreateEvent(int fd, QzSmlEventInfo* event) {
  QzEventCreateRequest request{};
  request.eventType = event->eventType;
  // autoReset is always requested.
  request.autoReset = 1;
  if (QzSmlReturn rc = Request(fd, kQzcdIoctlCreateEvent, &request)) return rc;
  // The id is written back only when the request succeeded.
  event->eventId = request.eventId;
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzEvent::SetupEvents(int fd) {
  QzEventSetupRequest request{};
  // The setup request always carries the value 8.
  request.value = 8;
  return Request(fd, kQzcdIoctlSetupEvents, &request);
}

QzSmlReturn QzEvent::WaitEvent(int fd, unsigned timeoutSeconds, const int* eventId, QzSmlEventDataInfo* data) {
  // The id goes into the caller's data record, which the driver receives by address through
  // eventData, so data must stay valid for the whole wait.
  data->eventId = static_cast<uint32_t>(*eventId);
  QzEventWaitRequest request{};
  request.eventData = reinterpret_cast<uintptr_t>(data);
  request.eventCount = 1;
  request.waitAll = 1;
  // Converts seconds to milliseconds in 64 bits, then clamps; e.g. 5,000,000 seconds gives 5e9 ms,
  // clamped to UINT32_MAX.
  request.timeoutMs = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{timeoutSeconds} * 1000, UINT32_MAX));
  if (QzSmlReturn rc = Request(fd, kQzcdIoctlWaitEvent, &request)) return rc;
  // A request that completed with a nonzero waitResult is reported as QZ_SML_ERROR_IOCTL too.
  return request.waitResult == 0 ? QZ_SML_SUCCESS : QZ_SML_ERROR_IOCTL;
}

QzSmlReturn QzEvent::SubmitEventRequest(int fd, unsigned device, unsigned a, unsigned b, int c) {
  const QzSmlContext& context = QzSmlContext::Instance();
  QzEventSubmitRequest request{};
  request.valueA = a;
  request.valueB = b;
  request.allOnes = 0xffffffffu;
  request.one = 1;
  request.valueC = c;
  // An index above INT32_MAX cannot become an int and gets GPU id 0; other indexes go through the
  // context singleton from bus id to GPU id.
  request.gpuId = device > INT32_MAX ? 0 : context.GetGpuIdByBusId(context.GetBusId(static_cast<int>(device)));
  return Request(fd, kQzcdIoctlSubmitEvent, &request);
}

QzSmlReturn QzEvent::DestroyEvent(int fd, unsigned eventId) {
  QzEventDestroyRequest request{};
  request.eventId = eventId;
  return Request(fd, kQzcdIoctlDestroyEvent, &request);
}

}  // namespace qzsml
