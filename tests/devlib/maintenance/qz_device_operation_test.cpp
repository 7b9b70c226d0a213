// Device operations through the flat API on copies of the example machine
// and builder variants: bus access, switches, CTF, counters, DIDT, the
// control node.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qzsml.h"
#include "support/qz_device_ops_fake.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"
#include "devlib/maintenance/qz_maint_test_util.h"

namespace qztest {
namespace {

// Builds a request from zero-filled storage; strncpy also pads each field after the text with
// NULs, so a short bus, address or data string is always terminated and the default empty data
// leaves the data field all zeros.
QzSmlBusAccessInfo Bus(const char* bus, const char* address, int command, uint32_t value = 0,
                       const char* data = "") {
  QzSmlBusAccessInfo r{};
  std::strncpy(r.bus, bus, sizeof r.bus);
  std::strncpy(r.address, address, sizeof r.address);
  r.command = command;
  r.value = value;
  std::strncpy(r.data, data, sizeof r.data);
  return r;
}

// Log returns the attribute writes recorded under the machine's folder; the tests compare it after
// each step as holding only the writes made since the previous call.
class DeviceOperationTest : public ExampleMachineTest {
 protected:
  std::string Log() { return TakeWriteLog(dir_.path()); }
};

TEST_F(DeviceOperationTest, PmbusReadWritesTheLineAndKeepsEightCharacters) {
  // Value 2 shows up as 0x2 in the logged line, and the read without a die goes to die 0.
  QzSmlBusAccessInfo r = Bus("i2c0", "0x58", 139, 2);
  // Fills the whole data field with 'x', so the comparison below passes only if the library writes
  // its own terminator after the eight characters it keeps.
  std::memset(r.data, 'x', sizeof r.data);
  ASSERT_EQ(qzSmlExReadPmbus(kTwoDieDevice, &r), QZ_SML_SUCCESS);
  EXPECT_EQ(std::string(r.data), "abcdefgh");
  EXPECT_EQ(Log(), DieDir("0000:1a:00.0", 0) + "readpmbus\ti2c0 0x58 139 0x2\n");
}

TEST_F(DeviceOperationTest, BusReadsAndWritesOnEachDie) {
  QzSmlBusAccessInfo r = Bus("i2c0", "0x58", 139);
  ASSERT_EQ(qzSmlExReadSmbusByDie(kTwoDieDevice, 1, &r), QZ_SML_SUCCESS);
  EXPECT_EQ(std::string(r.data), "0x2f");
  // The SMBus write line carries no value field, while the PMBus write line puts the value in
  // lowercase hex (0x1A becomes 0x1a) before the data; the write without a die goes to die 0, and
  // the log keeps call order.
  QzSmlBusAccessInfo w = Bus("i2c1", "0x40", 7, 0x1A, "a b");
  EXPECT_EQ(qzSmlExWriteSmbus(kTwoDieDevice, &w), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExWritePmbusByDie(kTwoDieDevice, 1, &w), QZ_SML_SUCCESS);
  EXPECT_EQ(Log(), DieDir("0000:1a:00.0", 1) + "readsmbus\ti2c0 0x58 139\n" +
                       DieDir("0000:1a:00.0", 0) + "writesmbus\ti2c1 0x40 7 a b\n" +
                       DieDir("0000:1a:00.0", 1) + "writepmbus\ti2c1 0x40 7 0x1a a b\n");
}

TEST_F(DeviceOperationTest, BusRefusals) {
  // Each case picks read or write through the same die-addressed calls; writes is true only when
  // the request got as far as the attribute and the failure came from the reply, as in the last
  // two cases.
  struct Case {
    const char* name;
    QzSmlBusAccessInfo request;
    bool write;
    int device;
    unsigned die;
    QzSmlReturn expected;
    bool writes;  // the attribute is written
  };
  // memset overwrites every byte of the bus field, leaving no NUL anywhere in it; noNulData does
  // the same to the data field.
  QzSmlBusAccessInfo noNul = Bus("i2c0", "0x58", 1);
  std::memset(noNul.bus, 'b', sizeof noNul.bus);
  QzSmlBusAccessInfo noNulData = Bus("i2c0", "0x58", 1);
  std::memset(noNulData.data, 'd', sizeof noNulData.data);
  const Case cases[] = {
      {"one-character bus", Bus("i", "0x58", 1), false, kTwoDieDevice, 0, QZ_SML_ERROR_INVALID_ARGUMENT, false},
      {"blank in bus", Bus("i2 c", "0x58", 1), false, kTwoDieDevice, 0, QZ_SML_ERROR_INVALID_ARGUMENT, false},
      {"line end in address", Bus("i2c0", "0x58\n1", 1), false, kTwoDieDevice, 0, QZ_SML_ERROR_INVALID_ARGUMENT,
       false},
      {"blank in address", Bus("i2c0", "0x58 9", 1), true, kTwoDieDevice, 0, QZ_SML_ERROR_INVALID_ARGUMENT, false},
      {"line end in data", Bus("i2c0", "0x58", 1, 0, "ab\ncd"), true, kTwoDieDevice, 0,
       QZ_SML_ERROR_INVALID_ARGUMENT, false},
      {"bus without NUL", noNul, false, kTwoDieDevice, 0, QZ_SML_ERROR_INVALID_ARGUMENT, false},
      {"data without NUL", noNulData, true, kTwoDieDevice, 0, QZ_SML_ERROR_INVALID_ARGUMENT, false},
      {"unknown index", Bus("i2c0", "0x58", 139), false, kUnknownDevice, 0, QZ_SML_ERROR_DEVICE_NOT_AVAILABLE,
       false},
      {"die beyond count", Bus("i2c0", "0x58", 139), false, kOneDieDevice, 1, QZ_SML_ERROR_INVALID_DIE, false},
      {"not support reply", Bus("i2c1", "0x40", 1), false, kTwoDieDevice, 0, QZ_SML_ERROR_NOT_SUPPORTED, true},
      {"refused command", Bus("i2c9", "0x58", 1), false, kTwoDieDevice, 0, QZ_SML_ERROR_SYSFS_WRITE, true},
  };
  for (const Case& c : cases) {
    // A copy, because the calls take a non-const pointer to the request.
    QzSmlBusAccessInfo r = c.request;
    const QzSmlReturn rc =
        c.write ? qzSmlExWriteSmbusByDie(c.device, c.die, &r) : qzSmlExReadSmbusByDie(c.device, c.die, &r);
    EXPECT_EQ(rc, c.expected) << c.name;
    // Log is taken on every pass, so each case is checked only against its own writes: argument,
    // index and die refusals must leave it empty.
    EXPECT_EQ(!Log().empty(), c.writes) << c.name;
  }
  EXPECT_EQ(qzSmlExReadPmbus(kTwoDieDevice, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
}

TEST_F(DeviceOperationTest, EmptyReplyGivesFour) {
  // The line after a '> ...' rule is the reply to that written line; here the rule has no reply
  // line, and the read must fail with QZ_SML_ERROR_SYSFS.
  WriteFile(dir_ / (DieDir("0000:3b:00.0", 0) + "readsmbus.replies"), "> i2c0 0x50 0\n");
  QzSmlBusAccessInfo r = Bus("i2c0", "0x50", 0);
  EXPECT_EQ(qzSmlExReadSmbus(kOneDieDevice, &r), QZ_SML_ERROR_SYSFS);
}

TEST_F(DeviceOperationTest, CounterReadsAndResets) {
  struct Case {
    unsigned kind;
    uint64_t value;
    std::string write;
  };
  const std::string dir = DieDir("0000:1a:00.0", 0);
  // Kind 0 asks ctfctrl with 1, kinds 1 to 4 ask counterctl with the kind and 0, and kind 5 asks
  // lp2counter with 1; the values are those the example machine replies with.
  const Case cases[] = {
      {0, 3, dir + "ctfctrl\t1\n"},         {1, 10, dir + "counterctl\t1 0\n"},
      {2, 1234, dir + "counterctl\t2 0\n"}, {3, 30, dir + "counterctl\t3 0\n"},
      {4, 40, dir + "counterctl\t4 0\n"},   {5, 42, dir + "lp2counter\t1\n"},
  };
  for (const Case& c : cases) {
    uint64_t value = 0;
    EXPECT_EQ(qzSmlExGetCounterByDie(kTwoDieDevice, 0, c.kind, &value), QZ_SML_SUCCESS) << c.kind;
    EXPECT_EQ(value, c.value) << c.kind;
    EXPECT_EQ(Log(), c.write) << c.kind;
  }
  // Reset by die writes the kind with 1 to counterctl (kind 3 on die 1 gives '3 1'); reset without
  // a die writes 0 to the kind's attribute on die 0 and then die 1, for ctfctrl and lp2counter
  // alike.
  EXPECT_EQ(qzSmlExResetCounterByDie(kTwoDieDevice, 1, 3), QZ_SML_SUCCESS);
  EXPECT_EQ(Log(), DieDir("0000:1a:00.0", 1) + "counterctl\t3 1\n");
  EXPECT_EQ(qzSmlExResetCounter(kTwoDieDevice, 0), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExResetCounter(kTwoDieDevice, 5), QZ_SML_SUCCESS);
  EXPECT_EQ(Log(), dir + "ctfctrl\t0\n" + DieDir("0000:1a:00.0", 1) + "ctfctrl\t0\n" + dir + "lp2counter\t0\n" +
                       DieDir("0000:1a:00.0", 1) + "lp2counter\t0\n");
}

TEST_F(DeviceOperationTest, CounterGuards) {
  // Starts at 77 so the last checks can show that no refused query wrote the output.
  uint64_t value = 77;
  // Kind 6 lies past the last kind, 5, and gives QZ_SML_ERROR_UNEXPECTED rather than an argument
  // error.
  EXPECT_EQ(qzSmlExGetCounter(kTwoDieDevice, 6, &value), QZ_SML_ERROR_UNEXPECTED);
  EXPECT_EQ(qzSmlExResetCounter(kTwoDieDevice, 6), QZ_SML_ERROR_UNEXPECTED);
  EXPECT_EQ(qzSmlExGetCounter(kNClassDevice, 2, &value), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExResetCounter(kNClassDevice, 2), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetCounter(kTwoDieDevice, 2, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetCounterByDie(kOneDieDevice, 1, 2, &value), QZ_SML_ERROR_INVALID_DIE);
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(Log(), "");
}

TEST_F(DeviceOperationTest, CounterReplyFailures) {
  // The replies go to die 0 of the one-die device; 'not supported' as a reply maps to
  // QZ_SML_ERROR_NOT_SUPPORTED, and an empty reply to QZ_SML_ERROR_SYSFS.
  const std::string dir = dir_ / DieDir("0000:3b:00.0", 0);
  WriteFile(dir + "lp2counter.replies", "> 1\nnot supported\n");
  WriteFile(dir + "ctfctrl.replies", "> 1\n\n");
  uint64_t value = 5;
  EXPECT_EQ(qzSmlExGetCounter(kOneDieDevice, 5, &value), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetCounter(kOneDieDevice, 0, &value), QZ_SML_ERROR_SYSFS);
  // Without the counterctl attribute the kind 1 query fails as a sysfs error, and none of the
  // three failures touches value.
  std::remove((dir + "counterctl").c_str());
  EXPECT_EQ(qzSmlExGetCounter(kOneDieDevice, 1, &value), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(value, 5u);
}

TEST_F(DeviceOperationTest, CtfQuery) {
  QzSmlCtfInfo info;
  // 0xee in every byte leaves both fields wrong unless the query writes them.
  std::memset(&info, 0xee, sizeof info);
  ASSERT_EQ(qzSmlExGetCtfInfo(kTwoDieDevice, 0, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(info.count, 12345u);
  EXPECT_EQ(info.value, 7);
  // The query without a die argument writes '2 0'; the die-addressed form below, with argument 4,
  // writes '2 4', which is the line the rule matches.
  EXPECT_EQ(Log(), DieDir("0000:1a:00.0", 0) + "ctfctrl\t2 0\n");
  const std::string replies = dir_ / (DieDir("0000:3b:00.0", 0) + "ctfctrl.replies");
  struct Case {
    const char* reply;
    QzSmlReturn expected;
  };
  // A reply must be two numbers, count then value: one number, an empty reply or a non-numeric
  // field fails as a sysfs error, 'not support' maps to not supported, and a negative value is
  // accepted.
  const Case cases[] = {
      {"12345\n", QZ_SML_ERROR_SYSFS},           {"", QZ_SML_ERROR_SYSFS},
      {"abc 7\n", QZ_SML_ERROR_SYSFS},           {"5 x\n", QZ_SML_ERROR_SYSFS},
      {"5 not support\n", QZ_SML_ERROR_NOT_SUPPORTED}, {"5 -3\n", QZ_SML_SUCCESS},
  };
  for (const Case& c : cases) {
    WriteFile(replies, std::string("> 2 4\n") + c.reply);
    QzSmlCtfInfo out{};
    EXPECT_EQ(qzSmlExGetCtfInfoByDie(kOneDieDevice, 0, 4, &out), c.expected) << c.reply;
  }
  EXPECT_EQ(qzSmlExGetCtfInfo(kNClassDevice, 0, &info), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST_F(DeviceOperationTest, DidtValueOnEveryDie) {
  // One call writes '6 40 0 0' to didtctl on every die, die 0 first.
  ASSERT_EQ(qzSmlExSetDidtExtParamValue(kTwoDieDevice, 40), QZ_SML_SUCCESS);
  EXPECT_EQ(Log(), DieDir("0000:1a:00.0", 0) + "didtctl\t6 40 0 0\n" + DieDir("0000:1a:00.0", 1) +
                       "didtctl\t6 40 0 0\n");
  // A refused die is the result; the other die is still written.
  WriteFile(dir_ / (DieDir("0000:1a:00.0", 0) + "didtctl.replies"), "> 6 0 0 0\nok\n");
  // Die 0's rule is for '6 0 0 0', not the line that gets written, and the call returns
  // QZ_SML_ERROR_SYSFS_WRITE; the log below shows both dies still written.
  EXPECT_EQ(qzSmlExSetDidtExtParamValue(kTwoDieDevice, 40), QZ_SML_ERROR_SYSFS_WRITE);
  EXPECT_EQ(Log(), DieDir("0000:1a:00.0", 0) + "didtctl\t6 40 0 0\n" + DieDir("0000:1a:00.0", 1) +
                       "didtctl\t6 40 0 0\n");
  EXPECT_EQ(qzSmlExSetDidtExtParamValueByDie(kNClassDevice, 0, 40), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST_F(DeviceOperationTest, SwitchesWriteOneOrZero) {
  const std::string d0 = DieDir("0000:1a:00.0", 0);
  const std::string d1 = DieDir("0000:1a:00.0", 1);
  // 0x100 is written as 0 and 0x1ff as 1, so a nonzero value alone does not turn the switch on;
  // the call without a die writes every die.
  EXPECT_EQ(qzSmlExSetSecurityControl(kTwoDieDevice, 0x100), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetSecurityControlByDie(kTwoDieDevice, 1, 0x1ff), QZ_SML_SUCCESS);
  // Byte 0 is the switch and the bytes after it a NUL-terminated string: 7 is written as 1, a
  // blank and 'fast', and off writes '0 ' with an empty string.
  const uint8_t on[] = {7, 'f', 'a', 's', 't', 0};
  const uint8_t off[] = {0, 0};
  EXPECT_EQ(qzSmlExSetTestMode(kTwoDieDevice, on), QZ_SML_SUCCESS);
  // The N-class device accepts test mode, though it refuses security control below.
  EXPECT_EQ(qzSmlExSetTestModeByDie(kNClassDevice, 0, off), QZ_SML_SUCCESS);
  EXPECT_EQ(Log(), d0 + "securityctl\t0\n" + d1 + "securityctl\t0\n" + d1 + "securityctl\t1\n" + d0 +
                       "testmode\t1 fast\n" + d1 + "testmode\t1 fast\n" + DieDir("0000:5c:00.0", 0) +
                       "testmode\t0 \n");
  // A line end inside the string is refused before anything is written, as the empty log at the
  // end shows.
  const uint8_t twoLines[] = {1, 'a', '\n', 'b', 0};
  EXPECT_EQ(qzSmlExSetTestMode(kTwoDieDevice, twoLines), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExSetTestMode(kTwoDieDevice, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExSetSecurityControl(kNClassDevice, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(Log(), "");
}

TEST_F(DeviceOperationTest, ControlNode) {
  // While ops lives, opens and closes of the control node go to the recording fake, which lists
  // each opened path.
  RecordingDeviceOps ops;
  // -5 shows that a successful open replaces the handle.
  int fd = -5;
  ASSERT_EQ(qzSmlExOpenDeviceFile(&fd), QZ_SML_SUCCESS);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(qzSmlExCloseDeviceFile(fd), QZ_SML_SUCCESS);
  EXPECT_EQ(ops.opens, std::vector<std::string>{"/dev/qzcd"});
  // Marking the node missing makes the open fail and set the handle to -1.
  ops.missing.insert("/dev/qzcd");
  EXPECT_EQ(qzSmlExOpenDeviceFile(&fd), QZ_SML_ERROR_OPEN_DEVICE_FILE);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(qzSmlExOpenDeviceFile(nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  // failClose makes the next close fail, whatever handle it gets.
  ops.failClose = true;
  EXPECT_EQ(qzSmlExCloseDeviceFile(-1), QZ_SML_ERROR_CLOSE_DEVICE_FILE);
}

// Two threads asking different counters of one attribute must each get
// their own reply: the write and the read form one exchange.
TEST_F(DeviceOperationTest, ConcurrentCounterQueriesKeepTheirReplies) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&wrong, t] {
      // Even threads ask kind 2 (1234) and odd threads kind 1 (10), both through counterctl on die
      // 0, so a reply read after another thread's write would carry the other value and be counted
      // in wrong.
      const unsigned kind = t % 2 == 0 ? 2 : 1;
      const uint64_t expected = kind == 2 ? 1234 : 10;
      for (int i = 0; i < 20; ++i) {
        uint64_t value = 0;
        if (qzSmlExGetCounterByDie(kTwoDieDevice, 0, kind, &value) != QZ_SML_SUCCESS || value != expected) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- builder variants: a virtual function and an ISA 15.0 board ----

class DeviceOperationVariantTest : public MaintMachineTest {};

TEST_F(DeviceOperationVariantTest, VirtualFunctionAndIsa15Guards) {
  // The parent is bound to the virtualisation driver, has no layout node and lists the VF below as
  // its VF 0.
  SimBoard parent;
  parent.busId = "0000:80:00.0";
  parent.bound = true;
  parent.layoutNode = SimBoard::kNoNode;
  parent.vfs = {{0, "0000:80:00.1", true}};
  sim_->AddBoard(parent);
  SimBoard vf;
  vf.busId = "0000:80:00.1";
  vf.isVf = true;
  vf.rootPort = "0000:00:01.0";
  sim_->AddBoard(vf);
  SimBoard isa15;
  isa15.busId = "0000:90:00.0";
  isa15.isaMajor = 15;
  isa15.isaMinor = 0;
  sim_->AddBoard(isa15);
  Start();
  // Indexes: 0 the VF (0000:80:00.1), 1 the ISA 15.0 board, 100 the parent.
  QzSmlBusAccessInfo r = Bus("i2c0", "0x58", 139);
  // The VF refuses bus access, test mode and counter queries, and no write reaches an attribute.
  EXPECT_EQ(qzSmlExReadSmbus(0, &r), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExWritePmbus(0, &r), QZ_SML_ERROR_NOT_SUPPORTED);
  const uint8_t mode[] = {1, 0};
  EXPECT_EQ(qzSmlExSetTestMode(0, mode), QZ_SML_ERROR_NOT_SUPPORTED);
  uint64_t value = 0;
  EXPECT_EQ(qzSmlExGetCounter(0, 1, &value), QZ_SML_ERROR_NOT_SUPPORTED);
  // The ISA 15.0 board refuses kind 5, for both query and reset, but still answers kind 2 with
  // 1234 below.
  EXPECT_EQ(qzSmlExGetCounter(1, 5, &value), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExResetCounter(1, 5), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(TakeWriteLog(dir_.path()), "");
  EXPECT_EQ(qzSmlExGetCounter(1, 2, &value), QZ_SML_SUCCESS);
  EXPECT_EQ(value, 1234u);
}

}  // namespace
}  // namespace qztest
