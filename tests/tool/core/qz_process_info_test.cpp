/*
 * Tests the per-process queue dump of QzProcessInfo and the DumpQueues function that runs it over
 * a device selection. Each test runs as root against a sim root: a stub lspci on PATH reports the
 * register window, and sparse files stand in for /dev/mem and the process memory. QueueBankOps
 * wraps the device operations so that writing the queue-select register and then unmapping makes
 * the register page show that queue's bank. The dump finds the pasid, then the window, then checks
 * each pipe and queue through the select register, reads each matching queue's ring packets and
 * signals from process memory, and writes one JSON file. Each failing step has its own result
 * code, tested one case each.
 */
#include "core/qz_process_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/qz_platform.h"
#include "core/qz_queue_dump.h"
#include "support/qz_test_support.h"

namespace {

namespace platform = qzsml::platform;

// kBar matches the Memory at 200000 line of kLspciOutput. Die 0's register page sits at kBar +
// 0x70000 and die 1's at kBar + 0x80000 + 0x70000 = 0x2F0000, so 0x300000 bytes of /dev/mem hold
// both pages.
constexpr uint64_t kBar = 0x200000;
constexpr uint64_t kDevMemSize = 0x300000;
constexpr uint64_t kProcMemSize = 0x100000;
// Offset of the queue-select register within a register window; QueueBankOps watches this word.
constexpr uint32_t kSelect = 0x70010;
const char kPid[] = "4242";
const char kBus[] = "0000:3b:00.0";

const char kLspciOutput[] =
    "3b:00.0 Processing accelerators: Tavren Device 1234\n"
    "\tSubsystem: Tavren Device 0000\n"
    "\tMemory at 38000000000 (64-bit, prefetchable) [size=32G]\n"
    "\tMemory at 200000 (32-bit, non-prefetchable) [size=1M]\n"
    "\tMemory at 300000 (32-bit, non-prefetchable) [size=1M]\n";

// Register values of one selected queue (offsets from the register window).
using Bank = std::map<uint32_t, uint32_t>;

// Defaults make a queue count for process 4242: active is 1, pasid is 7 (the pasid the fixture
// writes for that pid), and wptr is 1 so the queue is not skipped as empty.
struct QueueRegs {
  uint32_t active = 1;
  uint32_t pasid = 7;
  uint64_t rbBase = 0;
  uint64_t wptr = 1;
  uint64_t rptr = 0;
  uint32_t sizeReg = 0;
  uint64_t ibBase = 0;
  uint32_t ibRptr = 0;
  uint32_t ibCntl = 0;
  uint32_t debug = 0;
  uint32_t quantumReg = 0;
  uint32_t watchDog = 0;
};

// Writes the fields at fixed register offsets. 64-bit values are split into low and high words,
// and pasid goes above the low 16 bits. The debug word's offset moves by 4 per queue, so banks of
// different queues do not share it.
Bank MakeBank(unsigned queue, const QueueRegs& r) {
  Bank b;
  b[0x7024C] = r.active;
  b[0x70240] = r.pasid << 16;
  b[0x7020C] = static_cast<uint32_t>(r.rbBase);
  b[0x70210] = static_cast<uint32_t>(r.rbBase >> 32);
  b[0x70224] = static_cast<uint32_t>(r.wptr);
  b[0x70228] = static_cast<uint32_t>(r.wptr >> 32);
  b[0x70214] = static_cast<uint32_t>(r.rptr);
  b[0x70218] = static_cast<uint32_t>(r.rptr >> 32);
  b[0x70208] = r.sizeReg;
  b[0x70254] = static_cast<uint32_t>(r.ibBase);
  b[0x70258] = static_cast<uint32_t>(r.ibBase >> 32);
  b[0x7025C] = r.ibRptr;
  b[0x70260] = r.ibCntl;
  b[0x7042C + 4 * queue] = r.debug;
  b[0x70238] = r.quantumReg;
  b[0x70248] = r.watchDog;
  return b;
}

// Device operations over the sim files that behave like the queue-select
// register: after a mapping of /dev/mem that wrote the select register is
// unmapped, the register page shows the selected queue's bank.
class QueueBankOps : public platform::IQzDeviceOps {
 public:
  explicit QueueBankOps(platform::IQzDeviceOps& base) : base_(base) {}

  // Keyed by the selection value pipe << 4 | queue, as SetQueue builds it.
  std::map<uint32_t, Bank> banks;  // selection value -> registers
  std::vector<uint64_t> mapOffsets;
  // Records every pread with the path the code named and the byte count; the ring tests add these
  // up.
  std::vector<std::pair<std::string, size_t>> reads;  // path, bytes asked

