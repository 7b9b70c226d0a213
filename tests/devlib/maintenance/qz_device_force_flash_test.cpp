// Force flash on a register-file fake of the flash controller, with a fake
// lspci first on PATH; no test maps a real /dev/mem.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/qz_wait_clock.h"
#include "qzsml.h"
#include "support/qz_flash_fake.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"
#include "devlib/maintenance/qz_maint_test_util.h"

namespace qztest {
namespace {

constexpr int kActive = 0;      // 0000:03:00.0
constexpr int kUnusable = 1;    // 0000:86:00.0: no device object, power state unreadable
constexpr uint64_t kBar5 = 0xe8600000;  // where the builder puts BAR 5 of bus 0x86
constexpr uint32_t kImageId = 0x00020105;  // an image for device 0x4083

// Every call to Now moves one second on, so a poll that never ends runs out.
class TickingClock : public qzsml::IQzWaitClock {
 public:
  // Installs itself as the wait clock for its own lifetime only; the destructor removes it.
  TickingClock() { qzsml::SetWaitClockForTesting(this); }
  ~TickingClock() override { qzsml::SetWaitClockForTesting(nullptr); }
  // Each read moves time on by a second, so a poll loop runs out even if it never sleeps.
  std::chrono::steady_clock::time_point Now() override { return now_ += std::chrono::seconds(1); }
  void SleepFor(std::chrono::milliseconds d) override { now_ += d; }

