// Driver events: the event requests on a recording fake of the device
// operations, and the PCI error-event files.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/qz_platform.h"
#include "devlib/maintenance/qz_firmware_test_support.h"
#include "maintenance/qz_event.h"
#include "qzsml.h"

namespace {

using qzfirmwaretest::Board;
using qzfirmwaretest::BuiltMachine;
using qzfirmwaretest::ExampleMachine;
using qzfirmwaretest::kNClassBus;
using qzfirmwaretest::kTwoDieBus;
using qzfirmwaretest::VfBoard;
using qztest::WriteFile;

using Bytes = std::vector<uint8_t>;

// Records every request with the bytes the library handed over; a scripted
// errno fails a request, `reply` writes the driver's out fields. Anything
// else a test of requests on a caller's descriptor must never do fails.
class RecordingDeviceOps : public qzsml::platform::IQzDeviceOps {
 public:
  // One request as the library issued it: the descriptor, the request code and a copy of the
  // record taken before any reply is written, so the checks see the caller's input rather than the
  // driver's output.
  struct Call {
    int fd;
    unsigned long request;
    Bytes bytes;
  };

  // Installing the fake in the constructor and clearing it in the destructor ties every library
  // call in a test to this object's lifetime.
  RecordingDeviceOps() { qzsml::platform::SetDeviceOpsForTesting(this); }
  ~RecordingDeviceOps() override { qzsml::platform::SetDeviceOpsForTesting(nullptr); }

  // Tests of requests hand the library a descriptor that is already open, so any open here fails
  // the test and reports EACCES to the library.
  int Open(const std::string& path, int) override {
    ADD_FAILURE() << "open " << path;
    errno = EACCES;
    return -1;
  }
  // The record length comes from the size bits of the request code through _IOC_SIZE, so each
  // expected Record size below also checks the size the library encodes. Scripted errnos are used
  // front first, one per request. A failing request never runs `reply`, so the record stays as the
  // library left it.
  int Ioctl(int fd, unsigned long request, void* arg) override {
    const auto* p = static_cast<const uint8_t*>(arg);
    calls.push_back({fd, request, Bytes(p, p + _IOC_SIZE(request))});
    if (!errnos.empty()) {
      errno = errnos.front();
      errnos.pop_front();
      return -1;
    }
    if (reply) reply(request, arg);
    return 0;
  }
  void* Mmap(void*, size_t, int, int, int, off_t) override {
    ADD_FAILURE() << "mmap";
    return reinterpret_cast<void*>(-1);
  }
  int Munmap(void*, size_t) override {
    ADD_FAILURE() << "munmap";
    return -1;
  }
  ssize_t Pread(int, void*, size_t, off_t) override {
    ADD_FAILURE() << "pread";
    return -1;
  }
  int Close(int) override {
    ADD_FAILURE() << "close";
    return -1;
  }

  // Every request in issue order, failing ones included.
  std::vector<Call> calls;
  // Pending failures; while empty, every request succeeds.
  std::deque<int> errnos;
  // Optional; runs only on requests that succeed, with the request code and the record the library
  // passed.
  std::function<void(unsigned long, void*)> reply;
};

// Little-endian bytes of a record: (offset, u32 value) pairs over `size` zeros.
Bytes Record(size_t size, std::initializer_list<std::pair<size_t, uint32_t>> words) {
  // Example: Record(8, {{0, 0x2a}}) gives 2a 00 00 00 00 00 00 00; a later pair overwrites an
  // earlier one where they overlap.
  Bytes b(size, 0);
  for (const auto& [offset, value] : words) {
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return b;
}

// Writes in host byte order, which matches Record only on a little-endian host.
void PutU32(void* record, size_t offset, uint32_t value) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof value);
}

// ---- requests ---------------------------------------------------------------