  // Remembers the path of each descriptor so Mmap and Pread can tell /dev/mem from process memory.
  // The path is the one the code asks for, /dev/mem, not the file under the sim root.
  int Open(const std::string& path, int flags) override {
    int fd = base_.Open(path, flags);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  int Ioctl(int fd, unsigned long request, void* arg) override { return base_.Ioctl(fd, request, arg); }
  void* Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override {
    void* map = base_.Mmap(addr, length, prot, flags, fd, offset);
    if (map != MAP_FAILED && paths_[fd] == "/dev/mem") {
      maps_[map] = static_cast<uint64_t>(offset);
      mapOffsets.push_back(static_cast<uint64_t>(offset));
    }
    return map;
  }
  // When a /dev/mem mapping is unmapped, checks each die's select register that lies wholly inside
  // it. If the value changed since last time, every register named by any bank is written into the
  // still-mapped page: the selected bank's value, or 0 if that bank lacks the register or no bank
  // matches. Writing the whole union clears registers left from the previous bank, such as another
  // queue's debug word. An unknown selection shows all zeros, so active reads 0.
  int Munmap(void* addr, size_t length) override {
    auto it = maps_.find(addr);
    if (it != maps_.end()) {
      for (uint64_t regBase : {kBar, kBar + 0x80000}) {  // the windows of die 0 and die 1
        const uint64_t selectPhys = regBase + kSelect;
        // Skips a window whose four-byte select register is not fully inside this mapping, e.g.
        // die 1's when only die 0's page is mapped.
        if (selectPhys < it->second || selectPhys + 4 > it->second + length) continue;
        uint8_t* page = static_cast<uint8_t*>(addr);
        uint32_t selected = 0;
        std::memcpy(&selected, page + (selectPhys - it->second), 4);
        if (current_.count(regBase) && current_[regBase] == selected) continue;
        current_[regBase] = selected;
        std::set<uint32_t> all;
        for (const auto& b : banks)
          for (const auto& r : b.second) all.insert(r.first);
        const Bank* bank = banks.count(selected) ? &banks[selected] : nullptr;
        for (uint32_t reg : all) {
          uint32_t v = 0;
          if (bank && bank->count(reg)) v = bank->at(reg);
          std::memcpy(page + (regBase + reg - it->second), &v, 4);
        }
      }
      maps_.erase(it);
    }
    return base_.Munmap(addr, length);
  }
  ssize_t Pread(int fd, void* buf, size_t count, off_t offset) override {
    reads.emplace_back(paths_[fd], count);
    return base_.Pread(fd, buf, count, offset);
  }
  int Close(int fd) override {
    paths_.erase(fd);
    return base_.Close(fd);
  }

 private:
  platform::IQzDeviceOps& base_;
  std::map<int, std::string> paths_;
  std::map<void*, uint64_t> maps_;
  std::map<uint64_t, uint32_t> current_;  // window -> selection shown
};

void PutBytes(const std::string& path, uint64_t offset, const void* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, data, size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
  ::close(fd);
}
template <class T>
void Put(const std::string& path, uint64_t offset, T value) {
  PutBytes(path, offset, &value, sizeof value);
}

// Makes a zero-filled file of the given size, so untouched registers and ring slots read as 0.
void MakeSparse(const std::string& path, uint64_t size) {
  qztest::WriteFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// Records each call as one line so the DumpQueues tests can compare what was printed. Results show
// their numeric code, not a text.
class RecordingPrinter : public QzQueueDumpPrinter {
 public:
  std::vector<std::string> lines;
  void PrintDeviceKeyValue(int device, const std::string& key, const std::string& value) override {
    lines.push_back("GPU#" + std::to_string(device) + " " + key + " " + value);
  }
  void PrintDieKeyValue(int device, int die, const std::string& key, const std::string& value) override {
    lines.push_back("GPU#" + std::to_string(device) + " DIE#" + std::to_string(die) + " " + key + " " + value);
  }
  void PrintDeviceResult(int device, const std::string& what, unsigned code) override {
    lines.push_back("GPU#" + std::to_string(device) + " " + what + " code " + std::to_string(code));
  }
  void PrintDieResult(int device, int die, const std::string& what, unsigned code) override {
    lines.push_back("GPU#" + std::to_string(device) + " DIE#" + std::to_string(die) + " " + what + " code " +
                    std::to_string(code));
  }
  void PrintError(const std::string& text) override { lines.push_back("ERR " + text); }
};

// strncpy copies at most size - 1 bytes, so the last byte zeroed by memset keeps busId terminated.
QzSmlDeviceInfo Device(int index, const char* bus, uint32_t kind = QZ_SML_DEVICE_KIND_NATIVE) {
  QzSmlDeviceInfo info;
  std::memset(&info, 0, sizeof info);
  info.index = index;
  std::strncpy(info.busId, bus, sizeof info.busId - 1);
  info.kind = kind;
  return info;
}

class QueueDump : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "the queue dump runs as root only";
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string bin = tmp_ / "bin";
    // The stub lspci writes its arguments, one per line, to lspci.args and prints lspci.out. Tests
    // can therefore set its output and check how it was called.
    qztest::WriteFile(bin + "/lspci",
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/lspci.args\"\n"
                      "cat \"$(dirname \"$0\")/lspci.out\"\n");
    ::chmod((bin + "/lspci").c_str(), 0755);
    qztest::WriteFile(bin + "/lspci.out", kLspciOutput);
    ::setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);