 private:
  std::chrono::steady_clock::time_point now_{};
};

// A position-dependent fill means any misplaced or skipped write shows up when the flash is
// compared with the image. The id is copied into bytes 124–127 in host byte order, and images
// shorter than 128 bytes carry no id. The default size is 2 MiB.
std::string Image(uint32_t id, size_t size = 0x200000) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  if (size >= 128) std::memcpy(&bytes[124], &id, 4);
  return bytes;
}

// The image every test flashes (made once).
const std::string& GoodImage() {
  // Built once on first use and shared by every test.
  static const std::string image = Image(kImageId);
  return image;
}

class ForceFlashTest : public MaintMachineTest {
 protected:
  void SetUp() override {
    MaintMachineTest::SetUp();
    SimBoard good;
    good.busId = "0000:03:00.0";
    sim_->AddBoard(good);
    // This board has device 0x4083, an unreadable power state and no layout node, which makes it
    // the force-flash target `kUnusable`.
    SimBoard bad;
    bad.busId = "0000:86:00.0";
    bad.device = 0x4083;
    bad.smi = SimBoard::kUnreadable;
    bad.layoutNode = SimBoard::kNoNode;
    sim_->AddBoard(bad);
    Start();
    bin_ = dir_ / "bin";
    // The fake lspci appends its arguments to lspci.args and prints lspci.out, both kept next to
    // the script.
    WriteFile(bin_ + "/lspci", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/lspci.args\"\n"
                               "cat \"$(dirname \"$0\")/lspci.out\"\n");
    std::filesystem::permissions(bin_ + "/lspci", std::filesystem::perms::owner_all);
    SetLspci(0xe8600000);
    const char* path = std::getenv("PATH");
    oldPath_ = path != nullptr ? path : "";
    ::setenv("PATH", (bin_ + ":" + oldPath_).c_str(), 1);
    image_ = dir_ / "user/image.bin";
    WriteFile(image_, GoodImage());
    // Register access to the board goes to `fake_` instead of mapping real memory.
    qzsml::platform::SetDeviceOpsForTesting(&fake_);
  }
  void TearDown() override {
    qzsml::platform::SetDeviceOpsForTesting(nullptr);
    ::setenv("PATH", oldPath_.c_str(), 1);
  }
  // Region 5 is reported at `bar5`. When `withRegion5` is false the line is left out, giving
  // output with no Region 5.
  void SetLspci(uint64_t bar5, bool withRegion5 = true) {
    char line[128];
    std::snprintf(line, sizeof line, "\tRegion 5: Memory at %llx (32-bit, non-prefetchable) [size=1M]\n",
                  static_cast<unsigned long long>(bar5));
    WriteFile(bin_ + "/lspci.out", std::string("86:00.0 Processing accelerators: Device 7a31:4083\n"
                                               "\tControl: I/O- Mem- BusMaster+\n"
                                               "\tRegion 0: Memory at 38860000000 (64-bit, prefetchable) [size=64G]\n") +
                                       (withRegion5 ? line : ""));
  }
  uint16_t CommandRegister() {
    const std::string config = ReadFile(sim_->PciDir("0000:86:00.0") + "/config");
    // Bytes 4–5 of PCI configuration space, read little-endian, form the standard command
    // register.
    return static_cast<uint16_t>(static_cast<unsigned char>(config[4]) | static_cast<unsigned char>(config[5]) << 8);
  }
  std::string bin_;
  std::string oldPath_;
  std::string image_;
  FlashControllerFake fake_{kBar5, 0x4083};
};

TEST_F(ForceFlashTest, WholeFlash) {
  // Every wait first sees the flash busy once, so the poll loops must retry before going on.
  fake_.busyPolls = 1;
  int stage = -1;
  ASSERT_EQ(qzSmlExForceFlash(kUnusable, image_.c_str(), &stage), QZ_SML_SUCCESS);
  EXPECT_EQ(stage, -1);
  // Over 2 MiB, 512 erases are 4 KiB each and 8192 programs are 256 bytes each.
  EXPECT_EQ(fake_.erases, 512);
  EXPECT_EQ(fake_.programs, 8192);
  EXPECT_TRUE(std::string(fake_.flash.begin(), fake_.flash.end()) == GoodImage());
  ASSERT_FALSE(fake_.windowSelects.empty());
  EXPECT_EQ(fake_.windowSelects.front(), 0x4000018u);
  // Window selects all lie above 0x80000, while every directly written register offset stays at or
  // below it.
  for (uint64_t offset : fake_.windowSelects) EXPECT_GT(offset, 0x80000u);
  for (const auto& reg : fake_.regs) EXPECT_LE(reg.first, 0x80000u);
  EXPECT_EQ(fake_.regs[FlashControllerFake::kControl] & 0x80000000u, 0x80000000u);  // other bits kept
  EXPECT_EQ(fake_.regs[FlashControllerFake::kAddress] >> 24, 0xabu);
  // 0x0406 sets the standard memory-space and bus-master bits plus bit 10. The fake lspci had
  // reported memory decoding off.
  EXPECT_EQ(CommandRegister(), 0x0406);
  // lspci is run exactly once, for this board only.
  EXPECT_EQ(ReadFile(bin_ + "/lspci.args"), "-s 0000:86:00.0 -vv\n");
  EXPECT_TRUE(fake_.refusedOpens.empty());
}

TEST_F(ForceFlashTest, FailuresBeforeTheEraseTouchNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QzSmlReturn expected;
    int stage;
  };
  // Each case breaks one precondition. The expected stage shows which check stopped the flash; -1
  // means the stage was left unset.
  const Case cases[] = {
      {"driver not loaded", [&] { sim_->SetDriverLoaded(false); }, QZ_SML_ERROR_NOT_SUPPORTED, 4},
      {"module list unreadable", [&] { sim_->RemoveProcModules(); }, QZ_SML_ERROR_UNEXPECTED, 4},
      {"no Region 5", [&] { SetLspci(kBar5, false); }, QZ_SML_ERROR_UNEXPECTED, 6},
      {"address other than the BAR", [&] { SetLspci(0xe8700000); }, QZ_SML_ERROR_UNEXPECTED, 6},
      {"no lspci", [&] { ::setenv("PATH", (dir_ / "empty").c_str(), 1); }, QZ_SML_ERROR_UNEXPECTED, 6},
      {"BAR too small", [&] {
         WriteFile(sim_->PciDir("0000:86:00.0") + "/resource",
                   std::string(5, '\n') + "0x00000000e8600000 0x00000000e8600fff 0x0\n");
       }, QZ_SML_ERROR_UNEXPECTED, 6},
      {"configuration space missing", [&] { std::remove((sim_->PciDir("0000:86:00.0") + "/config").c_str()); },
       QZ_SML_ERROR_PERMISSION_DENIED, 7},
      {"image missing", [&] { std::remove(image_.c_str()); }, QZ_SML_ERROR_INVALID_ARGUMENT, 1},
      {"image under 2 MiB", [&] { WriteFile(image_, Image(kImageId, 0x1fffff)); }, QZ_SML_ERROR_INVALID_ARGUMENT, 1},
      {"image is /dev/zero", [&] {
         std::filesystem::remove(image_);
         MakeSymlink("/dev/zero", image_);
       }, QZ_SML_ERROR_INVALID_ARGUMENT, 1},
      {"image is a FIFO without a writer", [&] {
         std::filesystem::remove(image_);
         ASSERT_EQ(::mkfifo(image_.c_str(), 0600), 0);
       }, QZ_SML_ERROR_INVALID_ARGUMENT, 1},
      {"image is a folder", [&] {
         std::filesystem::remove(image_);
         std::filesystem::create_directory(image_);
       }, QZ_SML_ERROR_INVALID_ARGUMENT, 1},
      {"unknown image id", [&] { WriteFile(image_, Image(0x00020199)); }, QZ_SML_ERROR_NOT_SUPPORTED, 8},
      {"image for another device", [&] { WriteFile(image_, Image(0x00020102)); }, QZ_SML_ERROR_INVALID_ARGUMENT, 3},
      {"register access fails", [&] { fake_.failMemOpen = true; }, QZ_SML_ERROR_UNEXPECTED, -1},
      {"mapping fails", [&] { fake_.failMmap = true; }, QZ_SML_ERROR_UNEXPECTED, -1},
  };
  const std::string pci = sim_->PciDir("0000:86:00.0");
  const std::string resource = ReadFile(pci + "/resource");
  const std::string config = ReadFile(pci + "/config");
  for (const Case& c : cases) {
    c.arrange();
    int stage = -1;
    EXPECT_EQ(qzSmlExForceFlash(kUnusable, image_.c_str(), &stage), c.expected) << c.name;
    EXPECT_EQ(stage, c.stage) << c.name;
    // No failure in this list may reach an erase or a program.
    EXPECT_EQ(fake_.erases + fake_.programs, 0) << c.name;
    // Put the machine back.
    sim_->SetDriverLoaded(true);
    SetLspci(kBar5);
    ::setenv("PATH", (bin_ + ":" + oldPath_).c_str(), 1);
    WriteFile(pci + "/resource", resource);
    WriteFile(pci + "/config", config);
    std::filesystem::remove_all(image_);
    WriteFile(image_, GoodImage());
    fake_.failMemOpen = false;
    fake_.failMmap = false;
  }
}

