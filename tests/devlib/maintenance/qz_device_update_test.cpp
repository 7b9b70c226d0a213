// Firmware and power-table update and the power table, on copies of the
// example machine, with update requests recorded by a fake driver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "core/qz_driver_ioctl.h"
#include "maintenance/qz_device_update.h"
#include "qzsml.h"
#include "support/qz_device_ops_fake.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"
#include "devlib/maintenance/qz_maint_test_util.h"

namespace qztest {
namespace {

// Offset the image's table pointer holds; the two device words sit 72 and 76 bytes past it, at
// 0x1048 and 0x104c here.
constexpr uint32_t kTable = 0x1000;  // where the image's table pointer points
constexpr size_t kImageSize = 0x200000;

// An image whose table holds the two device words.
std::string Image(uint32_t word0, uint32_t word1, size_t size = kImageSize, uint32_t table = kTable) {
  // Zero-filled image: the table pointer goes at byte 120 and the two words at table + 72 and
  // table + 76, in host byte order.
  std::string bytes(size, '\0');
  auto put = [&](size_t at, uint32_t v) {
    // A word that would end past the image is left out, so for size 0x2000 and table 0x1fb4, word
    // 0 still lands at 0x1ffc but word 1, at 0x2000, does not.
    if (at + 4 <= bytes.size()) std::memcpy(&bytes[at], &v, 4);
  };
  put(120, table);
  // table + 72 is computed in 32 bits, so a pointer of 0xfffffff0 wraps and puts the words at 0x38
  // and 0x3c inside the image; the refusal for that case then rests on the pointer alone.
  put(table + 72, word0);
  put(table + 76, word1);
  return bytes;
}

// The expected 1040-byte update record.
std::vector<unsigned char> Record(uint32_t pci, uint32_t timeoutMs, uint32_t size, uint8_t flags,
                                  const std::string& path, bool gvm) {
  // Layout: PCI value at 0, timeout in milliseconds at 4, size at 8, flags at byte 13 and the path
  // from byte 14, or 15 for a board of the virtualisation driver, leaving 1026 or 1025 bytes; the
  // path is copied without its NUL, which the zero fill supplies when it fits.
  std::vector<unsigned char> r(1040, 0);
  std::memcpy(&r[0], &pci, 4);
  std::memcpy(&r[4], &timeoutMs, 4);
  std::memcpy(&r[8], &size, 4);
  r[13] = flags;
  std::memcpy(&r[gvm ? 15 : 14], path.c_str(), path.size());
  return r;
}

// The default timeout of 100 seconds becomes 100000 ms in the record; snprintf cuts a path longer
// than the field and always terminates it.
QzSmlFirmwareUpdateInfo Request(const std::string& path, uint32_t timeout = 100) {
  QzSmlFirmwareUpdateInfo r{};
  r.timeoutSeconds = timeout;
  std::snprintf(r.imagePath, sizeof r.imagePath, "%s", path.c_str());
  return r;
}

class DeviceUpdateTest : public ExampleMachineTest {
 protected:
  // Device 1 is an sGPU parent on the example machine, which skips the
  // pre-check; these tests use it as an ordinary board.
  void SetUp() override {
    ExampleMachineTest::SetUp();
    WriteFile(dir_ / "sys/class/tavren/qzcd/layout/nodes/2/type", "gpu\n");
  }
  std::string Log() { return TakeWriteLog(dir_.path()); }
  // Writes content to a file in the user/ folder of the temporary root and returns its full path.
  std::string File(const std::string& name, const std::string& content) {
    const std::string path = dir_ / ("user/" + name);
    WriteFile(path, content);
    return path;
  }
  // A member, so it is in place for the whole test; it records each open, close and ioctl and
  // answers them as its fields are set.
  RecordingDeviceOps ops_;
};

TEST_F(DeviceUpdateTest, GoldenRecordsOfTheFourRequests) {
  const std::string image = File("fw.bin", std::string(1000, 'i'));
  const std::string table = File("t.bin.bak", std::string(300, 't'));
  int status = 0;
  // Native board, timeout 100 s: record PCI value 0x3b00 for 0000:3b:00.0, 100000 ms, sent as
  // 0xc4104b1d through /dev/qzcd.
  ASSERT_EQ(qzSmlExUpdateFirmwareImage(kOneDieDevice, 100, image.c_str(), 0, &status), QZ_SML_SUCCESS);
  // Board of the virtualisation driver: 30 s is raised to the 60000 ms minimum, flags 1 are kept,
  // the request goes through /dev/qzgvm and the path starts at byte 15.
  ASSERT_EQ(qzSmlExUpdateFirmwareImage(kGvmDevice, 30, image.c_str(), 1, &status), QZ_SML_SUCCESS);
  // Die 1 adds 64 to flags 1, giving 65; 't.bin.bak' becomes 't-GPU0-DIE1.bin'; and 7200 s gives
  // 7200000 ms.
  ASSERT_EQ(qzSmlExUpdatePptableWithFlagsByDie(kTwoDieDevice, 1, 7200, table.c_str(), 1, &status), QZ_SML_SUCCESS);
  // 100000 s is capped at 36000000 ms, and the derived name carries GPU100 with no die part.
  ASSERT_EQ(qzSmlExUpdatePptable(kGvmDevice, 100000, table.c_str(), &status), QZ_SML_SUCCESS);
  const std::string base = dir_ / "user/t";
  ASSERT_EQ(ops_.ioctls.size(), 4u);
  EXPECT_EQ(ops_.ioctls[0].request, 0xc4104b1dul);
  EXPECT_EQ(ops_.ioctls[0].bytes, Record(0x3b00, 100000, 0x200000, 0, image, false));
  EXPECT_EQ(ops_.ioctls[1].request, 0xc4105607ul);
  EXPECT_EQ(ops_.ioctls[1].bytes, Record(0xaf00, 60000, 1000, 1, image, true));
  EXPECT_EQ(ops_.ioctls[2].request, 0xc4104b21ul);
  EXPECT_EQ(ops_.ioctls[2].bytes, Record(0x1a00, 7200000, 300, 65, base + "-GPU0-DIE1.bin", false));
  EXPECT_EQ(ops_.ioctls[3].request, 0xc4105609ul);
  EXPECT_EQ(ops_.ioctls[3].bytes, Record(0xaf00, 36000000, 0x200000, 0, base + "-GPU100.bin", true));
  // Each request opens its node and closes it again, four of each.
  EXPECT_EQ(ops_.opens, (std::vector<std::string>{"/dev/qzcd", "/dev/qzgvm", "/dev/qzcd", "/dev/qzgvm"}));
  EXPECT_EQ(ops_.closes, 4);
}

TEST(UpdateRules, TimeoutAndDerivedNames) {
  // Seconds become milliseconds, clamped to 60000..36000000; 0xffffffff is expected as the cap,
  // not as a product of 1000 wrapped in 32 bits.
  const std::pair<uint32_t, uint32_t> timeouts[] = {
      {0, 60000}, {59, 60000}, {60, 60000}, {100, 100000}, {36000, 36000000}, {100000, 36000000}, {0xffffffff, 36000000},
  };
  for (const auto& t : timeouts) EXPECT_EQ(qzsml::ToIoctlTimeoutMs(t.first), t.second) << t.first;
  struct Name {
    const char* path;
    int index;
    uint32_t flags;
    const char* expected;
  };
  // The name is cut at the first '.bin', even one in a folder name ('/a.bin/b.bin' keeps only
  // '/a'), a name without it is kept whole, then '-GPUn', '-DIE1' for flags 64, 65 and 67 but not
  // 0, 1 or 68, and '.bin' are appended.
  const Name names[] = {
      {"/tmp/table.bin", 3, 65, "/tmp/table-GPU3-DIE1.bin"}, {"/opt/t.bin.bak", 0, 0, "/opt/t-GPU0.bin"},
      {"/opt/plain", 2, 1, "/opt/plain-GPU2.bin"},           {"/a.bin/b.bin", 1, 64, "/a-GPU1-DIE1.bin"},
      {"t.bin", 100, 67, "t-GPU100-DIE1.bin"},               {"t.bin", 4, 68, "t-GPU4.bin"},
  };
  for (const Name& n : names) EXPECT_EQ(qzsml::DerivePptableFileName(n.path, n.index, n.flags), n.expected);
}

TEST_F(DeviceUpdateTest, FlagsSizeAndPathRefusals) {
  const std::string table = File("t.bin", "0123456789");
  int status = 5;
  // Flags 2 are refused by both forms before any request is made; 65 passes.
  EXPECT_EQ(qzSmlExUpdatePptableWithFlagsByDie(kTwoDieDevice, 0, 0, table.c_str(), 2, &status),
            QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExUpdatePptableWithFlags(kTwoDieDevice, 0, table.c_str(), 2, &status), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExUpdatePptableWithFlags(kTwoDieDevice, 0, table.c_str(), 65, &status), QZ_SML_SUCCESS);
  ASSERT_EQ(ops_.ioctls.size(), 1u);
  // Size 10 is the table file's length, and timeout 0 is raised to 60000 ms.
  EXPECT_EQ(ops_.ioctls[0].bytes, Record(0x1a00, 60000, 10, 65, dir_ / "user/t-GPU0-DIE1.bin", false));
  EXPECT_EQ(status, 5);  // the power-table requests do not write the status back
  EXPECT_EQ(qzSmlExUpdateFirmwareImage(kNClassDevice, 0, table.c_str(), 1, &status), QZ_SML_ERROR_NOT_SUPPORTED);
  // A missing image is an argument error.
  EXPECT_EQ(qzSmlExUpdateFirmwareImage(kTwoDieDevice, 0, (dir_ / "user/none.bin").c_str(), 0, &status),
            QZ_SML_ERROR_INVALID_ARGUMENT);
  const std::string longPath = "/" + std::string(1023, 'p');
  EXPECT_EQ(qzSmlExUpdatePptable(kTwoDieDevice, 0, longPath.c_str(), &status), QZ_SML_ERROR_INVALID_ARGUMENT);
  // A derived name that does not fit the record's path field.
  std::string deep = dir_ / "user/";
  // Pads the path to 1020 characters; with '-GPU100.bin' (11) and a NUL, the derived name needs
  // 1032 bytes, more than the 1025 left after byte 15 of this board's record.
  deep += std::string(1020 - deep.size(), 'd');
  ASSERT_LT(deep.size(), 1024u);
  ASSERT_GT(deep.size() + std::string("-GPU100.bin").size() + 1, 1025u);
  EXPECT_EQ(qzSmlExUpdatePptable(kGvmDevice, 0, deep.c_str(), &status), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExUpdatePptable(kTwoDieDevice, 0, nullptr, &status), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExUpdatePptable(kUnknownDevice, 0, table.c_str(), &status), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  // Of all these calls, only the flags-65 request reached the driver.
  EXPECT_EQ(ops_.ioctls.size(), 1u);
}

TEST_F(DeviceUpdateTest, RetryStatusAndNodeFailures) {
  const std::string image = File("fw.bin", "x");
  int status = 0;
  // EINTR and EAGAIN make the request go out again; the third attempt succeeds, so three ioctls
  // are recorded.
  ops_.ioctlErrnos = {EINTR, EAGAIN, 0};
  EXPECT_EQ(qzSmlExUpdateFirmwareImage(kOneDieDevice, 0, image.c_str(), 0, &status), QZ_SML_SUCCESS);
  EXPECT_EQ(ops_.ioctls.size(), 3u);
  // EIO is not retried: one more ioctl, then an ioctl error.
  ops_.ioctlErrnos = {EIO};
  EXPECT_EQ(qzSmlExUpdateFirmwareImage(kOneDieDevice, 0, image.c_str(), 0, &status), QZ_SML_ERROR_IOCTL);
  EXPECT_EQ(ops_.ioctls.size(), 4u);
  // The fake answers with status 1 in the driver's record; the call fails and copies that status
  // back to the caller.
  ops_.answer = [](unsigned long, void* arg) { static_cast<qzsml::QzSmlUpdateIoctlInfo*>(arg)->status = 1; };
  EXPECT_EQ(qzSmlExUpdateFirmwareImage(kOneDieDevice, 0, image.c_str(), 0, &status), QZ_SML_ERROR_IOCTL);
  EXPECT_EQ(status, 1);
  // With the node marked missing, the open fails and no ioctl is made.
  ops_.missing.insert("/dev/qzcd");
  EXPECT_EQ(qzSmlExUpdateFirmwareImage(kOneDieDevice, 0, image.c_str(), 0, &status), QZ_SML_ERROR_OPEN_DEVICE_FILE);
}

TEST_F(DeviceUpdateTest, PreUpdateCheckTable) {
  // The pre-check first selects the board's GPU id (1001 for this board), then reads two registers
  // in this order.
  const std::string select = "sys/kernel/debug/qzcd/select_gpu_id\t1001\n";
  const std::string regs = "sys/kernel/debug/qzcd/reg_dump\t0x010c04c4\nsys/kernel/debug/qzcd/reg_dump\t0x010c0504\n";
  struct Case {
    const char* name;
    std::string image;
    QzSmlReturn expected;
    bool sent;
    uint32_t status;
    bool valuesFilled;
    std::string writes;
  };
  // The board's registers give 1024 and 2048. Equal words pass without filling the values; word 1
  // at 0 or all ones passes but fills them; differing words are refused with status 100; images
  // too short for the table, or whose table runs past the end, are refused before the select line
  // is written.
  const Case cases[] = {
      {"equal", Image(1024, 2048), QZ_SML_SUCCESS, true, 0, false, select + regs},
      {"word 1 all ones", Image(7, 0xffffffff), QZ_SML_SUCCESS, true, 0, true, select + regs},
      {"word 1 zero", Image(7, 0), QZ_SML_SUCCESS, true, 0, true, select + regs},
      {"differing", Image(1024, 5), QZ_SML_ERROR_INVALID_ARGUMENT, false, 100, true, select + regs},
      {"short image", Image(1024, 2048, 100), QZ_SML_ERROR_INVALID_ARGUMENT, false, 0, false, ""},
      {"table beyond the image", Image(1024, 2048, 0x2000, 0x1fb4), QZ_SML_ERROR_INVALID_ARGUMENT, false, 0, false,
       ""},
      {"wild table pointer", Image(1024, 2048, 0x2000, 0xfffffff0), QZ_SML_ERROR_INVALID_ARGUMENT, false, 0, false,
       ""},
  };
  for (const Case& c : cases) {
    ops_.ioctls.clear();
    // File rewrites fw.bin, so each case reads its own image.
    QzSmlFirmwareUpdateInfo r = Request(File("fw.bin", c.image));
    EXPECT_EQ(qzSmlExUpdateFirmwareByDie(kTwoDieDevice, 0, &r), c.expected) << c.name;
    EXPECT_EQ(ops_.ioctls.size(), c.sent ? 1u : 0u) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.deviceValue0, c.valuesFilled ? 1024u : 0u) << c.name;
    EXPECT_EQ(r.deviceValue1, c.valuesFilled ? 2048u : 0u) << c.name;
    EXPECT_EQ(Log(), c.writes) << c.name;
  }
  // The values are 2 to the power of bits 8-12 of the register, over 1024.
  WriteFile(dir_ / "sys/kernel/debug/qzcd/reg_dump.replies",
            "> 0x010c04c4\nreg 0x010c04c4 val 0x00001f00\n> 0x010c0504\nval   0x00000005\n");
  QzSmlFirmwareUpdateInfo r = Request(File("fw.bin", Image(1, 2)));
  EXPECT_EQ(qzSmlExUpdateFirmwareByDie(kTwoDieDevice, 0, &r), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(static_cast<int32_t>(r.deviceValue0), -2097152);
  EXPECT_EQ(r.deviceValue1, 0u);  // 2^0 / 1024
}

TEST_F(DeviceUpdateTest, PreCheckSkippedOrRefused) {
  // An sGPU parent node is updated without the checks.
  WriteFile(dir_ / "sys/class/tavren/qzcd/layout/nodes/1/type", "sgpu-parent-dev\n");
  // A four-byte image could not pass the pre-check, so success here shows it was skipped.
  QzSmlFirmwareUpdateInfo r = Request(File("fw.bin", "tiny"));
  EXPECT_EQ(qzSmlExUpdateFirmwareByDie(kTwoDieDevice, 0, &r), QZ_SML_SUCCESS);
  EXPECT_EQ(ops_.ioctls.size(), 1u);
  EXPECT_EQ(Log(), "");
  // targetType 1 skips them too.
  r = Request(File("fw.bin", "tiny"));
  r.targetType = 1;
  EXPECT_EQ(qzSmlExUpdateFirmwareByDie(kOneDieDevice, 0, &r), QZ_SML_SUCCESS);
  EXPECT_EQ(Log(), "");
  // A board without GPU id is refused before the image is read.
  WriteFile(dir_ / "sys/class/tavren/qzcd/layout/nodes/2/gpu_id", "0\n");
  // Restart makes the library read the changed gpu_id before the next update.
  ASSERT_EQ(library_->Restart(), QZ_SML_SUCCESS);
  r = Request(File("fw.bin", Image(1024, 2048)));
  EXPECT_EQ(qzSmlExUpdateFirmwareByDie(kOneDieDevice, 0, &r), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(Log(), "");
  // A path field without its NUL.
  std::memset(r.imagePath, 'p', sizeof r.imagePath);
  EXPECT_EQ(qzSmlExUpdateFirmwareByDie(kTwoDieDevice, 0, &r), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExUpdateFirmware(kTwoDieDevice, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
}

TEST_F(DeviceUpdateTest, TwoDiesStopAtTheFirstFailure) {
  QzSmlFirmwareUpdateInfo r = Request(File("fw.bin", Image(1024, 2048)));
  ASSERT_EQ(qzSmlExUpdateFirmware(kTwoDieDevice, &r), QZ_SML_SUCCESS);
  ASSERT_EQ(ops_.ioctls.size(), 2u);
  // Die 0 is sent with flags 0 and die 1 with 64.
  EXPECT_EQ(ops_.ioctls[0].bytes[13], 0);
  EXPECT_EQ(ops_.ioctls[1].bytes[13], 64);
  ops_.ioctls.clear();
  // With the first ioctl failing, die 1 is never sent.
  ops_.ioctlErrnos = {EIO};
  EXPECT_EQ(qzSmlExUpdateFirmware(kTwoDieDevice, &r), QZ_SML_ERROR_IOCTL);
  EXPECT_EQ(ops_.ioctls.size(), 1u);
  // Die 2 lies past the board's two dies.
  EXPECT_EQ(qzSmlExUpdateFirmwareByDie(kTwoDieDevice, 2, &r), QZ_SML_ERROR_INVALID_DIE);
}

TEST_F(DeviceUpdateTest, BoardWithoutDeviceObject) {
  QzSmlFirmwareUpdateInfo r = Request(File("fw.bin", "x"));
  // The inactive board gets a native record with PCI value 0x8600, and only die 0 is accepted for
  // it.
  ASSERT_EQ(qzSmlExUpdateFirmware(kInactiveDevice, &r), QZ_SML_SUCCESS);
  ASSERT_EQ(ops_.ioctls.size(), 1u);
  EXPECT_EQ(ops_.ioctls[0].request, 0xc4104b1dul);
  EXPECT_EQ(ops_.ioctls[0].bytes, Record(0x8600, 100000, 0x200000, 0, r.imagePath, false));
  EXPECT_EQ(qzSmlExUpdateFirmwareByDie(kInactiveDevice, 1, &r), QZ_SML_ERROR_INVALID_DIE);
  EXPECT_EQ(qzSmlExUpdateFirmwareByDie(kOneDieDevice, 1, &r), QZ_SML_ERROR_INVALID_DIE);
  EXPECT_EQ(qzSmlExUpdateFirmware(kUnknownDevice, &r), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
}

TEST_F(DeviceUpdateTest, UpdateSwitchAndSriov) {
  // One call writes updatefw on each die.
  EXPECT_EQ(qzSmlExSetUpdateFw(kTwoDieDevice, 3), QZ_SML_SUCCESS);
  EXPECT_EQ(Log(), DieDir("0000:1a:00.0", 0) + "updatefw\t3\n" + DieDir("0000:1a:00.0", 1) + "updatefw\t3\n");
  EXPECT_EQ(qzSmlExSetUpdateFwByDie(kNClassDevice, 0, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  int supported = -1;
  unsigned total = 0;
  // The board of the virtualisation driver reports SR-IOV with 4 VFs; the two-die board reports
  // none, and its total cannot be read until the attribute holds something.
  EXPECT_EQ(qzSmlExIsSriovSupported(kGvmDevice, &supported), QZ_SML_SUCCESS);
  EXPECT_EQ(supported, 1);
  EXPECT_EQ(qzSmlExGetSriovTotalVfs(kGvmDevice, &total), QZ_SML_SUCCESS);
  EXPECT_EQ(total, 4u);
  EXPECT_EQ(qzSmlExIsSriovSupported(kTwoDieDevice, &supported), QZ_SML_SUCCESS);
  EXPECT_EQ(supported, 0);
  EXPECT_EQ(qzSmlExGetSriovTotalVfs(kTwoDieDevice, &total), QZ_SML_ERROR_SYSFS);
  // 'not supported' as the attribute's content maps to QZ_SML_ERROR_NOT_SUPPORTED.
  WriteFile(dir_ / "sys/bus/pci/devices/0000:1a:00.0/sriov_totalvfs", "not supported\n");
  EXPECT_EQ(qzSmlExGetSriovTotalVfs(kTwoDieDevice, &total), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST_F(DeviceUpdateTest, PowerTableDumpAndReset) {
  char buf[8192];
  // 'z' in every byte shows where the library stops writing.
  std::memset(buf, 'z', sizeof buf);
  ASSERT_EQ(qzSmlExDumpPptable(kTwoDieDevice, buf), QZ_SML_SUCCESS);
  // Each 'key: value' line is written as 'key:value;', with the blank after the colon dropped.
  EXPECT_EQ(std::string(buf), "version:0x0207;power limit:300 W;soc clock max:1500 MHz;");
  WriteFile(dir_ / (DieDir("0000:1a:00.0", 1) + "dumppptable"), "a: 1\nno colon\n");
  std::memset(buf, 'z', sizeof buf);
  // A line without a colon fails the whole dump and leaves buf untouched.
  EXPECT_EQ(qzSmlExDumpPptableByDie(kTwoDieDevice, 1, buf), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(buf[0], 'z');
  WriteFile(dir_ / (DieDir("0000:1a:00.0", 1) + "dumppptable"), std::string(9000, 'k') + ": v\n");
  ASSERT_EQ(qzSmlExDumpPptableByDie(kTwoDieDevice, 1, buf), QZ_SML_SUCCESS);
  // A 9000-character key is cut to 8191 characters plus the NUL in the 8192-byte buffer.
  EXPECT_EQ(std::strlen(buf), 8191u);
  EXPECT_EQ(qzSmlExResetPptableByDie(kTwoDieDevice, 1), QZ_SML_SUCCESS);
  EXPECT_EQ(Log(), DieDir("0000:1a:00.0", 1) + "resetprofile\t1\n");
}

TEST_F(DeviceUpdateTest, InstallReplacesTheTableWhole) {
  const std::string firmware = dir_ / "lib/firmware";
  const std::string table = File("new.bin", std::string(70000, 'n'));
  // An old table that is a link: the link is replaced, its target untouched.
  WriteFile(dir_ / "elsewhere", "keep");
  std::filesystem::remove(firmware + "/pptable.bin");
  MakeSymlink(dir_ / "elsewhere", firmware + "/pptable.bin");
  // Installing writes the new table and then 'updatepptable 1' to die 0.
  ASSERT_EQ(qzSmlExInstallPptable(kOneDieDevice, table.c_str()), QZ_SML_SUCCESS);
  EXPECT_FALSE(std::filesystem::is_symlink(firmware + "/pptable.bin"));
  EXPECT_EQ(ReadFile(firmware + "/pptable.bin"), std::string(70000, 'n'));
  EXPECT_EQ(ReadFile(dir_ / "elsewhere"), "keep");
  // Only pptable.bin remains, so no temporary or backup file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(firmware), std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(Log(), DieDir("0000:3b:00.0", 0) + "updatepptable\t1\n");
  EXPECT_EQ(qzSmlExInstallPptable(kOneDieDevice, (dir_ / "user/none").c_str()), QZ_SML_ERROR_INVALID_ARGUMENT);
  std::filesystem::remove_all(firmware);
  // Without the firmware folder, the install fails with permission denied and writes nothing.
  EXPECT_EQ(qzSmlExInstallPptableByDie(kTwoDieDevice, 1, table.c_str()), QZ_SML_ERROR_PERMISSION_DENIED);
  EXPECT_EQ(Log(), "");
}

// A power table and a firmware image are regular files: /dev/zero, a FIFO
// without a writer and a folder are refused at once (9) before anything is
// written: the firmware folder keeps its one file, no attribute or register
// is touched and no request reaches the driver.
TEST_F(DeviceUpdateTest, SourcesThatAreNotRegularFilesAreRefused) {
  const std::string fifo = dir_ / "user/fifo.bin";
  const std::string folder = dir_ / "user/folder.bin";
  // Each source exists but is not a regular file.
  std::filesystem::create_directories(folder);
  // Opening this FIFO for reading would block with no writer, so a hang here would mean the source
  // was opened before being checked.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {{"/dev/zero", "/dev/zero"}, {"a FIFO without a writer", fifo}, {"a folder", folder}};
  const std::string firmware = dir_ / "lib/firmware";
  // The factory table, kept to show that a refused install leaves it as it was.
  const std::string factory = ReadFile(firmware + "/pptable.bin");
  for (const Case& c : cases) {
    EXPECT_EQ(qzSmlExInstallPptable(kOneDieDevice, c.path.c_str()), QZ_SML_ERROR_INVALID_ARGUMENT) << c.name;
    QzSmlFirmwareUpdateInfo r = Request(c.path);
    EXPECT_EQ(qzSmlExUpdateFirmwareByDie(kTwoDieDevice, 0, &r), QZ_SML_ERROR_INVALID_ARGUMENT) << c.name;
    EXPECT_EQ(ops_.ioctls.size(), 0u) << c.name;
    EXPECT_EQ(Log(), "") << c.name;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(firmware)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"pptable.bin"}) << c.name;
    EXPECT_EQ(ReadFile(firmware + "/pptable.bin"), factory) << c.name;
  }
}

// On a simulated machine the firmware folder is written only below the
// root: a link to a folder inside it is followed, a link leading out of it
// acts as a missing folder (8) and nothing is written there.
TEST_F(DeviceUpdateTest, FirmwareFolderLinkedOutOfTheRootActsAsMissing) {
  TempDir outside;
  // A firmware folder inside the root, the target of the first link.
  const std::string inside = dir_ / "usr/lib/firmware";
  std::filesystem::create_directories(inside);
  struct Case {
    const char* name;
    std::string folder;
    QzSmlReturn expected;
    std::string writes;
  };
  const Case cases[] = {
      {"link inside the root", inside, QZ_SML_SUCCESS, DieDir("0000:3b:00.0", 0) + "updatepptable\t1\n"},
      {"link out of the root", outside.path(), QZ_SML_ERROR_PERMISSION_DENIED, ""},
  };
  const std::string table = File("new.bin", "NEW-TABLE\n");
  const std::string firmware = dir_ / "lib/firmware";
  for (const Case& c : cases) {
    // Each case replaces lib/firmware with a link to its folder.
    std::filesystem::remove_all(firmware);
    MakeSymlink(c.folder, firmware);
    EXPECT_EQ(qzSmlExInstallPptable(kOneDieDevice, table.c_str()), c.expected) << c.name;
    EXPECT_EQ(Log(), c.writes) << c.name;
  }
  // The first case's table reached the folder inside the root, and the folder outside stays empty.
  EXPECT_EQ(ReadFile(inside + "/pptable.bin"), "NEW-TABLE\n");
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

}  // namespace
}  // namespace qztest

namespace qztest {
namespace {

// Updates of two boards at once: each selection is followed by its own two
// register reads before another thread selects.
TEST_F(DeviceUpdateTest, ConcurrentPreChecksKeepSelectionAndReadsTogether) {
  const std::string image = File("fw.bin", Image(1024, 2048));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Even threads update the two-die board and odd ones the one-die board, ten times each.
    threads.emplace_back([&image, t] {
      for (int i = 0; i < 10; ++i) {
        QzSmlFirmwareUpdateInfo r = Request(image);
        EXPECT_EQ(qzSmlExUpdateFirmwareByDie(t % 2 == 0 ? kTwoDieDevice : kOneDieDevice, 0, &r), QZ_SML_SUCCESS);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::istringstream log(Log());
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  // 40 updates with three pre-check lines each give 120 lines.
  ASSERT_EQ(lines.size(), 120u);
  // Each group of three must be a select followed by both register reads, so no other thread's
  // select falls between them.
  for (size_t i = 0; i < lines.size(); i += 3) {
    EXPECT_EQ(lines[i].rfind("sys/kernel/debug/qzcd/select_gpu_id\t", 0), 0u) << i;
    EXPECT_EQ(lines[i + 1], "sys/kernel/debug/qzcd/reg_dump\t0x010c04c4") << i;
    EXPECT_EQ(lines[i + 2], "sys/kernel/debug/qzcd/reg_dump\t0x010c0504") << i;
  }
}

}  // namespace
}  // namespace qztest

namespace qztest {
namespace {

// The pre-check keeps the driver's fixed debugfs files even when the
// register service's folder is moved by ROOT_PATH_REG_DUMP.
TEST_F(DeviceUpdateTest, PreCheckIgnoresTheRegisterDumpFolderVariable) {
  ::setenv("ROOT_PATH_REG_DUMP", (dir_ / "elsewhere").c_str(), 1);
  // Restarted after the variable is set, so the library sees it.
  ASSERT_EQ(library_->Restart(), QZ_SML_SUCCESS);
  QzSmlFirmwareUpdateInfo r = Request(File("fw.bin", Image(1024, 2048)));
  // The result is kept so that the variable is cleared before the checks below.
  const QzSmlReturn rc = qzSmlExUpdateFirmwareByDie(kOneDieDevice, 0, &r);
  ::unsetenv("ROOT_PATH_REG_DUMP");
  EXPECT_EQ(rc, QZ_SML_SUCCESS);
  // The one-die board selects GPU id 1002, and the lines still go to the files under
  // sys/kernel/debug/qzcd.
  EXPECT_EQ(Log(),
            "sys/kernel/debug/qzcd/select_gpu_id\t1002\n"
            "sys/kernel/debug/qzcd/reg_dump\t0x010c04c4\nsys/kernel/debug/qzcd/reg_dump\t0x010c0504\n");
}

}  // namespace
}  // namespace qztest

namespace qztest {
namespace {

// The window check through the member, on a machine without a board of the
// virtualisation driver (such a board skips the check): an image that asks
// for the check is sent only when the board's window has room for its VF
// regions.
class UpdateWindowCheckTest : public MaintMachineTest {
 protected:
  void SetUp() override {
    MaintMachineTest::SetUp();
    SimBoard board;
    board.busId = "0000:1a:00.0";
    // One native board at 0000:1a:00.0, with no board of the virtualisation driver.
    sim_->AddBoard(board);
    Start();
  }
  RecordingDeviceOps ops_;
};

TEST_F(UpdateWindowCheckTest, ATightWindowStopsTheUpdate) {
  struct Case {
    const char* name;
    const char* iomem;
    QzSmlReturn expected;
    size_t sent;
  };
  // 0x38000000000-0x3ffffffffff spans 0x8000000000 bytes, 512 GiB; 0xe0000000-0xefffffff spans
  // 0x10000000 bytes, 256 MiB, and there the update stops before any ioctl.
  const Case cases[] = {
      {"512 GiB window", "38000000000-3ffffffffff : PCI Bus 0000:00\n  38000000000-380ffffffff : 0000:1a:00.0\n",
       QZ_SML_SUCCESS, 1},
      {"256 MiB window", "e0000000-efffffff : PCI Bus 0000:00\n  e0000000-e00fffff : 0000:1a:00.0\n",
       QZ_SML_ERROR_MMIO_SPACE_INSUFFICIENT, 0},
  };
  const std::string image = dir_ / "fw.bin";
  WriteFile(image, Image(1024, 2048));  // the board's own values; word 1 asks for the check
  for (const Case& c : cases) {
    ops_.ioctls.clear();
    // Each case replaces the simulated /proc/iomem before its update.
    WriteFile(dir_ / "proc/iomem", c.iomem);
    QzSmlFirmwareUpdateInfo r = Request(image);
    EXPECT_EQ(qzSmlExUpdateFirmware(0, &r), c.expected) << c.name;
    EXPECT_EQ(ops_.ioctls.size(), c.sent) << c.name;
  }
}

}  // namespace
}  // namespace qztest