    qztest::WriteFile(root_ / "sys/class/tavren/qzcd/proc/4242/pasid", "7\n");
    MakeSparse(DevMem(), kDevMemSize);
    MakeSparse(ProcMem(), kProcMemSize);
    // Resets to the default operations before wrapping them, so the new wrapper never wraps one
    // left over from an earlier test.
    platform::SetDeviceOpsForTesting(nullptr);
    ops_ = std::make_unique<QueueBankOps>(platform::DeviceOps());
    platform::SetDeviceOpsForTesting(ops_.get());
  }
  void TearDown() override {
    platform::SetDeviceOpsForTesting(nullptr);
    if (!oldPath_.empty()) ::setenv("PATH", oldPath_.c_str(), 1);
  }

  std::string DevMem() const { return root_ / "dev/mem"; }
  std::string ProcMem() const { return root_ / "proc/4242/mem"; }
  std::string Out() const { return out_.path(); }
  std::string LspciArgs() const { return qztest::ReadFile(tmp_ / "bin/lspci.args"); }
  void SetLspci(const std::string& text) { qztest::WriteFile(tmp_ / "bin/lspci.out", text); }
  // For example, pipe 2 and queue 3 give the selection 0x23.
  void SetQueue(int pipe, unsigned queue, const QueueRegs& regs) {
    ops_->banks[(static_cast<uint32_t>(pipe) << 4) | queue] = MakeBank(queue, regs);
  }

  // Two queues of the process with rings and signals, plus three that are
  // skipped: foreign, inactive, empty.
  void LayOutTwoQueues() {
    QueueRegs a;
    a.rbBase = 0x10000;
    a.wptr = 0x40;
    a.rptr = 0x20;
    a.sizeReg = 1;  // 4 slots
    a.ibBase = 0x100002000;
    a.ibRptr = 3;
    a.ibCntl = 4;
    a.debug = 0xdead;
    // The document shows quantum 5, the part of this value above the low 16 bits.
    a.quantumReg = 0x00051234;
    a.watchDog = 6;
    SetQueue(0, 1, a);
    QueueRegs b;
    b.rbBase = 0x30000;
    b.wptr = 8;
    b.sizeReg = 0;  // 2 slots
    b.debug = 0xbeef;
    SetQueue(2, 3, b);
    // These copies of a differ in one field each: pasid 8, active 2, wptr 0. None of them appears
    // in the document.
    QueueRegs foreign = a;
    foreign.pasid = 8;
    SetQueue(1, 0, foreign);
    QueueRegs inactive = a;
    inactive.active = 2;
    SetQueue(1, 1, inactive);
    QueueRegs empty = a;
    empty.wptr = 0;
    SetQueue(3, 3, empty);

    const std::string mem = ProcMem();
    // Ring of queue (0, 1): slot 0 kernel dispatch, 1 unknown format, 2 barrier-AND, 3 empty.
    const uint64_t s0 = 0x10000;
    Put<uint8_t>(mem, s0, 2);
    Put<uint8_t>(mem, s0 + 3, 0x40);
    Put<uint16_t>(mem, s0 + 4, 64);
    Put<uint16_t>(mem, s0 + 6, 1);
    Put<uint16_t>(mem, s0 + 8, 1);
    Put<uint32_t>(mem, s0 + 12, 1048576);
    Put<uint32_t>(mem, s0 + 16, 2);
    Put<uint32_t>(mem, s0 + 20, 3);
    Put<uint64_t>(mem, s0 + 32, 0x7f00001000);
    Put<uint64_t>(mem, s0 + 40, 0x7f00002000);
    Put<uint64_t>(mem, s0 + 56, 0x20000);
    Put<uint8_t>(mem, 0x10040, 1);
    Put<uint64_t>(mem, 0x10040 + 56, 0x20000);
    // Format 3 is barrier_and. The signal addresses at offsets 16 and 32 show up as
    // dep_signal_info entries with indexes 1 and 3.
    const uint64_t s2 = 0x10080;
    Put<uint8_t>(mem, s2, 3);
    Put<uint64_t>(mem, s2 + 16, 0x20040);
    Put<uint64_t>(mem, s2 + 32, 0x20080);
    // Signals.
    Put<uint64_t>(mem, 0x20000 + 8, 5);
    Put<uint64_t>(mem, 0x20000 + 16, 0x1111);
    Put<uint64_t>(mem, 0x20000 + 24, 0x100000022);  // only the low 32 bits are the event id
    Put<uint64_t>(mem, 0x20000 + 32, 1000);
    Put<uint64_t>(mem, 0x20000 + 40, 2000);
    Put<uint64_t>(mem, 0x20040 + 8, 1);
    Put<uint64_t>(mem, 0x20080 + 8, 7);
    // Ring of queue (2, 3): slot 0 indirect buffer with an unreadable signal, slot 1 release fence.
    Put<uint8_t>(mem, 0x30000, 135);
    Put<uint64_t>(mem, 0x30000 + 8, 0x123456789);
    Put<uint32_t>(mem, 0x30000 + 16, 0xAB000010);
    Put<uint64_t>(mem, 0x30000 + 56, 0x900000);
    Put<uint8_t>(mem, 0x30040, 129);
  }