TEST_F(ExampleMachine, GoldenRequests) {
  RecordingDeviceOps ops;
  // Stands in for the driver filling in the new event's id; the test then checks that the library
  // copies offset 24 back into the caller's eventId.
  ops.reply = [](unsigned long request, void* record) {
    if (request == 0xC0204B05) PutU32(record, 24, 0x2a);  // the new event's id
  };
  QzSmlEventInfo event{};
  event.eventId = 77;
  event.eventType = 3;
  // eventId 77 shows that the caller's id is not sent: the recorded create record holds only the
  // type at offset 12 and 1 at offset 16.
  EXPECT_EQ(qzSmlExCreateEvent(9, &event), QZ_SML_SUCCESS);
  EXPECT_EQ(event.eventId, 0x2au);
  EXPECT_EQ(qzSmlExSetupEvents(9), QZ_SML_SUCCESS);
  QzSmlEventDataInfo data{};
  const int id = 0x2a;
  EXPECT_EQ(qzSmlExWaitEvent(9, 3, &id, &data), QZ_SML_SUCCESS);
  EXPECT_EQ(data.eventId, 0x2au);
  EXPECT_EQ(qzSmlExSubmitEventRequest(9, 0, 0x11, 0x22, -5), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExDestroyEvent(9, 0x2a), QZ_SML_SUCCESS);

  // All five requests use the caller's descriptor 9 unchanged.
  ASSERT_EQ(ops.calls.size(), 5u);
  for (const auto& call : ops.calls) EXPECT_EQ(call.fd, 9);
  EXPECT_EQ(ops.calls[0].request, 0xC0204B05ul);
  EXPECT_EQ(ops.calls[0].bytes, Record(32, {{12, 3}, {16, 1}}));
  EXPECT_EQ(ops.calls[1].request, 0xC0084B1Eul);
  EXPECT_EQ(ops.calls[1].bytes, Record(8, {{0, 8}}));
  // The wait record carries the address of the caller's data record, split into low and high
  // 32-bit words at offsets 0 and 4.
  const uint64_t address = reinterpret_cast<uintptr_t>(&data);
  EXPECT_EQ(ops.calls[2].request, 0xC0184B09ul);
  // Offset 16 holds the timeout in milliseconds, so 3 seconds become 3000.
  EXPECT_EQ(ops.calls[2].bytes, Record(24, {{0, static_cast<uint32_t>(address)},
                                            {4, static_cast<uint32_t>(address >> 32)},
                                            {8, 1},
                                            {12, 1},
                                            {16, 3000}}));
  // Device 0's layout GPU id is 1001.
  EXPECT_EQ(ops.calls[3].request, 0xC0404B1Aul);
  // The signed last argument -5 is stored as its 32-bit two's complement 0xfffffffb at offset 44;
  // offset 24 is all ones in every submit request these tests check.
  EXPECT_EQ(ops.calls[3].bytes,
            Record(64, {{0, 0x11}, {4, 0x22}, {24, 0xffffffff}, {32, 1}, {44, 0xfffffffb}, {60, 1001}}));
  EXPECT_EQ(ops.calls[4].request, 0x40084B06ul);
  EXPECT_EQ(ops.calls[4].bytes, Record(8, {{0, 0x2a}}));
}

TEST_F(ExampleMachine, EventRequestOfADeviceWithoutLayoutGpuId) {
  RecordingDeviceOps ops;
  // Numbers with no layout GPU id, including ones naming no device at all, still give a successful
  // request, with offset 60 left at zero.
  for (unsigned device : {100u, 3u, 999u, 0xffffffffu}) {
    EXPECT_EQ(qzSmlExSubmitEventRequest(4, device, 1, 2, 3), QZ_SML_SUCCESS);
    ASSERT_FALSE(ops.calls.empty());
    EXPECT_EQ(ops.calls.back().bytes, Record(64, {{0, 1}, {4, 2}, {24, 0xffffffff}, {32, 1}, {44, 3}})) << device;
  }
}

