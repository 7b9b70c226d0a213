// CXL mailbox service: members and service operations on an ISA 15.0 board.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/qz_context.h"
#include "core/qz_service_manager.h"
#include "maintenance/qz_cxl.h"
#include "qz_memory_test_support.h"
#include "qzsml.h"

namespace {

using qztest::DoeReplies;
using qztest::DoeResponse;
using qztest::WriteFile;

const std::string kBus = "0000:20:00.0";  // the ISA 15.0 board
const std::string kDie = "/sys/bus/pci/devices/0000:20:00.0/smi/";
// Log lines for mailbox register traffic start with one of these two prefixes: the sysfs path
// without its leading slash, then a tab. The register offset, and for writes the value, follow the
// tab.
const std::string kWrites = "sys/bus/pci/devices/0000:20:00.0/smi/writeqzmesmbus\t";
const std::string kReads = "sys/bus/pci/devices/0000:20:00.0/smi/readqzmesmbus\t";

// A clock that moves only when the mailbox sleeps; `onNow` sees every read.
class FakeClock : public qzsml::IQzCxlClock {
 public:
  // Counts every read and lets `onNow` react before the time is returned. Tests use this to swap
  // the mailbox reply partway through an operation, keyed on the call number or on the current
  // time.
  std::chrono::steady_clock::time_point Now() override {
    ++nowCalls;
    if (onNow) onNow(nowCalls, now);
    return now;
  }
  // Ignores the requested duration and always advances by `step`. A wait loop therefore reaches
  // its time-out after a fixed number of sleeps, independent of how long it asks to sleep.
  void SleepFor(std::chrono::microseconds) override {
    ++sleeps;
    now += step;
  }
  // Starts at the clock's epoch, so tests compare against `time_point{}` plus an offset.
  std::chrono::steady_clock::time_point now{};
  std::chrono::milliseconds step{100};
  int nowCalls = 0;
  int sleeps = 0;
  std::function<void(int, std::chrono::steady_clock::time_point)> onNow;
};

class Cxl : public memtest::MemoryVariantsTest {
 protected:
  // The fake clock is installed before any test step runs. The log is cleared so that traffic from
  // the base setup never appears in a test's expected lines.
  void SetUp() override {
    memtest::MemoryVariantsTest::SetUp();
    qzsml::SetCxlClockForTesting(&clock_);
    log_->Clear();
  }
  // Removes the clock pointer before `clock_` is destroyed together with the fixture.
  void TearDown() override { qzsml::SetCxlClockForTesting(nullptr); }
  // Scripts the reply the fake read bridge gives for the next exchange. The default status has
  // only bit 31 set, the value every accepted exchange in these tests uses.
  void Respond(const std::vector<uint8_t>& response, uint32_t status = 0x80000000u) {
    WriteFile(At(kDie + "readqzmesmbus.replies"), DoeReplies(response, status));
  }
  // Keeps only register writes, with the prefix removed, so an entry reads as offset then value,
  // e.g. "0x14 0x1b00"; reads are dropped.
  std::vector<std::string> MailboxWrites() const {
    std::vector<std::string> writes;
    for (const std::string& line : log_->Lines()) {
      if (line.rfind(kWrites, 0) == 0) writes.push_back(line.substr(kWrites.size()));
    }
    return writes;
  }
  // Reaches the service and device objects directly, for operations called here without a qzSmlEx
  // entry point.
  std::shared_ptr<qzsml::QzCxl> Service() const { return qzsml::QzServiceManager::Instance().GetCxl(); }
  std::shared_ptr<qzsml::IQzDevice> Device() const {
    return qzsml::QzSmlContext::Instance().GetDevice(memtest::kIsa150Device);
  }
  FakeClock clock_;
};

TEST_F(Cxl, IdentityRequestAndRecord) {
  char status[QZ_SML_CXL_STATUS_SIZE] = "";
  QzSmlCxlDeviceInfo info{};
  ASSERT_EQ(qzSmlExGetCxlDeviceIdentity(memtest::kIsa150Device, status, &info), QZ_SML_SUCCESS);
  EXPECT_STREQ(status, "Success");
  EXPECT_EQ(info.deviceIndex, 1u);
  EXPECT_STREQ(info.id0, "1e98");
  EXPECT_STREQ(info.id1, "02");
  EXPECT_STREQ(info.id2, "1b00");
  EXPECT_STREQ(info.id3, "0810");
  EXPECT_STREQ(info.text, "QZC CXL DEV");
  EXPECT_STREQ(info.serial, "04-03-02-01-08-07-06-05");
  EXPECT_STREQ(info.vendor, "QZC");
  // One exchange, checked in exact order: a status read, four setup writes, a status read again,
  // then twelve dword reads from 0x2000 to 0x202c. Those twelve reads cover the 48-byte reply
  // scripted for this test.
  std::vector<std::string> expected = {kReads + "0x10",         kWrites + "0x14 0x1b00",     kWrites + "0x18 0x3",
                                       kWrites + "0x1c 0x100",  kWrites + "0x2408008c 0x101", kReads + "0x10"};
  for (const char* at : {"0x2000", "0x2004", "0x2008", "0x200c", "0x2010", "0x2014", "0x2018", "0x201c", "0x2020",
                         "0x2024", "0x2028", "0x202c"}) {
    expected.push_back(kReads + at);
  }
  EXPECT_EQ(log_->Lines(), expected);
}

TEST_F(Cxl, TimeOutResetsTheMailbox) {
  Respond(DoeResponse(0, 1, 48), 0x00000001);  // never ready, never an error
  // When the time is up, the reset finds bit 31 set and clears it.
  clock_.onNow = [&](int, std::chrono::steady_clock::time_point now) {
    if (now > std::chrono::steady_clock::time_point{} + std::chrono::seconds(1)) {
      Respond(DoeResponse(0, 1, 48), 0x80000001);
    }
  };
  char status[QZ_SML_CXL_STATUS_SIZE] = "";
  QzSmlCxlDeviceInfo info{};
  // A failed call must leave the caller's record untouched, so a sentinel index is planted here
  // and checked afterwards.
  info.deviceIndex = 42;
  EXPECT_EQ(qzSmlExGetCxlDeviceIdentity(memtest::kIsa150Device, status, &info), QZ_SML_ERROR_UNEXPECTED);
  EXPECT_STREQ(status, "Cxl wait ready timeout");
  EXPECT_EQ(info.deviceIndex, 42u);
  EXPECT_EQ(clock_.sleeps, 11);  // 10 µs sleeps, each 100 ms on this clock: past 1 s after the eleventh
  EXPECT_EQ(MailboxWrites().back(), "0x10 0x1");
}

// Each row spoils one part of an otherwise accepted reply: the status register, the sub-opcode,
// byte 1 of the header, or byte 11. Each must fail with its own text.
TEST_F(Cxl, FailuresOfTheTransfer) {
  struct Row {
    const char* what;
    std::vector<uint8_t> response;
    uint32_t status;
    const char* text;
  };
  std::vector<uint8_t> otherSub = DoeResponse(0, 2, 48);
  std::vector<uint8_t> otherVendor = DoeResponse(0, 1, 48);
  otherVendor[1] = 0x1c;
  std::vector<uint8_t> failed = DoeResponse(0, 1, 48);
  failed[11] = 3;
  const Row rows[] = {
      {"error bit", DoeResponse(0, 1, 48), 0x4, "Cxl internal error"},
      {"other sub-opcode", otherSub, 0x80000000u, "Cxl wait check header failed"},
      {"other vendor", otherVendor, 0x80000000u, "Cxl wait check header failed"},
      {"response status", failed, 0x80000000u, "Cxl resp status failed"},
  };
  for (const Row& r : rows) {
    Respond(r.response, r.status);
    // Clearing after `Respond` leaves the log holding only the last row's exchange. The count
    // after the loop relies on this.
    log_->Clear();
    char status[QZ_SML_CXL_STATUS_SIZE] = "";
    QzSmlCxlDeviceInfo info{};
    EXPECT_EQ(qzSmlExGetCxlDeviceIdentity(memtest::kIsa150Device, status, &info), QZ_SML_ERROR_UNEXPECTED) << r.what;
    EXPECT_STREQ(status, r.text) << r.what;
    // A rejected reply must not fill any field of the record.
    EXPECT_EQ(info.vendor[0], '\0') << r.what;
  }
  EXPECT_EQ(MailboxWrites().size(), 4u);  // no reset after a completed exchange
}

TEST_F(Cxl, FailureTextStaysForLaterOperations) {
  Respond(DoeResponse(0, 2, 48));
  char status[QZ_SML_CXL_STATUS_SIZE] = "";
  QzSmlCxlDeviceInfo info{};
  ASSERT_EQ(qzSmlExGetCxlDeviceIdentity(memtest::kIsa150Device, status, &info), QZ_SML_ERROR_UNEXPECTED);
  std::vector<uint8_t> config = DoeResponse(4, 0, 16);
  // Bytes 12–15 are read as two little-endian 16-bit values: 0x34,0x12 give 0x1234, and 0xff,0xff
  // give 0xffff, not -1.
  config[12] = 0x34;
  config[13] = 0x12;
  config[14] = 0xff;
  config[15] = 0xff;
  Respond(config);
  // The status buffer is emptied first. The failure text seen after a successful call must
  // therefore come from the service, carried over from the earlier failed exchange.
  std::strcpy(status, "");
  int out[2] = {};
  ASSERT_EQ(qzSmlExGetCxlConfig(memtest::kIsa150Device, status, out), QZ_SML_SUCCESS);
  EXPECT_STREQ(status, "Cxl wait check header failed");
  EXPECT_EQ(out[0], 0x1234);
  EXPECT_EQ(out[1], 0xffff);
  int again[2] = {};
  char status2[QZ_SML_CXL_STATUS_SIZE] = "";
  // The read variant reports the same two values and the same carried-over text.
  EXPECT_EQ(qzSmlExReadCxlConfig(memtest::kIsa150Device, status2, again), QZ_SML_SUCCESS);
  EXPECT_STREQ(status2, status);
  EXPECT_EQ(std::vector<int>(again, again + 2), std::vector<int>(out, out + 2));
}

TEST_F(Cxl, DeviceInfoAddsTheLinkMode) {
  std::vector<uint8_t> link = DoeResponse(1, 0, 16);
  link[12] = 2;  // "CXL1.1 Legacy"
  link[13] = 9;
  link[14] = 3;
  // The second exchange finds the link-mode response in the mailbox.
  clock_.onNow = [&](int call, std::chrono::steady_clock::time_point) {
    if (call == 2) Respond(link);
  };
  char status[QZ_SML_CXL_STATUS_SIZE] = "";
  QzSmlCxlDeviceInfo info{};
  ASSERT_EQ(qzSmlExGetCxlDeviceInfo(memtest::kIsa150Device, status, &info), QZ_SML_SUCCESS);
  EXPECT_STREQ(info.text, "QZC CXL DEV");
  // The full mode name is cut short to fit `linkMode.mode`.
  EXPECT_STREQ(info.linkMode.mode, "CXL1.1 Leg");
  EXPECT_EQ(info.linkMode.value, 9u);
  EXPECT_EQ(info.linkMode.width, 4);
  const std::vector<std::string> writes = MailboxWrites();
  // Two exchanges of four writes each. Entry 6 is the opcode write of the second exchange.
  ASSERT_EQ(writes.size(), 8u);
  EXPECT_EQ(writes[6], "0x1c 0x1");  // opcode 1, sub-opcode 0
}

TEST_F(Cxl, LinkModeNamesAndWidths) {
  struct Row {
    uint8_t mode;
    uint8_t width;
    const char* name;
    int32_t lanes;
  };
  // Width bytes map to lanes here as 1→1, 5→16, 0→INT_MIN and 33→1 (byte 3 gave 4 in the previous
  // test). Mode 7 gives "Unknown".
  for (const Row& r : {Row{0, 1, "PCIe mode", 1}, Row{3, 5, "CXL2.0", 16}, Row{7, 0, "Unknown", INT_MIN},
                       Row{1, 33, "CXL1.1", 1}}) {
    std::vector<uint8_t> link = DoeResponse(1, 0, 16);
    link[12] = r.mode;
    link[14] = r.width;
    Respond(link);
    char status[QZ_SML_CXL_STATUS_SIZE];
    QzSmlCxlLinkModeInfo out{};
    ASSERT_EQ(Service()->GetCxlLinkMode(*Device(), status, &out), QZ_SML_SUCCESS) << r.name;
    EXPECT_STREQ(out.mode, r.name);
    EXPECT_EQ(out.width, r.lanes) << r.name;
  }
}

TEST_F(Cxl, PortInformation) {
  std::vector<uint8_t> r = DoeResponse(3, 0, 36);
  r[12] = 0x02;  // status 0x0102
  r[13] = 0x01;
  r[14] = 0x03;  // port 1: value 0 = 3
  r[16] = 0xff;  // value 1 absent
  r[17] = 0xff;
  r[18] = 0x08;  // value 2 = low byte 8
  r[19] = 0x01;
  r[34] = 0xff;  // value 3 absent
  r[20] = 0xff;  // port 2 absent
  r[21] = 0xff;
  for (int i = 0; i < 4; ++i) r[26 + 2 * i] = static_cast<uint8_t>(i + 1);
  Respond(r);
  char status[QZ_SML_CXL_STATUS_SIZE];
  QzSmlCxlPortInfo out{};
  // Slots the call leaves alone keep 77, so the expected vector shows exactly which slots are
  // written.
  for (int& p : out.ports) p = 77;
  ASSERT_EQ(qzSmlExGetCxlPortInfo(memtest::kIsa150Device, status, &out), QZ_SML_SUCCESS);
  EXPECT_EQ(out.status, 0x0102);
  // Slots come in threes per value: port 1, port 2, then a third slot that is never written. Each
  // 0xff entry comes back as -1, and value 2 keeps only the low byte 8 of 0x0108.
  EXPECT_EQ(std::vector<int>(out.ports, out.ports + 12),
            (std::vector<int>{3, -1, 77, -1, -1, 77, 8, -1, 77, -1, -1, 77}));
  // The four counters come from bytes 26, 28, 30 and 32.
  EXPECT_EQ(std::vector<int>(out.counters, out.counters + 4), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(Cxl, DdrDescriptionFallsBackToOlderSubOpcodes) {
  std::vector<uint8_t> r = DoeResponse(2, 0, 32);
  r[12] = 0x15;  // DDR5, RDIMM
  r[13] = 4;
  r[14] = 2;
  r[15] = 1;
  r[16] = 0xc0;  // 4800 MT/s
  r[17] = 0x12;
  Respond(r);
  char status[QZ_SML_CXL_STATUS_SIZE] = "untouched";
  char text[QZ_SML_CXL_DDR_INFO_SIZE];
  ASSERT_EQ(qzSmlExGetCxlDdrInfo(memtest::kIsa150Device, status, text), QZ_SML_SUCCESS);
  EXPECT_STREQ(text, "DIMM Type:DDR5 RDIMM;DIMM width:x4;DIMM cnt:2;Rank cnt:1;Speed:4800 MT/s;");
  // Header mismatches during the fallback write no status text, so the buffer keeps its sentinel.
  EXPECT_STREQ(status, "untouched");
  std::vector<std::string> subOpcodes;
  for (const std::string& w : MailboxWrites()) {
    if (w.rfind("0x1c ", 0) == 0) subOpcodes.push_back(w);
  }
  // The opcode write carries the sub-opcode in its high byte and opcode 2 in its low byte. The
  // reply has sub-opcode 0, so 0x202 and 0x102 fail the header check and the third try is
  // accepted.
  EXPECT_EQ(subOpcodes, (std::vector<std::string>{"0x1c 0x202", "0x1c 0x102", "0x1c 0x2"}));

  // With byte 9 set to 2, the reply is accepted by the first request, sub-opcode 2. The text then
  // gains the fields that only this format carries, e.g. the training major code 16 from bytes
  // 26–27 (0x0010).
  r[9] = 2;
  r[20] = 7;
  r[21] = 0x1f;  // bit 0: scrub time-out; bits 1-4 (bits 9-12 of the dword at 20): 0xf
  r[24] = 5;
  r[26] = 0x10;
  r[27] = 0x00;
  r[28] = 3;
  r[12] = 0x24;  // DDR4, neither kind
  Respond(r);
  ASSERT_EQ(qzSmlExGetCxlDdrInfo(memtest::kIsa150Device, status, text), QZ_SML_SUCCESS);
  EXPECT_STREQ(text,
               "DIMM Type:DDR4 UNKOWN;DIMM width:x4;DIMM cnt:2;Rank cnt:1;Speed:4800 MT/s;DEV cnt:3;"
               "DDR training step:7;Scrub timeout:1;DDR train status:0xf;Training major code:16;"
               "Training minor code:5");

  // A reply with opcode 3 matches none of the three requests, so every fallback fails and only now
  // is the status text written.
  Respond(DoeResponse(3, 0, 32));
  EXPECT_EQ(qzSmlExGetCxlDdrInfo(memtest::kIsa150Device, status, text), QZ_SML_ERROR_UNEXPECTED);
  EXPECT_STREQ(status, "get ddr info failed");
}

TEST_F(Cxl, StatusAndConfigurationWrite) {
  std::vector<uint8_t> r = DoeResponse(17, 0, 16);
  r[12] = 0xcd;
  r[13] = 0xab;
  Respond(r);
  char status[QZ_SML_CXL_STATUS_SIZE];
  int out[2] = {-1, -1};
  ASSERT_EQ(qzSmlExGetCxlStatus(memtest::kIsa150Device, status, out), QZ_SML_SUCCESS);
  EXPECT_EQ(out[0], 0);
  // Bytes 12–13 give 0xabcd little-endian, while the first output is set to 0 rather than left at
  // -1.
  EXPECT_EQ(out[1], 0xabcd);

  Respond(DoeResponse(5, 0, 12));
  log_->Clear();
  const int in[2] = {0x12345, -1};
  ASSERT_EQ(Service()->SetCxlConfig(*Device(), status, in), QZ_SML_SUCCESS);
  // The two inputs are packed as 16-bit halves into one dword: the low half is 0x2345 from
  // 0x12345, the high half 0xffff from -1, giving 0xffff2345.
  EXPECT_EQ(MailboxWrites(), (std::vector<std::string>{"0x14 0x1b00", "0x18 0x4", "0x1c 0x5", "0x20 0xffff2345",
                                                       "0x2408008c 0x101"}));
}

TEST_F(Cxl, BridgeFailuresKeepTheText) {
  struct Row {
    const char* what;
    const char* replies;
    QzSmlReturn expected;
  };
  // Each row scripts the read bridge text directly, so the failure arises in the sysfs bridge
  // itself rather than in a mailbox reply.
  for (const Row& r : {Row{"status not supported", "> 0x10\nnot supported\n", QZ_SML_ERROR_NOT_SUPPORTED},
                       Row{"status not a number", "> 0x10\nzz\n", QZ_SML_ERROR_SYSFS},
                       Row{"read refused", "> 0x2000\n0x0\n", QZ_SML_ERROR_SYSFS_WRITE}}) {
    WriteFile(At(kDie + "readqzmesmbus.replies"), r.replies);
    char status[QZ_SML_CXL_STATUS_SIZE] = "";
    int out[2];
    EXPECT_EQ(qzSmlExGetCxlStatus(memtest::kIsa150Device, status, out), r.expected) << r.what;
    // The call fails, yet the status text reads "Success", so callers must judge the outcome by
    // the return code.
    EXPECT_STREQ(status, "Success") << r.what;
  }
}

TEST_F(Cxl, GuardsTouchNoRegister) {
  char status[QZ_SML_CXL_STATUS_SIZE] = "untouched";
  QzSmlCxlDeviceInfo info{};
  QzSmlCxlPortInfo ports{};
  char text[QZ_SML_CXL_DDR_INFO_SIZE];
  int out[2];
  // Each of these devices is refused before any register is read or written, and the status buffer
  // is left as it was.
  for (int device : {memtest::kVfDevice, memtest::kIsa14Device, memtest::kFamily1Device}) {
    EXPECT_EQ(qzSmlExGetCxlDeviceIdentity(device, status, &info), QZ_SML_ERROR_NOT_SUPPORTED) << device;
    EXPECT_EQ(qzSmlExGetCxlDeviceInfo(device, status, &info), QZ_SML_ERROR_NOT_SUPPORTED) << device;
    EXPECT_EQ(qzSmlExGetCxlPortInfo(device, status, &ports), QZ_SML_ERROR_NOT_SUPPORTED) << device;
    EXPECT_EQ(qzSmlExGetCxlDdrInfo(device, status, text), QZ_SML_ERROR_NOT_SUPPORTED) << device;
    EXPECT_EQ(qzSmlExGetCxlStatus(device, status, out), QZ_SML_ERROR_NOT_SUPPORTED) << device;
    EXPECT_EQ(qzSmlExGetCxlConfig(device, status, out), QZ_SML_ERROR_NOT_SUPPORTED) << device;
  }
  EXPECT_STREQ(status, "untouched");
  EXPECT_TRUE(log_->Lines().empty());
  // The same identity call succeeds on these two devices.
  for (int device : {memtest::kIsa155Device, memtest::kIsa16Device}) {
    EXPECT_EQ(qzSmlExGetCxlDeviceIdentity(device, status, &info), QZ_SML_SUCCESS) << device;
  }
}

}  // namespace