  qztest::TempDir tmp_;
  qztest::TempDir root_;
  qztest::TempDir out_;
  // Members are built in declaration order, so root_ already exists when the guard takes its path.
  qztest::SimRootGuard guard_{root_.path()};
  std::unique_ptr<QueueBankOps> ops_;
  std::string oldPath_;
};

// The exact file LayOutTwoQueues should produce: only pipes 0 and 2 appear, and each queue lists
// only packets of known formats.
const char kTwoQueueJson[] = R"({
    "pipeinfos": [
        {
            "pipe": 0,
            "queueuinfo": [
                {
                    "queue": 1,
                    "rb_base": 65536,
                    "wptr": 64,
                    "rptr": 32,
                    "rb_size": 4,
                    "ib_base": 4294975488,
                    "ib_rptr": 3,
                    "ib_cntl": 4,
                    "debug_data": 57005,
                    "quantum": 5,
                    "watch_dog": 6,
                    "mql_packets": [
                        {
                            "index": 0,
                            "format": 2,
                            "format_name": "kernel_dispatch",
                            "signal_info": {
                                "addr": 131072,
                                "compl_intr": 1,
                                "value": 5,
                                "event_id": 34,
                                "event_addr": 4369,
                                "start_tsc": 1000,
                                "end_tsc": 2000
                            },
                            "kernel_dispatch": {
                                "wg_x": 64,
                                "wg_y": 1,
                                "wg_z": 1,
                                "grid_x": 1048576,
                                "grid_y": 2,
                                "grid_z": 3,
                                "kernel_obj": 545460850688,
                                "kernel_args": 545460854784
                            }
                        },
                        {
                            "index": 2,
                            "format": 3,
                            "format_name": "barrier_and",
                            "dep_signal_info": [
                                {
                                    "index": 1,
                                    "addr": 131136,
                                    "compl_intr": 0,
                                    "value": 1,
                                    "event_id": 0,
                                    "event_addr": 0,
                                    "start_tsc": 0,
                                    "end_tsc": 0
                                },
                                {
                                    "index": 3,
                                    "addr": 131200,
                                    "compl_intr": 0,
                                    "value": 7,
                                    "event_id": 0,
                                    "event_addr": 0,
                                    "start_tsc": 0,
                                    "end_tsc": 0
                                }
                            ]
                        }
                    ]
                }
            ]
        },
        {
            "pipe": 2,
            "queueuinfo": [
                {
                    "queue": 3,
                    "rb_base": 196608,
                    "wptr": 8,
                    "rptr": 0,
                    "rb_size": 2,
                    "ib_base": 0,
                    "ib_rptr": 0,
                    "ib_cntl": 0,
                    "debug_data": 48879,
                    "quantum": 0,
                    "watch_dog": 0,
                    "mql_packets": [
                        {
                            "index": 0,
                            "format": 135,
                            "format_name": "indirect_buffer",
                            "indirect_buffer": {
                                "ib_base": 4886718345,
                                "ib_size": 16
                            }
                        },
                        {
                            "index": 1,
                            "format": 129,
                            "format_name": "release_fence"
                        }
                    ]
                }
            ]
        }
    ]
})";

// With die 0 and the flag false, the file name has no die part. The stub's recorded arguments show
// lspci was run as -s with the bus id, then -v.
TEST_F(QueueDump, TwoQueuesGiveTheExactDocument) {
  LayOutTwoQueues();
  QzProcessInfo info(kPid, Out());
  ASSERT_EQ(info.DumpQueues(0, 0, kBus, false), 0);
  const std::string path = Out() + "/pid_4242_gpu_0.json";
  EXPECT_EQ(info.GetJsonPath(), path);
  EXPECT_EQ(info.GetResultText(0), "Dump queue done, json: " + path);
  EXPECT_EQ(qztest::ReadFile(path), kTwoQueueJson);
  EXPECT_EQ(LspciArgs(), std::string("-s\n") + kBus + "\n-v\n");
  // Every register access maps the one register page of die 0.
  for (uint64_t offset : ops_->mapOffsets) EXPECT_EQ(offset, kBar + 0x70000);
}

