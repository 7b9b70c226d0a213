// The firmware log ring reader: how much of a ring is new, copies that wrap,
// rotating files and the capacity.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "log/qz_output_dir.h"
#include "qz_log_test_support.h"
#include "support/qz_test_support.h"

namespace {

using qzlogtest::OutputRoot;
using qzlogtest::TestQzc;

// The ring's whole size in bytes, write pointer and header included; Ring keeps it as kRing / 4
// zeroed 32-bit words.
constexpr uint32_t kRing = 0x200000;

// A ring in memory: write pointer, optional version header, data.
struct Ring {
  // headerSize is 8 with a header (the write pointer word, then four bytes of version text) and 4
  // without, so DataSize is kRing - 8 or kRing - 4.
  explicit Ring(bool header) : words(kRing / 4, 0), headerSize(header ? 8 : 4) {
    // The version text sits right after the write pointer word. The header-gone case zeroes these
    // four bytes.
    if (header) std::memcpy(base() + 4, "v01\n", 4);
    // The data repeats the alphabet, so a copy compared byte by byte also shows where it began.
    // For example, byte 27 is 'b'.
    for (uint32_t i = 0; i < DataSize(); ++i) Data()[i] = static_cast<uint8_t>('a' + i % 26);
  }
  uint8_t* base() { return reinterpret_cast<uint8_t*>(words.data()); }
  uint8_t* Data() { return base() + headerSize; }
  uint32_t DataSize() const { return kRing - headerSize; }
  // The write pointer is word 0 in native byte order: an offset into the data, not counting the
  // header.
  void SetWritePointer(uint32_t wp) { words[0] = wp; }
  // The state a mapping gives this ring.
  QzLogRingState State() {
    QzLogRingState state;
    state.ringBase = words.data();
    state.headerSize = headerSize;
    state.hasHeader = headerSize == 8;
    state.headerPtr = state.hasHeader ? base() + 4 : nullptr;
    state.dataStart = state.readPos = Data();
    return state;
  }
  std::vector<uint32_t> words;
  uint32_t headerSize;
};

// Device index 0 with a value-initialized device info.
QzLogDeviceEntry Device0() { return QzLogDeviceEntry(0, QzSmlDeviceInfo{}); }

// Where a ring file of device 0 named `name` lies below the output folder.
std::string Device0File(const OutputRoot& root, const std::string& name) {
  return root.path + "/firmware/GPU#0/" + name;
}

// Sorted names of everything in firmware/GPU#<device> below `root`, so a count or comparison does
// not depend on directory order.
std::vector<std::string> FirmwareFiles(const std::string& root, int device) {
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(root + "/firmware/GPU#" + std::to_string(device))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each case sets the last write pointer and a new one, then checks the return code, the length,
// the kept pointer, the single console line and the wait. For "wrap" without a header: (kRing - 4)
// - (kRing - 0x1000) = 0xFFC bytes up to the data end, plus 0x100 from the start, gives 0x10FC.
// With a header the data ends 4 bytes earlier, giving 0x10F8. A pointer equal to DataSize is
// accepted ("up to the data end"), and one past it waits 1000 ms. A step back of 1023 fails with a
// 1 ms wait, while a step back of 1024 is a reset.
TEST(RingDataLength, NewDataWrapsWaitsAndResets) {
  struct Case {
    const char* what;
    bool header;
    bool headerGone;
    uint32_t last;
    uint32_t wp;
    int rc;
    uint32_t length;
    uint32_t lastAfter;
    const char* line;  // GPU line, "" for none
    long sleptMs;      // -1 for no wait
  } cases[] = {
      {"first copy", false, false, 0, 0x1000, 0, 0x1000, 0x1000, "", -1},
      {"progress", true, false, 0x1000, 0x1800, 0, 0x800, 0x1800, "", -1},
      {"no progress", false, false, 0x1800, 0x1800, 0, 0, 0x1800, "", -1},
      {"up to the data end", false, false, 0x100, kRing - 4, 0, kRing - 4 - 0x100, kRing - 4, "", -1},
      {"wrap", false, false, kRing - 0x1000, 0x100, 0, 0x10FC, 0x100, "", -1},
      {"wrap with header", true, false, kRing - 0x1000, 0x100, 0, 0x10F8, 0x100, "", -1},
      {"back by 1023", false, false, 0x5000, 0x5000 - 1023, -1, 0x5000 - 1023, 0x5000,
       "the log size error.", 1},
      {"back by 1024: reset", false, false, 0x5000, 0x5000 - 1024, 0, 0x5000 - 1024, 0x5000 - 1024,
       "Notice, log is reset,restart printing!!!!.", -1},
      {"not valid yet", false, false, 0x10, 0xFFFFFFFF, -1, 0xFFFFFFFF, 0x10, "error length,waiting...", 1000},
      {"past the data", false, false, 0x10, kRing - 3, -1, kRing - 3, 0x10, "error length,waiting...", 1000},
      {"past the data with header", true, false, 0x10, kRing - 7, -1, kRing - 7, 0x10,
       "error length,waiting...", 1000},
      {"header gone (reset of the function)", true, true, 0x10, 0x20, -1, 0x20, 0x10,
       "during the period of flr,waiting...", 1000},
  };
  for (const Case& c : cases) {
    Ring ring(c.header);
    TestQzc collector;
    QzLogRingState state = ring.State();
    state.lastWritePtr = c.last;
    // The read position follows the last pointer when it lies inside the data, and otherwise falls
    // back to the data start.
    state.readPos = state.dataStart + (c.last < ring.DataSize() ? c.last : 0);
    ring.SetWritePointer(c.wp);
    // Zeroing the version text makes the header look gone, which the reader treats as a reset of
    // the function.
    if (c.headerGone) std::memset(ring.base() + 4, 0, 4);
    EXPECT_EQ(collector.GetRingDataLength(state, 0, "smp0"), c.rc) << c.what;
    EXPECT_EQ(state.length, c.length) << c.what;
    EXPECT_EQ(state.lastWritePtr, c.lastAfter) << c.what;
    const std::string err = collector.Err();
    if (c.line[0] == '\0') {
      EXPECT_EQ(err, "") << c.what;
    } else {
      // The console line must begin with the device, the ring name and the case's text, then a
      // space.
      EXPECT_EQ(err.rfind(std::string("GPU#0 smp0 ") + c.line + " ", 0), 0u) << c.what << ": " << err;
      // Exactly one newline, so the case writes one line and no more.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what;
    }
    EXPECT_EQ(collector.Sleeps(), c.sleptMs < 0 ? std::vector<long>{} : std::vector<long>{c.sleptMs})
        << c.what;
    // Only a reset moves the read position back to the data start. The length then counts from
    // there up to the new write pointer.
    if (std::string(c.what) == "back by 1024: reset") {
      EXPECT_EQ(state.readPos, state.dataStart) << c.what;
    }
  }
}

// With one die, the file name has no die part. The copy runs from the data start up to write
// pointer 0x1000, and readPos moves just past it.
TEST(RingDump, FirstCopyTakesTheDataUpToTheWritePointer) {
  OutputRoot root;
  Ring ring(false);
  ring.SetWritePointer(0x1000);
  TestQzc collector;
  collector.SetDeviceDies({{0, {0}}}, {{0, 1}});
  QzLogRingState state = ring.State();
  QzLogRingFile file;
  ASSERT_EQ(collector.DumpFirmwareLogRing(state, file, "ccx1", Device0(), false, 0), 0);
  ASSERT_EQ(file.files.size(), 1u);
  const std::string name = file.files[0];
  EXPECT_EQ(name.rfind("ccx1.", 0), 0u) << name;
  EXPECT_EQ(qztest::ReadFile(Device0File(root, name)), std::string(reinterpret_cast<char*>(ring.Data()), 0x1000));
  struct stat st;
  ASSERT_EQ(::stat(Device0File(root, name).c_str(), &st), 0);
  // The file is created with mode 0644, checked on the permission bits only.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(state.readPos, ring.Data() + 0x1000);
  EXPECT_EQ(collector.Err(), "");
}

// The last pointer sits 0x1000 bytes before the ring end. Without a header, the first chunk is
// (kRing - 4) - (kRing - 0x1000) = 0xFFC bytes and the second is the 0x100 bytes from the data
// start. Both chunks land in one file, in that order.
TEST(RingDump, ACopyThatWrapsIsSplitAtTheRingEnd) {
  OutputRoot root;
  Ring ring(false);
  TestQzc collector;
  collector.SetDeviceDies({{0, {0, 1}}}, {{0, 2}});
  QzLogRingState state = ring.State();
  state.lastWritePtr = kRing - 0x1000;
  state.readPos = state.dataStart + state.lastWritePtr;
  ring.SetWritePointer(0x100);
  QzLogRingFile file;
  ASSERT_EQ(collector.DumpFirmwareLogRing(state, file, "smp1", Device0(), false, 1), 0);
  EXPECT_EQ(file.firstChunk, 0xFFCu);
  EXPECT_EQ(file.secondChunk, 0x100u);
  EXPECT_EQ(state.readPos, ring.Data() + 0x100);
  const std::string expected = std::string(reinterpret_cast<char*>(ring.Data()) + kRing - 0x1000, 0xFFC) +
                               std::string(reinterpret_cast<char*>(ring.Data()), 0x100);
  ASSERT_EQ(file.files.size(), 1u);
  EXPECT_EQ(qztest::ReadFile(Device0File(root, file.files[0])), expected);
  // A two-die device names the die in every file of its rings.
  const std::string name = file.files[0];
  // The last argument, die 1, shows in the name because the device has two dies.
  EXPECT_EQ(name.rfind("smp1_die1.", 0), 0u) << name;
}

// A write pointer of 0xFFFFFFFF is not valid yet. The dump still returns 0 and leaves a created,
// empty file after one 1000 ms wait.
TEST(RingDump, ARingThatIsNotValidYetLeavesAnEmptyFile) {
  OutputRoot root;
  Ring ring(true);
  ring.SetWritePointer(0xFFFFFFFF);
  TestQzc collector;
  QzLogRingState state = ring.State();
  QzLogRingFile file;
  ASSERT_EQ(collector.DumpFirmwareLogRing(state, file, "smp0", Device0(), false, 0), 0);
  ASSERT_EQ(file.files.size(), 1u);
  EXPECT_EQ(qztest::ReadFile(Device0File(root, file.files[0])), "");
  EXPECT_EQ(collector.Sleeps(), std::vector<long>{1000});
}

// Each wait moves the write pointer on by 0x10. Passes 1 to 3 bring the file to 0x40 bytes. Pass 4
// caps file size at 0x40, so the next copy fails. Its retry waits once more (pass 5) and fails
// again, so the dump returns -1 with the file holding exactly the first 0x40 bytes.
TEST(RingDump, ContinuousCopyFollowsTheRingUntilAFileFails) {
  OutputRoot root;
  Ring ring(false);
  ring.SetWritePointer(0x10);
  TestQzc collector;
  QzLogRingState state = ring.State();
  QzLogRingFile file;
  int passes = 0;
  std::unique_ptr<qztest::FileSizeLimit> full;
  collector.onSleep = [&] {
    ++passes;
    ring.SetWritePointer(0x10 + passes * 0x10);
    // As a full disk: the next pass cannot write its copy, nor again.
    if (passes == 4) full = std::make_unique<qztest::FileSizeLimit>(0x40);
  };
  EXPECT_EQ(collector.DumpFirmwareLogRing(state, file, "ccx0", Device0(), true, 0), -1);
  // The file-size cap is lifted before the file is read back.
  full.reset();
  EXPECT_EQ(passes, 5);  // the retry of the write waits once
  EXPECT_NE(collector.Err().find("GPU#0 ccx0 write file error "), std::string::npos) << collector.Err();
  ASSERT_EQ(file.files.size(), 1u);
  EXPECT_EQ(qztest::ReadFile(Device0File(root, file.files[0])),
            std::string(reinterpret_cast<char*>(ring.Data()), 0x40));
}

TEST(RingFiles, RotationKeepsTheNewestFilesOfTheCapacity) {
  OutputRoot root;
  TestQzc collector;
  // The capacity is 1 MiB per file and two files in all.
  ASSERT_EQ(collector.SetFirmwareLogCapacity(1, 2), 0);
  QzLogRingFile file;
  std::string path = "smp0.2025_3_7-9_5_3.1";
  ASSERT_EQ(collector.OpenLogFile(file, path, 0, "smp0"), 0);
  file.files.push_back(path);
  const std::string oneMiB(1048576, 'x');

  // Below the size: nothing changes.
  qztest::WriteFile(Device0File(root, path), std::string(1048575, 'x'));
  ASSERT_EQ(collector.RotateLogFile(file, path, "smp0", 0), 0);
  EXPECT_EQ(file.files.size(), 1u);

  // At the size: a new file of the same name form; two files are allowed.
  qztest::WriteFile(Device0File(root, path), oneMiB);
  const std::string first = path;
  ASSERT_EQ(collector.RotateLogFile(file, path, "smp0", 0), 0);
  ASSERT_EQ(file.files.size(), 2u);
  EXPECT_NE(path, first);
  EXPECT_EQ(path.rfind("smp0.", 0), 0u) << path;
  EXPECT_EQ(file.files[1], path);

  // The third file removes the oldest.
  qztest::WriteFile(Device0File(root, path), oneMiB);
  const std::string second = path;
  ASSERT_EQ(collector.RotateLogFile(file, path, "smp0", 0), 0);
  // The list keeps only the two newest names, and the oldest file is removed from disk.
  EXPECT_EQ(file.files, (std::vector<std::string>{second, path}));
  EXPECT_FALSE(qztest::FileExists(Device0File(root, first)));
  EXPECT_EQ(FirmwareFiles(root.path, 0).size(), 2u);

  // The size is that of the file the ring writes into: renamed away, with a
  // small file in its place, it still rotates at its own size.
  ASSERT_EQ(collector.WriteLogFile(file, reinterpret_cast<const uint8_t*>(oneMiB.data()),
                                   static_cast<uint32_t>(oneMiB.size()), 0, "smp0", path),
            0);
  // After the rename, the name holds a small file. The rotation still happens because the size
  // comes from the file being written, and the renamed 1 MiB file is kept untouched.
  ASSERT_EQ(::rename(Device0File(root, path).c_str(), Device0File(root, "moved").c_str()), 0);
  qztest::WriteFile(Device0File(root, path), "small");
  const std::string third = path;
  ASSERT_EQ(collector.RotateLogFile(file, path, "smp0", 0), 0);
  EXPECT_NE(path, third);
  EXPECT_EQ(file.files, (std::vector<std::string>{third, path}));
  EXPECT_EQ(qztest::ReadFile(Device0File(root, "moved")).size(), oneMiB.size());
  EXPECT_EQ(collector.Err(), "");
  // Closes the file that the last rotation opened.
  collector.CloseLogFile(file, 0, "smp0");
}

// Each value must be positive. A rejected call changes neither value, so the collector's starting
// 20 MiB and 4 files remain.
TEST(RingFiles, CapacityNeedsTwoPositiveValues) {
  TestQzc collector;
  EXPECT_EQ(collector.SetFirmwareLogCapacity(0, 4), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(collector.SetFirmwareLogCapacity(20, -1), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(collector.FileSizeMb(), 20);
  EXPECT_EQ(collector.FileCount(), 4);
  EXPECT_EQ(collector.SetFirmwareLogCapacity(1, 2), 0);
  EXPECT_EQ(collector.FileSizeMb(), 1);
  EXPECT_EQ(collector.FileCount(), 2);
}

// A write that fails is tried once more after a 1 ms wait. When the second try also fails, the
// function returns -1 and releases the ring.
TEST(RingFiles, AWriteThatFailsTwiceReleasesTheRing) {
  OutputRoot root;
  TestQzc collector;
  QzLogRingFile file;
  const std::string path = "smp0.log";
  ASSERT_EQ(collector.OpenLogFile(file, path, 0, "smp0"), 0);
  const uint8_t data[16] = {};
  {
    // An 8-byte size cap means no 16-byte write can complete. The cap holds only inside this
    // block.
    qztest::FileSizeLimit full(8);  // as a full disk: no write goes whole
    EXPECT_EQ(collector.WriteLogFile(file, data, sizeof data, 0, "smp0", path), -1);
  }
  const std::string err = collector.Err();
  const std::string failure = "GPU#0 smp0 write file error " + std::string(std::strerror(EFBIG)) + "\n";
  EXPECT_EQ(err.find(failure), 0u) << err;
  // The same failure line appears a second time after the first, one line per try.
  EXPECT_NE(err.find(failure, failure.size()), std::string::npos) << err;
  // The ring had no mapping: releasing it reports that.
  EXPECT_NE(err.find("device: 0 ip: smp0 Invalid input for mmap"), std::string::npos) << err;
  EXPECT_EQ(collector.Sleeps(), std::vector<long>{1});
}

}  // namespace