TEST_F(ExampleMachine, WaitTimeoutAndResult) {
  RecordingDeviceOps ops;
  uint32_t waitResult = 1;
  // Offset 20 of the wait record is the driver's result; a nonzero value turns a request that
  // succeeded into QZ_SML_ERROR_IOCTL.
  ops.reply = [&](unsigned long, void* record) { PutU32(record, 20, waitResult); };
  QzSmlEventDataInfo data{};
  const int id = 5;
  // The request succeeds but the event did not come.
  EXPECT_EQ(qzSmlExWaitEvent(3, 3, &id, &data), QZ_SML_ERROR_IOCTL);
  waitResult = 0;
  EXPECT_EQ(qzSmlExWaitEvent(3, 4294968, &id, &data), QZ_SML_SUCCESS);  // 4294968000 ms does not fit
  EXPECT_EQ(qzSmlExWaitEvent(3, 0, &id, &data), QZ_SML_SUCCESS);
  ASSERT_EQ(ops.calls.size(), 3u);
  auto timeout = [&](size_t i) {
    uint32_t ms = 0;
    std::memcpy(&ms, ops.calls[i].bytes.data() + 16, sizeof ms);
    return ms;
  };
  EXPECT_EQ(timeout(0), 3000u);
  // 4294968 × 1000 = 4294968000, which is above 4294967295, so the timeout saturates at 0xffffffff
  // instead of wrapping to 704.
  EXPECT_EQ(timeout(1), 0xffffffffu);
  EXPECT_EQ(timeout(2), 0u);
  // Null id or data pointers are refused before any request, as the unchanged count of 3 shows.
  EXPECT_EQ(qzSmlExWaitEvent(3, 1, nullptr, &data), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExWaitEvent(3, 1, &id, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(ops.calls.size(), 3u);
}

// One retry scenario: the errnos that fail requests in order, the expected result and the number
// of requests issued.
struct RetryCase {
  std::vector<int> errnos;
  QzSmlReturn expected;
  size_t calls;
};

class RequestRetry : public ExampleMachine, public ::testing::WithParamInterface<RetryCase> {};

// EINTR and EAGAIN repeat the request, and any other errno ends it with QZ_SML_ERROR_IOCTL.
// Example: with {EINTR, ENOTTY} the first failure is retried and the second stops after 2 calls.
TEST_P(RequestRetry, InterruptedAndBusyRequestsAreRepeated) {
  RecordingDeviceOps ops;
  ops.errnos.assign(GetParam().errnos.begin(), GetParam().errnos.end());
  QzSmlEventInfo event{};
  EXPECT_EQ(qzSmlExCreateEvent(3, &event), GetParam().expected);
  EXPECT_EQ(ops.calls.size(), GetParam().calls);
}

// {EAGAIN, EINTR, EAGAIN} takes three failures and then a fourth request that succeeds.
INSTANTIATE_TEST_SUITE_P(Errnos, RequestRetry,
                         ::testing::Values(RetryCase{{EINTR, EINTR}, QZ_SML_SUCCESS, 3},
                                           RetryCase{{EAGAIN, EINTR, EAGAIN}, QZ_SML_SUCCESS, 4},
                                           RetryCase{{EBADF}, QZ_SML_ERROR_IOCTL, 1},
                                           RetryCase{{EINTR, ENOTTY}, QZ_SML_ERROR_IOCTL, 2}));

// Four scripted EINVAL fail the four requests once each; EINVAL is not retried, so the count stays
// at 4.
TEST_F(ExampleMachine, FailedRequestsGive12AndWriteNothingBack) {
  RecordingDeviceOps ops;
  QzSmlEventInfo event{};
  event.eventId = 77;
  ops.errnos = {EINVAL, EINVAL, EINVAL, EINVAL};
  EXPECT_EQ(qzSmlExCreateEvent(3, &event), QZ_SML_ERROR_IOCTL);
  // A failed create leaves the caller's eventId as it was, because no reply ran.
  EXPECT_EQ(event.eventId, 77u);
  EXPECT_EQ(qzSmlExSetupEvents(3), QZ_SML_ERROR_IOCTL);
  EXPECT_EQ(qzSmlExSubmitEventRequest(3, 0, 0, 0, 0), QZ_SML_ERROR_IOCTL);
  EXPECT_EQ(qzSmlExDestroyEvent(3, 1), QZ_SML_ERROR_IOCTL);
  // A null event is refused before any request, so it adds no call.
  EXPECT_EQ(qzSmlExCreateEvent(3, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(ops.calls.size(), 4u);
}

// ---- PCI error events -------------------------------------------------------

std::vector<std::string> Words(const QzSmlPciEventInfo* events, unsigned n) {
  // Flattens each event to "value1|value2|word|detail" so a whole list compares in one
  // expectation.
  std::vector<std::string> out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(std::to_string(events[i].value1) + "|" + std::to_string(events[i].value2) + "|" + events[i].word +
                  "|" + events[i].detail);
  }
  return out;
}

TEST_F(ExampleMachine, EventsOfAFile) {
  QzSmlPciEventInfo events[4];
  unsigned count = 4;
  // Type 1 of device 0 reads the example machine's file of two events; count goes in as the room
  // and comes back as the number written.
  ASSERT_EQ(qzSmlExGetPciEvents(0, 1, events, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(Words(events, count),
            (std::vector<std::string>{"0|3|BadTLP|receiver error at 2024-05-01 10:00:00",
                                      "0|3|Timeout|completion timeout at 2024-05-01 10:02:11"}));
  count = 4;
  EXPECT_EQ(qzSmlExGetPciEvents(0, 0, events, &count), QZ_SML_SUCCESS);  // header only
  EXPECT_EQ(count, 0u);
}

TEST_F(ExampleMachine, MoreEventsThanRoom) {
  // Five well-formed lines and one whose first word is not a number, after a header line that is
  // never parsed as an event.
  WriteFile(DieDir(kTwoDieBus) + "pci_aer_ce",
            "header\n1 1 a one\n2 2 b two\nthree parts only\n3 3 c three\n4 4 d four\n5 5 e five\n");
  QzSmlPciEventInfo events[4];
  // The 0x55 fill makes any write past the caller's room visible in events[3].
  std::memset(events, 0x55, sizeof events);
  unsigned count = 3;
  // With room for 3 of 5 events, the call fills the first three, sets count to the total of 5 and
  // reports INSUFFICIENT_SIZE.
  EXPECT_EQ(qzSmlExGetPciEvents(0, 1, events, &count), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(Words(events, 3), (std::vector<std::string>{"1|1|a|one", "2|2|b|two", "3|3|c|three"}));
  EXPECT_EQ(events[3].value1, 0x55555555);  // nothing past the caller's room
  // The line without a rest takes no room.
  count = 5;
  std::vector<QzSmlPciEventInfo> room(5);
  EXPECT_EQ(qzSmlExGetPciEvents(0, 1, room.data(), &count), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 5u);
}

// One line after a header: whether it yields an event and, if so, its flattened form.
struct LineCase {
  const char* line;
  bool taken;
  const char* record;
};

class EventLine : public ExampleMachine, public ::testing::WithParamInterface<LineCase> {};

// A line is read as two signed 32-bit numbers and a word, split by spaces or tabs, then a rest
// kept verbatim from its first non-blank character, inner tabs and trailing blanks included.
TEST_P(EventLine, TwoNumbersAWordAndARest) {
  WriteFile(DieDir(kTwoDieBus) + "pci_dbe", std::string("header\n") + GetParam().line + "\n");
  QzSmlPciEventInfo event{};
  unsigned count = 1;
  EXPECT_EQ(qzSmlExGetPciEvents(0, 3, &event, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(count, GetParam().taken ? 1u : 0u);
  if (GetParam().taken) {
    EXPECT_EQ(Words(&event, 1)[0], GetParam().record);
  }
}

// Lines are skipped when they have no rest (even with trailing blanks), hold a non-number, hold
// 2147483648 (one past the int32 maximum) or are empty. A 26-letter word is cut to its first 19
// letters.
INSTANTIATE_TEST_SUITE_P(
    Lines, EventLine,
    ::testing::Values(LineCase{"7 -8 word  rest of\tit ", true, "7|-8|word|rest of\tit "},
                      LineCase{"\t1\t2\tw\tr", true, "1|2|w|r"},
                      LineCase{"1 2 word", false, ""}, LineCase{"1 2 word   ", false, ""},
                      LineCase{"1 x word rest", false, ""}, LineCase{"1 2147483648 w r", false, ""},
                      LineCase{"", false, ""},
                      LineCase{"1 2 abcdefghijklmnopqrstuvwxyz r", true, "1|2|abcdefghijklmnopqrs|r"}));

TEST_F(ExampleMachine, LongRestIsCutTo63Characters) {
  WriteFile(DieDir(kTwoDieBus) + "pci_dbe", "header\n1 2 w " + std::string(100, 'r') + "\n");
  QzSmlPciEventInfo event{};
  unsigned count = 1;
  ASSERT_EQ(qzSmlExGetPciEvents(0, 3, &event, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(std::string(event.detail), std::string(63, 'r'));
}

TEST_F(ExampleMachine, EmptyOrMissingEventFile) {
  QzSmlPciEventInfo event{};
  unsigned count = 1;
  // An empty file, without even a header, counts as no events rather than an error.
  WriteFile(DieDir(kTwoDieBus) + "pci_dbe", "");
  EXPECT_EQ(qzSmlExGetPciEvents(0, 3, &event, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 0u);
  std::remove((DieDir(kTwoDieBus) + "pci_dbe").c_str());
  count = 1;
  // A missing file gives QZ_SML_ERROR_SYSFS and leaves count as the caller set it.
  EXPECT_EQ(qzSmlExGetPciEvents(0, 3, &event, &count), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(qzSmlExGetPciEvents(0, 3, nullptr, &count), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetPciEvents(0, 3, &event, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  // Device 3 is the unusable board of the example machine.
  EXPECT_EQ(qzSmlExGetPciEvents(3, 3, &event, &count), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
}

TEST_F(BuiltMachine, TypeGuards) {
  // The test uses these as device 0 (family 2), device 1 (family 1) and device 2 (virtual
  // function), in the order they were added.
  sim_.AddBoard(Board("0000:03:00.0", 2));
  sim_.AddBoard(Board("0000:04:00.0", 1));
  sim_.AddBoard(VfBoard("0000:05:00.0"));
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  QzSmlPciEventInfo events[2];
  auto call = [&](int device, unsigned type) {
    unsigned count = 2;
    return qzSmlExGetPciEvents(device, type, events, &count);
  };
  EXPECT_EQ(call(0, 2), QZ_SML_SUCCESS);
  EXPECT_EQ(call(1, 2), QZ_SML_ERROR_NOT_SUPPORTED);  // synchronous flood: family 2 only
  // Type 5 is out of range for the physical boards, yet the virtual function reports NOT_SUPPORTED
  // for it, so its function check comes before the range check; it accepts type 4 only.
  EXPECT_EQ(call(0, 5), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(call(1, 5), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(call(2, 5), QZ_SML_ERROR_NOT_SUPPORTED);
  for (unsigned type : {0u, 1u, 2u, 3u}) EXPECT_EQ(call(2, type), QZ_SML_ERROR_NOT_SUPPORTED) << type;
  EXPECT_EQ(call(2, 4), QZ_SML_SUCCESS);
}

// ---- MMIO invalid -----------------------------------------------------------

struct MmioCase {
  // One mmio-invalid file: the result shared by the info and count calls, the values those calls
  // should give, and then the result and event count of the type 4 event list.
  const char* file;
  QzSmlReturn infoResult;
  uint32_t count;
  uint32_t flag;
  const char* time;
  QzSmlReturn eventsResult;
  unsigned events;
};

class MmioInvalid : public ExampleMachine, public ::testing::WithParamInterface<MmioCase> {};

TEST_P(MmioInvalid, CountFlagAndTime) {
  const MmioCase& c = GetParam();
  // A header line followed by one data line of count, flag and time words.
  WriteFile(DieDir(kNClassBus) + "pci_mmio_inv", c.file);
  QzSmlMmioInvalidInfo info;
  // The 0x55 fill makes any field left unwritten visible.
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(qzSmlExGetMmioInvalidInfo(2, &info), c.infoResult);
  unsigned count = 99;
  EXPECT_EQ(qzSmlExGetMmioInvalidCount(2, &count), c.infoResult);
  if (c.infoResult == QZ_SML_SUCCESS) {
    EXPECT_EQ(info.count, c.count);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(info.flag, c.flag);
    EXPECT_STREQ(info.time, c.time);
  }
  QzSmlPciEventInfo event{};
  unsigned n = 1;
  EXPECT_EQ(qzSmlExGetPciEvents(2, 4, &event, &n), c.eventsResult);
  if (c.eventsResult == QZ_SML_SUCCESS) {
    EXPECT_EQ(n, c.events);
    if (n == 1) {
      // A nonzero flag gives exactly one event, with the flag as value2, the time word as word and
      // "disconnect" as detail.
      EXPECT_EQ(Words(&event, 1)[0], std::string("0|") + std::to_string(c.flag) + "|12:00:00|disconnect");
    }
  }
}

// A time of "-" gives an empty time; any other time word gets " UTC" appended, and words after it
// are ignored. A flag of 0 lists no event. A negative count, or no data line, fails both calls.
INSTANTIATE_TEST_SUITE_P(
    Files, MmioInvalid,
    ::testing::Values(MmioCase{"count flag time\n1 0 -\n", QZ_SML_SUCCESS, 1, 0, "", QZ_SML_SUCCESS, 0},
                      MmioCase{"count flag time\n3 1 12:00:00\n", QZ_SML_SUCCESS, 3, 1, "12:00:00 UTC", QZ_SML_SUCCESS,
                               1},
                      MmioCase{"count flag time\n3 2 12:00:00 more\n", QZ_SML_SUCCESS, 3, 2, "12:00:00 UTC",
                               QZ_SML_SUCCESS, 1},
                      // Without a time word only the event list can do: a flag of 0 needs none.
                      MmioCase{"h\n1 0\n", QZ_SML_ERROR_SYSFS, 0, 0, "", QZ_SML_SUCCESS, 0},
                      MmioCase{"h\n1 1\n", QZ_SML_ERROR_SYSFS, 0, 0, "", QZ_SML_ERROR_SYSFS, 0},
                      MmioCase{"h\n-1 0 t\n", QZ_SML_ERROR_SYSFS, 0, 0, "", QZ_SML_ERROR_SYSFS, 0},
                      MmioCase{"only a header\n", QZ_SML_ERROR_SYSFS, 0, 0, "", QZ_SML_ERROR_SYSFS, 0}));

TEST_F(ExampleMachine, MmioInvalidTimeIsCutTo39Characters) {
  // A 50-character time word is cut to 39 characters in the info record and to 19 as the event's
  // word.
  WriteFile(DieDir(kNClassBus) + "pci_mmio_inv", "h\n1 1 " + std::string(50, 't') + "\n");
  QzSmlMmioInvalidInfo info{};
  ASSERT_EQ(qzSmlExGetMmioInvalidInfo(2, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(std::string(info.time), std::string(39, 't'));
  QzSmlPciEventInfo event{};
  unsigned n = 0;
  // A room of 0 is too small for the one event, and count comes back as 1.
  EXPECT_EQ(qzSmlExGetPciEvents(2, 4, &event, &n), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(n, 1u);
  n = 1;
  ASSERT_EQ(qzSmlExGetPciEvents(2, 4, &event, &n), QZ_SML_SUCCESS);
  EXPECT_EQ(std::string(event.word), std::string(19, 't'));
}

TEST_F(BuiltMachine, VirtualFunctionReadsItsMmioInvalidState) {
  sim_.AddBoard(VfBoard("0000:05:00.0"));
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  // Starting from 99 shows that the call writes the count, which is 0 for this virtual function.
  unsigned count = 99;
  EXPECT_EQ(qzSmlExGetMmioInvalidCount(0, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 0u);
  QzSmlMmioInvalidInfo info{};
  EXPECT_EQ(qzSmlExGetMmioInvalidInfo(0, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExGetMmioInvalidInfo(0, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  // The built machine has only device 0.
  EXPECT_EQ(qzSmlExGetMmioInvalidCount(1, &count), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
}

}  // namespace