// Without a folder, the file goes to the working folder and the result text uses ./. The test
// changes into Out() around the call and changes back before any assertion can return early.
TEST_F(QueueDump, DefaultFolderIsTheWorkingFolder) {
  LayOutTwoQueues();
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(Out().c_str()), 0);
  QzProcessInfo info(kPid);
  const int rc = info.DumpQueues(3, 0, kBus, false);
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(info.GetResultText(0), "Dump queue done, json: ./pid_4242_gpu_3.json");
  EXPECT_EQ(qztest::ReadFile(Out() + "/pid_4242_gpu_3.json"), kTwoQueueJson);
}

// Die 1's page is at kBar + 0x80000 + 0x70000, which the bank wrapper also serves, so the same
// document comes out under a name with die_1.
TEST_F(QueueDump, SecondDieReadsItsOwnWindowAndNamesItsFile) {
  LayOutTwoQueues();
  QzProcessInfo info(kPid, Out());
  ASSERT_EQ(info.DumpQueues(2, 1, kBus, true), 0);
  EXPECT_EQ(info.GetJsonPath(), Out() + "/pid_4242_gpu_2_die_1.json");
  EXPECT_EQ(qztest::ReadFile(info.GetJsonPath()), kTwoQueueJson);
  ASSERT_FALSE(ops_->mapOffsets.empty());
  for (uint64_t offset : ops_->mapOffsets) EXPECT_EQ(offset, kBar + 0x80000 + 0x70000);
}

// Without a pasid file under 4242, the dump looks for a proc folder whose nspid equals the pid.
// Folder 100 (nspid 1) is passed over, and folder 200 supplies pasid 7.
TEST_F(QueueDump, NamespacePidFindsItsPasidThroughNspid) {
  LayOutTwoQueues();
  ::unlink((root_ / "sys/class/tavren/qzcd/proc/4242/pasid").c_str());
  qztest::WriteFile(root_ / "sys/class/tavren/qzcd/proc/100/nspid", "1\n");
  qztest::WriteFile(root_ / "sys/class/tavren/qzcd/proc/100/pasid", "9\n");
  qztest::WriteFile(root_ / "sys/class/tavren/qzcd/proc/200/nspid", "4242\n");
  qztest::WriteFile(root_ / "sys/class/tavren/qzcd/proc/200/pasid", "7\n");
  QzProcessInfo info(kPid, Out());
  EXPECT_EQ(info.DumpQueues(0, 0, kBus, false), 0);
}

// The pasid is read from the other driver folder with leading spaces and trailing text around it,
// and 7 is still taken.
TEST_F(QueueDump, OlderDriverFolderIsUsedWhenTheFirstIsAbsent) {
  LayOutTwoQueues();
  std::filesystem::remove_all(root_ / "sys/class/tavren");
  qztest::WriteFile(root_ / "sys/class/qzcd/qzcd/proc/4242/pasid", "  7 trailing\n");
  QzProcessInfo info(kPid, Out());
  EXPECT_EQ(info.DumpQueues(0, 0, kBus, false), 0);
}

// A second call on the same object clears the results before failing with 4 and writes no file for
// device 1. The json path from the first call is not cleared.
TEST_F(QueueDump, ResultObjectIsReusedAndClearedPerCall) {
  LayOutTwoQueues();
  QzProcessInfo info(kPid, Out());
  ASSERT_EQ(info.DumpQueues(0, 0, kBus, false), 0);
  EXPECT_EQ(info.GetResults().size(), 2u);
  SetLspci("");
  EXPECT_EQ(info.DumpQueues(1, 0, kBus, false), 4);
  EXPECT_TRUE(info.GetResults().empty());
  EXPECT_EQ(info.GetJsonPath(), Out() + "/pid_4242_gpu_0.json");  // kept from the last success
  EXPECT_FALSE(qztest::FileExists(Out() + "/pid_4242_gpu_1.json"));
}

// ---- result codes, each from its own fixture ---------------------------------

TEST_F(QueueDump, NotRootGivesPermissionDenied) {
  LayOutTwoQueues();
  // The check runs in a forked child that drops to uid 65534, so the test process stays root.
  // _exit skips the framework's teardown in the child and hands back the result code as the exit
  // status.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(100);
    QzProcessInfo info(kPid, Out());
    ::_exit(info.DumpQueues(0, 0, kBus, false));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(qztest::FileExists(Out() + "/pid_4242_gpu_0.json"));
  EXPECT_EQ(QzProcessInfo(kPid).GetResultText(1), "Permission denied");
}

struct CodeCase {
  const char* name;
  int code;
  const char* text;
};