TEST_F(ForceFlashTest, PollsAreBounded) {
  TickingClock clock;
  fake_.neverDone = true;
  int stage = -1;
  // The controller never reports done, so the bounded wait gives up before the first erase is
  // issued.
  EXPECT_EQ(qzSmlExForceFlash(kUnusable, image_.c_str(), &stage), QZ_SML_ERROR_UNEXPECTED);
  EXPECT_EQ(stage, -1);
  EXPECT_EQ(fake_.erases, 0);
  fake_.neverDone = false;
  fake_.busyPolls = 1000000;  // the flash never leaves write-in-progress
  EXPECT_EQ(qzSmlExForceFlash(kUnusable, image_.c_str(), &stage), QZ_SML_ERROR_UNEXPECTED);
  // The first erase is issued, but write-in-progress never clears, so nothing is programmed after
  // it.
  EXPECT_EQ(fake_.erases, 1);
  EXPECT_EQ(fake_.programs, 0);
}

TEST_F(ForceFlashTest, MemberRefusals) {
  int stage = -1;
  EXPECT_EQ(qzSmlExForceFlash(kActive, image_.c_str(), &stage), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(stage, 5);
  EXPECT_EQ(qzSmlExForceFlash(kUnknownDevice, image_.c_str(), &stage), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(stage, 2);
  stage = -1;
  // A null stage pointer or a null image path is refused without writing to `stage`.
  EXPECT_EQ(qzSmlExForceFlash(kUnusable, image_.c_str(), nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExForceFlash(kUnusable, nullptr, &stage), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(stage, -1);
  // A board whose power state reads again is active: nothing is flashed.
  WriteFile(sim_->PciDir("0000:86:00.0") + "/smi/pcipowerstate", "D0\n");
  EXPECT_EQ(qzSmlExForceFlash(kUnusable, image_.c_str(), &stage), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(stage, 5);
  // The active-board refusal happens before any register access is opened.
  EXPECT_EQ(fake_.memOpens, 0);
}

}  // namespace
}  // namespace qztest
