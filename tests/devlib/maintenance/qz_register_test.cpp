// Register access service through the flat members.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qz_memory_test_support.h"
#include "qzsml.h"

namespace {

using qztest::WriteFile;

// Absolute debugfs folder, resolved under the test's root through At(). It is used for the files
// that the tests rewrite or remove.
const std::string kDebugfs = "/sys/kernel/debug/qzcd/";
// A log line names the file relative to the root, then a tab, then the text written. A GPU
// selection leaves this prefix followed by a decimal id.
const std::string kSelect = "sys/kernel/debug/qzcd/select_gpu_id\t";
const std::string kRegDump = "sys/kernel/debug/qzcd/reg_dump\t";

// Expected log line of a register read: the address alone as eight hex digits. For example,
// 0x62c00 gives the reg_dump prefix plus 0x00062c00. The 16-byte buffer holds the 10 characters
// and the terminator.
std::string Read(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", address);
  return kRegDump + text;
}
// Expected log line of a register write: the value first, then the address, each as eight hex
// digits behind one 0x. For example, value 0 at 0x72008 gives 0x0000000000072008, the text that
// the plain write and the bank lock release both leave.
std::string Write(uint32_t address, uint32_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08x%08x", value, address);
  return kRegDump + text;
}

class Registers : public memtest::MemoryExampleTest {
 protected:
  // Clears the folder override so that a restart in a later test goes back to the default debugfs
  // folder.
  void TearDown() override { ::unsetenv("ROOT_PATH_REG_DUMP"); }
  // Starts from the default register set on every call, so only the given register differs from
  // it. A second call replaces the first rather than adding to it. The replies file is what the
  // simulated reg_dump answers reads with.
  void SetRegister(uint32_t address, uint32_t value) {
    auto registers = qztest::DefaultRegisters();
    registers[address] = value;
    WriteFile(At(kDebugfs + "reg_dump.replies"), qztest::RegisterReplies(registers));
  }
};

TEST_F(Registers, PlainReadSelectsTheGpuAndDie) {
  uint32_t values[4] = {};
  unsigned count = 4;
  // A plain register on device 0 yields exactly one value, 0xbeef, from the default replies.
  ASSERT_EQ(qzSmlExReadRegister(0, 0x62c00, values, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(values[0], 0xbeefu);
  // The die-1 selection id is the die-0 id plus 65536: 1001 + 65536 = 66537. Each read logs one
  // selection line before its register line.
  ASSERT_EQ(qzSmlExReadRegisterByDie(0, 1, 0x62c00, values, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(log_->Lines(),
            (std::vector<std::string>{kSelect + "1001", Read(0x62c00), kSelect + "66537", Read(0x62c00)}));
  count = 1;
  // 0x1234 is not among the default replies, so the read finds no value in the answer.
  EXPECT_EQ(qzSmlExReadRegister(0, 0x1234, values, &count), QZ_SML_ERROR_SYSFS);  // the reply has no "val "
}

TEST_F(Registers, BankedReadNeedsRoomForAllValues) {
  std::vector<uint32_t> values(QZ_SML_BANKED_REGISTER_VALUES, 0);
  unsigned count = 16;
  // A banked address needs QZ_SML_BANKED_REGISTER_VALUES slots. Offered 16, the call fails and
  // writes the 256 it needs back into count.
  EXPECT_EQ(qzSmlExReadRegister(0, 0x60010, values.data(), &count), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(count, 256u);
  // Only the selection is logged. The size check falls after selecting the GPU and before the bank
  // lock or any register access.
  EXPECT_EQ(log_->Lines(), std::vector<std::string>{kSelect + "1001"});
}

// A count too small for what the address holds: 10 with the count needed,
// and no value is written (a count of 0 leaves no room at all).
TEST_F(Registers, NothingWrittenPastTheCallersCount) {
  // count is what the caller offers; needed is what the call must report back.
  struct Row {
    const char* what;
    uint32_t address;
    unsigned count;
    unsigned needed;
  };
  const Row rows[] = {
      {"plain register, count 0", 0x62c00, 0, 1},
      {"banked register, count 255", 0x60010, 255, QZ_SML_BANKED_REGISTER_VALUES},
  };
  for (const Row& r : rows) {
    log_->Clear();
    // One slot more than the offered count, all set to a marker. Any write at or past the caller's
    // count would show up as a changed element.
    std::vector<uint32_t> values(r.count + 1, 0x5a5a5a5a);
    unsigned count = r.count;
    EXPECT_EQ(qzSmlExReadRegisterByDie(0, 0, r.address, values.data(), &count), QZ_SML_ERROR_INSUFFICIENT_SIZE)
        << r.what;
    EXPECT_EQ(count, r.needed) << r.what;
    EXPECT_EQ(values, std::vector<uint32_t>(r.count + 1, 0x5a5a5a5a)) << r.what;
    // The selection is the only line: the refusal happens before the lock is tried.
    EXPECT_EQ(log_->Lines(), std::vector<std::string>{kSelect + "1001"}) << r.what;
  }
}

TEST_F(Registers, BankedReadIsItsWriteSequence) {
  SetRegister(0x7200c, 0x0000001f);  // the index register's value, written back after each read
  std::vector<uint32_t> values(QZ_SML_BANKED_REGISTER_VALUES + 1, 0);
  // 300 is more than the 256 needed. On success the call leaves count at 300 rather than shrinking
  // it, and the slot after the 256th stays 0.
  unsigned count = 300;
  ASSERT_EQ(qzSmlExReadRegister(0, 0x60010, values.data(), &count), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 300u);
  // Expected sequence, in order: the selection; one read of the lock register 0x72008; then, for
  // each of 8 banks times 32 indexes, a read of the index register 0x7200c, a write choosing bank
  // and index, the data read, and the write-back of 0x1f; finally the release. That is 2 + 8 × 32
  // × 4 + 1 = 1027 lines.
  std::vector<std::string> expected = {kSelect + "1001", Read(0x72008)};
  for (uint32_t bank = 0; bank < 8; ++bank) {
    for (uint32_t index = 0; index < 32; ++index) {
      expected.push_back(Read(0x7200c));
      // The index goes in bits 8 and up, the bank in the low bits. For example, index 3 and bank 5
      // give 0x305. The 0x1fff mask leaves index 31 (0x1f00) whole.
      expected.push_back(Write(0x7200c, ((index << 8) & 0x1fff) | bank));
      expected.push_back(Read(0x60010));
      expected.push_back(Write(0x7200c, 0x1f));
    }
  }
  expected.push_back(Write(0x72008, 0));
  EXPECT_EQ(log_->Lines(), expected);
  // The 1027th and last line is the lock release, value 0 written at 0x72008.
  EXPECT_EQ(expected[1027 - 1], kRegDump + "0x0000000000072008");
  // Every bank and index gets the same default reply for 0x60010, so all 256 values match.
  for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(values[i], 0x600d0010u) << i;
  EXPECT_EQ(values[256], 0u);
}

TEST_F(Registers, BankLockHeldAndReleased) {
  // Bit 31 of 0x72008 set: the bank lock reads as taken.
  SetRegister(0x72008, 0x80000000);
  std::vector<uint32_t> values(QZ_SML_BANKED_REGISTER_VALUES, 0);
  unsigned count = 256;
  // Both the banked read and the write to 0x61000 go through the bank lock, so both give up with
  // QZ_SML_ERROR_UNEXPECTED.
  EXPECT_EQ(qzSmlExReadRegister(0, 0x60010, values.data(), &count), QZ_SML_ERROR_UNEXPECTED);
  EXPECT_EQ(qzSmlExWriteRegister(0, 0x61000, 5), QZ_SML_ERROR_UNEXPECTED);
  std::vector<std::string> expected = {kSelect + "1001"};
  expected.insert(expected.end(), 10, Read(0x72008));  // ten tries, no release of a lock never taken
  expected.push_back(kSelect + "1001");
  expected.insert(expected.end(), 10, Read(0x72008));
  EXPECT_EQ(log_->Lines(), expected);

  log_->Clear();
  SetRegister(0x72008, 0x7fffffff);  // bit 31 clear: free
  EXPECT_EQ(qzSmlExWriteRegisterByDie(0, 1, 0x61000, 5), QZ_SML_SUCCESS);
  // With the lock free, the write reads the lock, writes 0x8080 to the index register, writes the
  // value and releases. The die-1 selection again carries 66537.
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{kSelect + "66537", Read(0x72008), Write(0x7200c, 0x8080),
                                                    Write(0x61000, 5), Write(0x72008, 0)}));
}

TEST_F(Registers, FailureInsideTheLockReleasesIt) {
  auto registers = qztest::DefaultRegisters();
  // With no reply for 0x60010, the first data read of the bank loop fails.
  registers.erase(0x60010);  // the banked read finds no "val "
  WriteFile(At(kDebugfs + "reg_dump.replies"), qztest::RegisterReplies(registers));
  std::vector<uint32_t> values(QZ_SML_BANKED_REGISTER_VALUES, 0);
  unsigned count = 256;
  EXPECT_EQ(qzSmlExReadRegister(0, 0x60010, values.data(), &count), QZ_SML_ERROR_SYSFS);
  const std::vector<std::string> lines = log_->Lines();
  // Six lines: selection, lock read, index register read, index write, the failing data read, and
  // then straight to the release. The index register is not written back.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], Read(0x60010));
  EXPECT_EQ(lines[5], Write(0x72008, 0));
}

TEST_F(Registers, BlocksTestOnlyTheStartAddress) {
  uint32_t values[2] = {};
  unsigned count = 2;
  // 0x603d8 is refused as a block start, and the call fails with no register read.
  EXPECT_EQ(qzSmlExReadRegisterBlock(0, 0x603d8, values, &count), QZ_SML_ERROR_NOT_SUPPORTED);
  log_->Clear();
  ASSERT_EQ(qzSmlExReadRegisterBlockByDie(0, 0, 0x603fc, values, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(values[0], 0x11u);
  EXPECT_EQ(values[1], 0x22u);
  // From 0x603fc the block reads consecutive 4-byte addresses on to 0x60400, with no support check
  // past the start. 0x11 and 0x22 are the default replies for these two.
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{kSelect + "1001", Read(0x603fc), Read(0x60400)}));
}

TEST_F(Registers, PlainWrite) {
  EXPECT_EQ(qzSmlExWriteRegister(1, 0x72008, 0), QZ_SML_SUCCESS);
  // Device 1 selects with id 1002. A plain write goes straight to reg_dump, with no bank lock
  // around it.
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{kSelect + "1002", kRegDump + "0x0000000000072008"}));
}

TEST_F(Registers, SelectionRefusalsWriteNothing) {
  struct Row {
    const char* what;
    unsigned device;
    unsigned die;
    QzSmlReturn expected;
  };
  const Row rows[] = {
      {"index without a bus id", 77, 0, QZ_SML_ERROR_DEVICE_NOT_AVAILABLE},
      {"unusable board without a gpu id", memtest::kUnusableBoard, 0, QZ_SML_ERROR_NOT_SUPPORTED},
      {"bound board without a gpu id", memtest::kBoundDevice, 0, QZ_SML_ERROR_NOT_SUPPORTED},
      {"die above 1", 0, 2, QZ_SML_ERROR_INVALID_DIE},
      {"negative index", 0xffffffffu, 0, QZ_SML_ERROR_DEVICE_NOT_AVAILABLE},
  };
  // Each row is tried with the read, the block read and the write. Every refusal comes before a
  // selection is written, so the log is still empty after all of them.
  for (const Row& r : rows) {
    uint32_t values[1];
    unsigned count = 1;
    EXPECT_EQ(qzSmlExReadRegisterByDie(r.device, r.die, 0x62c00, values, &count), r.expected) << r.what;
    EXPECT_EQ(qzSmlExReadRegisterBlockByDie(r.device, r.die, 0x62c00, values, &count), r.expected) << r.what;
    EXPECT_EQ(qzSmlExWriteRegisterByDie(r.device, r.die, 0x62c00, 1), r.expected) << r.what;
  }
  EXPECT_TRUE(log_->Lines().empty());
}

TEST_F(Registers, SelectionThatCannotBeWrittenIsNotSupported) {
  std::filesystem::remove(At(kDebugfs + "select_gpu_id"));
  uint32_t values[1];
  unsigned count = 1;
  EXPECT_EQ(qzSmlExReadRegister(0, 0x62c00, values, &count), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExReadRegisterBlock(0, 0x62c00, values, &count), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExWriteRegister(0, 0x62c00, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  // Each of the three calls logs its selection attempt. With the selection file gone, all three
  // stop there with QZ_SML_ERROR_NOT_SUPPORTED.
  EXPECT_EQ(log_->Lines(), std::vector<std::string>(3, kSelect + "1001"));
}

TEST_F(Registers, FolderFromTheEnvironmentIsReadAtStartUpAndNotMapped) {
  const std::string folder = Root() + "/alt";
  WriteFile(folder + "/select_gpu_id", "");
  WriteFile(folder + "/reg_dump", "");
  WriteFile(folder + "/reg_dump.replies", qztest::RegisterReplies({{0x62c00, 0x1234}}));
  ASSERT_EQ(::setenv("ROOT_PATH_REG_DUMP", folder.c_str(), 1), 0);
  uint32_t value = 0;
  unsigned count = 1;
  // Set after start-up: not seen until the next one.
  ASSERT_EQ(qzSmlExReadRegister(0, 0x62c00, &value, &count), QZ_SML_SUCCESS);
  // Still 0xbeef from the default folder: the variable set above is not yet in effect.
  EXPECT_EQ(value, 0xbeefu);
  // The restart is what reads ROOT_PATH_REG_DUMP.
  ASSERT_EQ(library_->Restart(), QZ_SML_SUCCESS);
  log_->Clear();
  ASSERT_EQ(qzSmlExReadRegister(0, 0x62c00, &value, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(value, 0x1234u);
  // Selection and read now go to the alt folder, logged relative to the root.
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{"alt/select_gpu_id\t1001", "alt/reg_dump\t0x00062c00"}));
  // A link in place of a file is not followed.
  std::filesystem::remove(folder + "/reg_dump");
  std::filesystem::create_symlink(At(kDebugfs + "reg_dump"), folder + "/reg_dump");
  // The link points at the real default reg_dump, yet the read fails with QZ_SML_ERROR_SYSFS.
  EXPECT_EQ(qzSmlExReadRegister(0, 0x62c00, &value, &count), QZ_SML_ERROR_SYSFS);
  WriteFile(At(kDebugfs + "select_gpu_id"), "");
  std::filesystem::remove(folder + "/select_gpu_id");
  std::filesystem::create_symlink(At(kDebugfs + "select_gpu_id"), folder + "/select_gpu_id");
  EXPECT_EQ(qzSmlExWriteRegister(0, 0x62c00, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  // The selection through the link was refused, and the link's target was left empty.
  EXPECT_EQ(qztest::ReadFile(At(kDebugfs + "select_gpu_id")), "");
}

TEST_F(Registers, FolderFromTheEnvironmentMustBeAbsolute) {
  struct Row {
    const char* value;
    QzSmlReturn expected;
  };
  // A relative folder turns register access off. An empty value counts as unset, so the default
  // folder is used.
  for (const Row& r : {Row{"relative/dir", QZ_SML_ERROR_NOT_SUPPORTED}, Row{"", QZ_SML_SUCCESS}}) {
    ASSERT_EQ(::setenv("ROOT_PATH_REG_DUMP", r.value, 1), 0);
    // Restart after each setenv so that the new value is read.
    ASSERT_EQ(library_->Restart(), QZ_SML_SUCCESS);
    log_->Clear();
    uint32_t value = 0;
    unsigned count = 1;
    EXPECT_EQ(qzSmlExReadRegister(0, 0x62c00, &value, &count), r.expected) << r.value;
    EXPECT_EQ(qzSmlExWriteRegister(0, 0x62c00, 1), r.expected) << r.value;
    // A refused call logs nothing; on success the selection and register lines appear.
    EXPECT_EQ(log_->Lines().empty(), r.expected != QZ_SML_SUCCESS) << r.value;  // empty means unset
  }
}

}  // namespace