class QueueDumpCode : public QueueDump, public ::testing::WithParamInterface<CodeCase> {
 protected:
  // Spoils the two-queue fixture in the way the case names.
  std::string Spoil(const std::string& name) {
    std::string pid = kPid;
    // The only nspid present is 42420, so a pid that is merely a prefix of it must not match.
    if (name == "NoPasid") {
      ::unlink((root_ / "sys/class/tavren/qzcd/proc/4242/pasid").c_str());
      qztest::WriteFile(root_ / "sys/class/tavren/qzcd/proc/200/nspid", "42420\n");
    } else if (name == "PidNotDecimal") {
      // A path-like pid is refused even though it leads to the same folder.
      pid = "4242/../4242";
    } else if (name == "PasidNotNumber") {
      qztest::WriteFile(root_ / "sys/class/tavren/qzcd/proc/4242/pasid", "none\n");
    } else if (name == "PasidEmpty") {
      qztest::WriteFile(root_ / "sys/class/tavren/qzcd/proc/4242/pasid", "");
    } else if (name == "NoWindow") {
      SetLspci("3b:00.0 Processing accelerators\n\tMemory at 200000 [size=16M]\n");
    } else if (name == "NoLspci") {
      // An empty folder as the whole PATH leaves no lspci to run.
      qztest::MakeDirs(tmp_ / "nobin");
      ::setenv("PATH", (tmp_ / "nobin").c_str(), 1);
    } else if (name == "NoLspciOutput") {
      SetLspci("");
    } else if (name == "WindowNotHex") {
      SetLspci("\tMemory at zz00 (32-bit) [size=1M]\n");
    } else if (name == "NoDevMem") {
      ::unlink(DevMem().c_str());
    } else if (name == "DevMemNotMappable") {
      ::unlink(DevMem().c_str());
      // A FIFO in place of /dev/mem makes the mapping fail.
      EXPECT_EQ(::mkfifo(DevMem().c_str(), 0600), 0);
    } else if (name == "WindowPastAddressSpace") {
      // Adding the 0x70000 register offset to this base passes 2^64, so mapping fails with 6.
      SetLspci("\tMemory at fffffffffff90000 (64-bit) [size=1M]\n");
    } else if (name == "AllForeign") {
      // Removing the banks of the process's two queues leaves only the foreign, inactive and empty
      // ones, so no queue is found.
      ops_->banks.erase(0x01);
      ops_->banks.erase(0x23);
    }
    return pid;
  }
};

TEST_P(QueueDumpCode, GivesItsCodeAndNoFile) {
  LayOutTwoQueues();
  const std::string pid = Spoil(GetParam().name);
  QzProcessInfo info(pid, Out());
  EXPECT_EQ(info.DumpQueues(0, 0, kBus, false), GetParam().code);
  EXPECT_EQ(info.GetResultText(GetParam().code), GetParam().text);
  EXPECT_TRUE(qztest::ReadFile(Out() + "/pid_4242_gpu_0.json").empty());
  EXPECT_TRUE(info.GetJsonPath().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueueDumpCode,
    ::testing::Values(CodeCase{"NoPasid", 2, "Invalid pid"}, CodeCase{"PidNotDecimal", 2, "Invalid pid"},
                      CodeCase{"PasidNotNumber", 3, "Get pasid failed"},
                      CodeCase{"PasidEmpty", 3, "Get pasid failed"},
                      CodeCase{"NoWindow", 4, "Get bar5 address failed"},
                      CodeCase{"NoLspci", 4, "Get bar5 address failed"},
                      CodeCase{"NoLspciOutput", 4, "Get bar5 address failed"},
                      CodeCase{"WindowNotHex", 4, "Get bar5 address failed"},
                      CodeCase{"NoDevMem", 5, "Open config file failed"},
                      CodeCase{"DevMemNotMappable", 6, "Map data failed"},
                      CodeCase{"WindowPastAddressSpace", 6, "Map data failed"},
                      CodeCase{"AllForeign", 7, "Empty queue info"}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// Codes outside 0..8 give Unknown. Code 0 before any dump ends after json: because the path is
// still empty.
TEST(QueueDumpText, UnknownCodes) {
  QzProcessInfo info(kPid);
  EXPECT_EQ(info.GetResultText(-1), "Unknown");
  EXPECT_EQ(info.GetResultText(9), "Unknown");
  EXPECT_EQ(info.GetResultText(0), "Dump queue done, json: ");
}

// A symlink at the output path makes the write fail with 8. The target keeps its text and the json
// path stays empty.
TEST_F(QueueDump, AFileThatCannotBeWrittenIsReportedAsAFailure) {
  LayOutTwoQueues();
  qztest::WriteFile(tmp_ / "target", "keep");
  qztest::MakeSymlink(tmp_ / "target", Out() + "/pid_4242_gpu_0.json");
  QzProcessInfo info(kPid, Out());
  EXPECT_EQ(info.DumpQueues(0, 0, kBus, false), 8);
  EXPECT_EQ(info.GetResultText(8), "Write json file failed");
  EXPECT_EQ(qztest::ReadFile(tmp_ / "target"), "keep");
  EXPECT_TRUE(info.GetJsonPath().empty());
}

// ---- ring sizes ----------------------------------------------------------------

struct RingCase {
  const char* name;
  uint32_t sizeReg;
  uint64_t rbSize;
  bool read;
};

class QueueDumpRing : public QueueDump, public ::testing::WithParamInterface<RingCase> {};

// rb_size is 2 to the power sizeReg + 1, computed in 64 bits. 9 gives 1024; 0xFFFFFFFF + 1 wraps
// to 0 and gives 1; 63 gives 2^64, which wraps to 0. Rings of 2^21, 2^63 and 0 slots are not read
// but still show their size in the file. A ring that is read is fetched as rb_size * 64 bytes,
// giving the one format-129 packet at slot 0.
TEST_P(QueueDumpRing, SizeIsComputedIn64BitsAndCapped) {
  QueueRegs q;
  q.rbBase = 0x40000;
  q.sizeReg = GetParam().sizeReg;
  SetQueue(0, 0, q);
  Put<uint8_t>(ProcMem(), 0x40000, 129);
  QzProcessInfo info(kPid, Out());
  ASSERT_EQ(info.DumpQueues(0, 0, kBus, false), 0);
  const QzQueueInfo& queue = info.GetResults().at(0).at(0);
  EXPECT_EQ(queue.rb_size, GetParam().rbSize);
  size_t ringBytes = 0;
  for (const auto& r : ops_->reads) {
    if (r.first == "/proc/4242/mem") ringBytes += r.second;
  }
  if (GetParam().read) {
    EXPECT_EQ(ringBytes, GetParam().rbSize * 64);
    EXPECT_EQ(queue.packets.size(), 1u);
  } else {
    EXPECT_EQ(ringBytes, 0u);
    EXPECT_TRUE(queue.packets.empty());
    EXPECT_NE(qztest::ReadFile(info.GetJsonPath()).find("\"rb_size\": " + std::to_string(GetParam().rbSize) +
                                                        ",\n                    \"ib_base\""),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, QueueDumpRing,
                         ::testing::Values(RingCase{"Small", 9, 1024, true},
                                           RingCase{"PowerWrapsToOneSlot", 0xFFFFFFFF, 1, true},
                                           RingCase{"AboveCap", 20, uint64_t{1} << 21, false},
                                           RingCase{"Huge", 62, uint64_t{1} << 63, false},
                                           RingCase{"PowerPast64Bits", 63, 0, false}),
                         [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

// Two 64-byte slots that start 64 bytes before the end of process memory cross that end, so the
// ring read fails. The queue stays in the results, indexed by pipe and then queue, with no
// packets.
TEST_F(QueueDump, UnreadableRingKeepsTheQueueWithoutPackets) {
  QueueRegs q;
  q.rbBase = kProcMemSize - 64;  // the second slot lies past the end of the memory
  q.sizeReg = 0;
  SetQueue(1, 2, q);
  Put<uint8_t>(ProcMem(), kProcMemSize - 64, 129);
  QzProcessInfo info(kPid, Out());
  ASSERT_EQ(info.DumpQueues(0, 0, kBus, false), 0);
  EXPECT_TRUE(info.GetResults().at(1).at(2).packets.empty());
  EXPECT_NE(qztest::ReadFile(info.GetJsonPath()).find("\"mql_packets\": []"), std::string::npos);
}

// ---- the dump over a device selection ------------------------------------------

TEST_F(QueueDump, SelectionFoldsResultsIntoTheStatus) {
  LayOutTwoQueues();
  // Device 0 dumps die 0. Device 1, counted with two dies, dumps die 1 on the same bus, so it gets
  // a die line and a die part in its file name. Device 100 is a GVM device and prints a result
  // with code 3 instead. The status returned is 3.
  const std::map<int, QzSmlDeviceInfo> devices = {{0, Device(0, kBus)},
                                                  {1, Device(1, "0000:3c:00.0")},
                                                  {100, Device(100, "0000:5e:00.0", QZ_SML_DEVICE_KIND_GVM)}};
  const std::map<int, std::set<unsigned>> dies = {{0, {0}}, {1, {1}}, {100, {0}}};
  const std::unordered_map<int, unsigned> counts = {{0, 1}, {1, 2}, {100, 1}};
  RecordingPrinter printer;
  EXPECT_EQ(DumpQueues(devices, dies, counts, kPid, printer, Out()), 3u);
  ASSERT_EQ(printer.lines.size(), 3u);
  EXPECT_EQ(printer.lines[0], "GPU#0 --dump-queue Dump queue done, json: " + Out() + "/pid_4242_gpu_0.json");
  EXPECT_EQ(printer.lines[1],
            "GPU#1 DIE#1 --dump-queue Dump queue done, json: " + Out() + "/pid_4242_gpu_1_die_1.json");
  EXPECT_EQ(printer.lines[2], "GPU#100 --dump-queue code 3");
  EXPECT_TRUE(qztest::FileExists(Out() + "/pid_4242_gpu_1_die_1.json"));
}

TEST_F(QueueDump, EmptyDumpIsNoFailureButALaterFailureIs) {
  // With no banks, no queue of the process is found. That result is printed, but the status stays
  // 0.
  ops_->banks.clear();  // no queue of the process anywhere
  const std::map<int, QzSmlDeviceInfo> devices = {{0, Device(0, kBus)}};
  RecordingPrinter printer;
  EXPECT_EQ(DumpQueues(devices, {{0, {0}}}, {{0, 1}}, kPid, printer, Out()), 0u);
  EXPECT_EQ(printer.lines, std::vector<std::string>{"GPU#0 --dump-queue Empty queue info"});

  // Device 0 is GVM and device 1 has no bus id; the expected status for the pair is 1.
  const std::map<int, QzSmlDeviceInfo> two = {{0, Device(0, "", QZ_SML_DEVICE_KIND_GVM)}, {1, Device(1, "")}};
  RecordingPrinter second;
  EXPECT_EQ(DumpQueues(two, {{0, {0}}, {1, {0}}}, {{0, 1}, {1, 1}}, kPid, second, Out()), 1u);
}

TEST_F(QueueDump, DeviceWithoutBusIdIsSkippedWithAFailureLine) {
  LayOutTwoQueues();
  const std::map<int, QzSmlDeviceInfo> devices = {{0, Device(0, "")}};
  // An empty bus id is refused before lspci runs or /dev/mem is mapped, and the line carries the
  // text of code 4.
  RecordingPrinter printer;
  EXPECT_EQ(DumpQueues(devices, {{0, {0}}}, {{0, 1}}, kPid, printer, Out()), 1u);
  EXPECT_EQ(printer.lines, std::vector<std::string>{"GPU#0 --dump-queue Get bar5 address failed"});
  EXPECT_FALSE(qztest::FileExists(tmp_ / "bin/lspci.args"));  // lspci never asked for every device
  EXPECT_TRUE(ops_->mapOffsets.empty());
  EXPECT_FALSE(qztest::FileExists(Out() + "/pid_4242_gpu_0.json"));
}

TEST_F(QueueDump, NonNumericPidIsRefusedBeforeAnyPathIsUsed) {
  LayOutTwoQueues();
  const std::map<int, QzSmlDeviceInfo> devices = {{0, Device(0, kBus)}};
  // Pids that are not plain decimals, or are 0 or too large such as 99999999999, are refused with
  // an error line. This happens before lspci, process memory or /dev/mem is touched.
  for (const std::string pid : {"../../etc", "12a", "", "-1", "0", "99999999999", " 42"}) {
    RecordingPrinter printer;
    EXPECT_EQ(DumpQueues(devices, {{0, {0}}}, {{0, 1}}, pid, printer, Out()), 1u) << pid;
    ASSERT_EQ(printer.lines.size(), 1u) << pid;
    EXPECT_EQ(printer.lines[0].rfind("ERR error: Invalid pid: ", 0), 0u) << printer.lines[0];
  }
  EXPECT_FALSE(qztest::FileExists(tmp_ / "bin/lspci.args"));
  EXPECT_TRUE(ops_->reads.empty());
  EXPECT_TRUE(ops_->mapOffsets.empty());
}

}  // namespace

namespace {

// A printer with the console printer's operation names, used through the adapter.
struct ConsoleLike {
  // Has the printer's operations without deriving from QzQueueDumpPrinter. Each operation joins
  // its arguments with no separator, so forwarded values are easy to compare.
  std::vector<std::string> lines;
  void PrintDeviceKeyValue(int device, const std::string& key, const std::string& value) {
    lines.push_back(std::to_string(device) + key + value);
  }
  void PrintDieKeyValue(int device, int die, const std::string& key, const std::string& value) {
    lines.push_back(std::to_string(device) + std::to_string(die) + key + value);
  }
  void PrintDeviceResult(int device, const std::string& what, unsigned code) {
    lines.push_back(std::to_string(device) + what + std::to_string(code));
  }
  void PrintDieResult(int device, int die, const std::string& what, unsigned code) {
    lines.push_back(std::to_string(device) + std::to_string(die) + what + std::to_string(code));
  }
  void PrintError(const std::string& text) { lines.push_back(text); }
};

TEST(QueueDumpPrinter, AdapterForwardsToTheConsolePrinter) {
  ConsoleLike console;
  QzQueueDumpPrinterFor<ConsoleLike> printer(console);
  const std::map<int, QzSmlDeviceInfo> devices = {{5, Device(5, "", QZ_SML_DEVICE_KIND_GVM)}};
  // The escape byte in the pid shows as ? in the error line. With a valid pid, each of the GVM
  // device's two dies gets a result line with code 3.
  EXPECT_EQ(DumpQueues(devices, {{5, {0, 1}}}, {{5, 2}}, "12\x1b[2J", printer), 1u);
  EXPECT_EQ(DumpQueues(devices, {{5, {0, 1}}}, {{5, 2}}, "12", printer), 3u);
  EXPECT_EQ(console.lines, (std::vector<std::string>{
                               "error: Invalid pid: 12?[2J, --dump-queue needs a decimal process id",
                               "50--dump-queue3", "51--dump-queue3"}));
}

}  // namespace
