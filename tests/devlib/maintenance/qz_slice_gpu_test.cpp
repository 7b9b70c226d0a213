// GPU slices (sGPU) through the flat API and the service.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devlib/maintenance/qz_firmware_test_support.h"
#include "maintenance/qz_slice_gpu.h"
#include "qzsml.h"

namespace {

using qzfirmwaretest::Board;
using qzfirmwaretest::BuiltMachine;
using qzfirmwaretest::ExampleMachine;
using qzfirmwaretest::kSlicedBus;
using qzfirmwaretest::kTwoDieBus;
using qzfirmwaretest::VfBoard;
using qzfirmwaretest::WriteLine;
using qztest::FileExists;
using qztest::MakeDirs;
using qztest::ReadFile;
using qztest::WriteFile;

// Board index 1 in the example machine is in sGPU mode; index 0 is the native two-die board.
constexpr int kSliced = 1;  // example index of the board in sGPU mode
// Root-relative path of the sliced board, as the write log names it.
const std::string kSlicedRel = std::string("sys/bus/pci/devices/") + kSlicedBus;

class SlicedBoard : public ExampleMachine {
 protected:
  // Pool is the board's sgpu folder. Slice(n) is a slice folder inside it. Stats(n) is the slice's
  // statistics folder under the board's die folder.
  std::string Pool() const { return PciDir(kSlicedBus) + "/sgpu/"; }
  std::string Slice(unsigned n) const { return Pool() + "sgpu" + std::to_string(n) + "/"; }
  std::string Stats(unsigned n) const { return DieDir(kSlicedBus) + "sgpu" + std::to_string(n) + "/"; }
};

// ---- mode -------------------------------------------------------------------

TEST_F(SlicedBoard, ModeReadsAndWrites) {
  int mode = -1;
  EXPECT_EQ(qzSmlExGetSgpuMode(kSliced, &mode), QZ_SML_SUCCESS);
  // The sliced board's model file reads as mode 1 and the native board's as mode 0.
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(qzSmlExGetSgpuMode(0, &mode), QZ_SML_SUCCESS);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(qzSmlExSetSgpuMode(0, 5), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetSgpuMode(kSliced, 0), QZ_SML_SUCCESS);
  // Any nonzero mode is written as "sgpu" (5 here) and 0 as "native". Each goes to the board's
  // model file.
  EXPECT_EQ(Writes(), WriteLine(std::string("sys/bus/pci/devices/") + kTwoDieBus + "/model", "sgpu") +
                          WriteLine(kSlicedRel + "/model", "native"));
  std::remove((PciDir(kTwoDieBus) + "/model").c_str());
  // With no model file, both getting and setting the mode are not supported.
  EXPECT_EQ(qzSmlExGetSgpuMode(0, &mode), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExSetSgpuMode(0, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetSgpuMode(kSliced, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetSgpuMode(3, &mode), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
}

// Every slice operation but the mode pair and the count, as a call on the
// service's member.
std::vector<std::pair<const char*, std::function<QzSmlReturn(int)>>> SliceOperations() {
  // Static so that the capture-free lambdas below can use them across calls.
  static unsigned u = 0;
  static int i = 0;
  static char buf[64];
  static unsigned len = sizeof buf;
  static QzSmlSgpuInfo info;
  static QzSmlSgpuPoolInfo pool;
  static QzSmlSgpuMemoryInfo mem;
  static int values[4];
  // The text members write back into len, so len is reset to the buffer size before each such
  // call.
  return {
      {"CreateSgpu", [](int d) { return qzSmlExCreateSgpu(d, 1, 1, &u); }},
      {"RemoveSgpu", [](int d) { return qzSmlExRemoveSgpu(d, 0); }},
      {"SetSgpuVramQuota", [](int d) { return qzSmlExSetSgpuVramQuota(d, 0, 1); }},
      {"SetSgpuSchedQuota", [](int d) { return qzSmlExSetSgpuSchedQuota(d, 0, 1); }},
      {"GetSgpuInfo", [](int d) { return qzSmlExGetSgpuInfo(d, 0, &info); }},
      {"SetSgpuOnline", [](int d) { return qzSmlExSetSgpuOnline(d, 0, 1); }},
      {"GetSgpuActiveState", [](int d) { return qzSmlExGetSgpuActiveState(d, 0, &i); }},
      {"GetSgpuPoolQuota", [](int d) { return qzSmlExGetSgpuPoolQuota(d, &pool); }},
      {"GetSgpuUtilization", [](int d) { return qzSmlExGetSgpuUtilization(d, 0, &u); }},
      {"GetSgpuMemoryInfo", [](int d) { return qzSmlExGetSgpuMemoryInfo(d, 0, &mem); }},
      {"GetSgpuSchedTimeslice", [](int d) { return qzSmlExGetSgpuSchedTimeslice(d, &u); }},
      {"SetSgpuSchedTimeslice", [](int d) { return qzSmlExSetSgpuSchedTimeslice(d, 1); }},
      {"GetSgpuSchedClass", [](int d) { return qzSmlExGetSgpuSchedClass(d, &u); }},
      {"SetSgpuSchedClass", [](int d) { return qzSmlExSetSgpuSchedClass(d, 1); }},
      {"GetSgpuAlias", [](int d) { len = sizeof buf; return qzSmlExGetSgpuAlias(d, 0, buf, &len); }},
      {"SetSgpuAlias", [](int d) { return qzSmlExSetSgpuAlias(d, 0, "a"); }},
      {"GetSgpuAnnotationId", [](int d) { len = sizeof buf; return qzSmlExGetSgpuAnnotationId(d, 0, buf, &len); }},
      {"GetSgpuOverrun", [](int d) { unsigned n = 4; return qzSmlExGetSgpuOverrun(d, 0, values, &n); }},
      {"GetSgpuGpuId", [](int d) { return qzSmlExGetSgpuGpuId(d, 0, &u); }},
  };
}

TEST_F(SlicedBoard, NativeBoardRefusesEverySliceOperationButStillCounts) {
  // The two-die board is native but carries the files of two slices.
  const std::string native = PciDir(kTwoDieBus);
  // Copies the sliced board's two slice folders under the native board, so only the mode check can
  // refuse.
  std::filesystem::copy(Pool(), native + "/sgpu", std::filesystem::copy_options::recursive);
  for (const auto& [name, call] : SliceOperations()) EXPECT_EQ(call(0), QZ_SML_ERROR_NOT_SUPPORTED) << name;
  // No operation wrote a file on the native board.
  EXPECT_EQ(Writes(), "");
  // The count reads the copied files and ignores the mode.
  EXPECT_EQ(qzSmlExGetSgpuCount(0), 2);
  // In sGPU mode the same calls get past the mode check.
  for (const auto& [name, call] : SliceOperations()) EXPECT_NE(call(kSliced), QZ_SML_ERROR_NOT_SUPPORTED) << name;
}

TEST_F(BuiltMachine, VirtualFunctionHasNoSlices) {
  qztest::SimBoard vf = VfBoard("0000:03:00.0");
  // The virtual function carries the files of two slices, so only the virtual-function check can
  // refuse.
  vf.sgpuSlices = 2;  // files as a sliced board has them
  sim_.AddBoard(vf);
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  int mode = -1;
  EXPECT_EQ(qzSmlExGetSgpuMode(0, &mode), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExSetSgpuMode(0, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  for (const auto& [name, call] : SliceOperations()) EXPECT_EQ(call(0), QZ_SML_ERROR_NOT_SUPPORTED) << name;
  EXPECT_EQ(Writes(), "");
  // The refused mode read leaves mode untouched.
  EXPECT_EQ(mode, -1);
  // The count has no guard: it counts what the files say.
  EXPECT_EQ(qzSmlExGetSgpuCount(0), 2);
}

// ---- creation ---------------------------------------------------------------

TEST_F(SlicedBoard, CreateTakesTheLowestFreeIndex) {
  // Slices 0, 1 and 3; entries that are no slice folders do not count.
  for (const char* name : {"sgpu3", "sgpu", "sgpux", "sgpu-1", "sgpu2x"}) MakeDirs(Pool() + name);
  // Existing slices are 0, 1 and 3; sgpu, sgpux, sgpu-1 and sgpu2x are ignored. So 2 is the lowest
  // free index.
  unsigned index = 99;
  // The simulated driver makes no folder for the new slice, so the quota
  // write fails and the slice is removed again.
  EXPECT_EQ(qzSmlExCreateSgpu(kSliced, 8192, 30, &index), QZ_SML_ERROR_SYSFS);
  // A failed create leaves the caller's index untouched.
  EXPECT_EQ(index, 99u);
  EXPECT_EQ(Writes(), WriteLine(kSlicedRel + "/sgpu/create", "8192") +
                          WriteLine(kSlicedRel + "/sgpu/sgpu2/sched_quota", "30") +
                          WriteLine(kSlicedRel + "/sgpu/remove", "2"));
  // Without a place for the index the create is refused.
  EXPECT_EQ(qzSmlExCreateSgpu(kSliced, 1, 1, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
}

TEST_F(SlicedBoard, RefusedCreateIsReturnedAndNothingElseWritten) {
  // The reply file makes the simulated driver refuse the create write.
  WriteFile(Pool() + "create.replies", "> 4096\nok\n");
  unsigned index = 99;
  EXPECT_EQ(qzSmlExCreateSgpu(kSliced, 999999, 30, &index), QZ_SML_ERROR_SYSFS_WRITE);
  // The refused create stops there: no quota write and no remove follow.
  EXPECT_EQ(Writes(), WriteLine(kSlicedRel + "/sgpu/create", "999999"));
}

// A slice service whose quota write first makes the slice folder, as the
// driver does on "create"; a folder that is already there is a refusal.
class DriverLikeSlices : public qzsml::QzSliceGpu {
 public:
  // pool must end in a slash, because slice folder names are appended to it directly.
  explicit DriverLikeSlices(std::string pool) : pool_(std::move(pool)) {}
  QzSmlReturn SetSgpuSchedQuota(qzsml::IQzDevice* device, unsigned index, unsigned value) override {
    const std::string slice = pool_ + "sgpu" + std::to_string(index);
    // create_directory returns false if the folder already exists. Two creates picking the same
    // index would therefore make the second one fail here.
    if (!std::filesystem::create_directory(slice)) return QZ_SML_ERROR_SYSFS_WRITE;
    WriteFile(slice + "/sched_quota", "");
    return QzSliceGpu::SetSgpuSchedQuota(device, index, value);
  }

 private:
  std::string pool_;
};

TEST_F(SlicedBoard, CreatedSliceGetsItsQuota) {
  DriverLikeSlices slices(Pool());
  auto device = qzsml::QzSmlContext::Instance().GetDevice(kSliced);
  unsigned index = 99;
  // The create writes 4096 to create, then sets quota 40 on the index it chose, 2.
  EXPECT_EQ(slices.CreateSgpu(device.get(), 4096, 40, &index), QZ_SML_SUCCESS);
  EXPECT_EQ(index, 2u);
  // The quota lands in the folder that the override made, written as "40" and a newline.
  EXPECT_EQ(ReadFile(Slice(2) + "sched_quota"), "40\n");
  EXPECT_EQ(Writes(), WriteLine(kSlicedRel + "/sgpu/create", "4096") +
                          WriteLine(kSlicedRel + "/sgpu/sgpu2/sched_quota", "40"));
}

TEST_F(SlicedBoard, ConcurrentCreatesGetDistinctSlices) {
  DriverLikeSlices slices(Pool());
  auto device = qzsml::QzSmlContext::Instance().GetDevice(kSliced);
  constexpr int kThreads = 6;
  std::vector<unsigned> indexes(kThreads, 99);
  // Counts creates that did not return success, across threads.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      if (slices.CreateSgpu(device.get(), 1024, 5, &indexes[t]) != QZ_SML_SUCCESS) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Six creates on a pool holding slices 0 and 1 get 2 to 7, one each. Any two picking the same
  // index would have tripped the folder check above.
  EXPECT_EQ(std::set<unsigned>(indexes.begin(), indexes.end()), (std::set<unsigned>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ReadFile(Pool() + "remove"), "");  // no creation removed a slice
}

// ---- count and the slice ids of the log collection ---------------------------

TEST_F(SlicedBoard, CountLooksForSixteenMinusAvailableSlices) {
  // With the default files, two slices are counted.
  EXPECT_EQ(qzSmlExGetSgpuCount(kSliced), 2);
  // 13 available: three slices are looked for. Slice 1's id does not read
  // (found, not counted); slice 5 lies beyond the third found one.
  WriteFile(Pool() + "available_devcnt", "13\n");
  WriteFile(Slice(1) + "gpu_id", "none\n");
  WriteFile(Slice(4) + "gpu_id", "1204\n");
  WriteFile(Slice(5) + "gpu_id", "1205\n");
  // Looked for: 16 − 13 = 3 folders, found in order 0, 1, 4. Slice 1's id does not read, so only 0
  // and 4 count: 2.
  EXPECT_EQ(qzSmlExGetSgpuCount(kSliced), 2);
  WriteFile(Slice(1) + "gpu_id", "1202\n");
  // Once slice 1's id reads, all three found count: 3.
  EXPECT_EQ(qzSmlExGetSgpuCount(kSliced), 3);
  for (const char* text : {"16\n", "40\n", "-3\n", "x\n"}) {
    WriteFile(Pool() + "available_devcnt", text);
    // "16" leaves 0 slices to look for; "40" and "x" give 0. "-3" means 16 + 3 = 19 to look for,
    // but only folders 0, 1, 4 and 5 exist, all with readable ids: 4.
    EXPECT_EQ(qzSmlExGetSgpuCount(kSliced), std::string(text) == "-3\n" ? 4 : 0) << text;
  }
  std::remove((Pool() + "available_devcnt").c_str());
  EXPECT_EQ(qzSmlExGetSgpuCount(kSliced), 0);
  EXPECT_EQ(qzSmlExGetSgpuCount(0), 0);    // no "sgpu" folder
  EXPECT_EQ(qzSmlExGetSgpuCount(3), 0);    // no device object
  EXPECT_EQ(qzSmlExGetSgpuCount(-1), 0);
}

// The firmware-ring mapping of the log collection looks for the first slice
// whose GPU id reads when the board's own GPU id is 0.
TEST_F(SlicedBoard, SliceIdSearchOfTheLogCollection) {
  // Slice 0 keeps its folder but loses its gpu_id, leaving slice 1 as the only one counted.
  std::remove((Slice(0) + "gpu_id").c_str());
  const int count = qzSmlExGetSgpuCount(kSliced);
  ASSERT_EQ(count, 1);
  unsigned id = 0;
  unsigned i = 0;
  // Tries each of the 16 possible slice indexes until an id reads.
  for (; i < 16; ++i) {
    if (qzSmlExGetSgpuGpuId(kSliced, i, &id) == QZ_SML_SUCCESS) break;
  }
  EXPECT_EQ(i, 1u);
  // Slice 1 is the first slice whose id reads, with id 1202.
  EXPECT_EQ(id, 1202u);
  EXPECT_EQ(qzSmlExGetSgpuGpuId(kSliced, 0, &id), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(Writes(), "");
}

// ---- records ----------------------------------------------------------------

TEST_F(SlicedBoard, InfoOfASlice) {
  QzSmlSgpuInfo info;
  // Filled with 0x55 so that any field the call does not set would show.
  std::memset(&info, 0x55, sizeof info);
  ASSERT_EQ(qzSmlExGetSgpuInfo(kSliced, 1, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(info.deviceIndex, 1u);
  EXPECT_EQ(info.sgpuIndex, 1u);
  EXPECT_EQ(info.vramQuota, 4096u);
  EXPECT_EQ(info.schedQuota, 25u);
  EXPECT_EQ(info.schedPriority, 1u);
  EXPECT_EQ(info.minor, 201u);
  EXPECT_EQ(info.online, 1u);
  // The uuid is built from the unique_id of the slice's layout node, 202 for slice 1.
  EXPECT_STREQ(info.uuid, "GPU-5a7e5100-0000-4000-8000-0000000202");

  // A long unique id is cut to 95 characters; an empty one leaves the uuid empty.
  const std::string node = root() + "/sys/class/tavren/qzcd/layout/nodes/202/unique_id";
  WriteFile(node, std::string(200, 'u') + "\n");
  ASSERT_EQ(qzSmlExGetSgpuInfo(kSliced, 1, &info), QZ_SML_SUCCESS);
  // "GPU-" plus 91 characters of the 200 makes 95.
  EXPECT_EQ(std::string(info.uuid), "GPU-" + std::string(91, 'u'));
  WriteFile(node, "\n");
  ASSERT_EQ(qzSmlExGetSgpuInfo(kSliced, 1, &info), QZ_SML_SUCCESS);
  // An empty unique id gives an empty uuid, without the "GPU-" prefix.
  EXPECT_STREQ(info.uuid, "");

  // No node id: 3; a number that does not read: 4, with the earlier fields.
  WriteFile(Slice(1) + "minor", "not a number\n");
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(qzSmlExGetSgpuInfo(kSliced, 1, &info), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(info.schedPriority, 1u);
  // Fields read before minor keep their values; minor itself is 0, not the 0x55 fill.
  EXPECT_EQ(info.minor, 0u);
  std::remove((Slice(1) + "node_id").c_str());
  EXPECT_EQ(qzSmlExGetSgpuInfo(kSliced, 1, &info), QZ_SML_ERROR_NOT_SUPPORTED);
  // Slice 9 has no folder, so it fails the same way as a missing node id.
  EXPECT_EQ(qzSmlExGetSgpuInfo(kSliced, 9, &info), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST_F(SlicedBoard, ActiveStateOfTheSlicesLayoutNode) {
  int active = -1;
  EXPECT_EQ(qzSmlExGetSgpuActiveState(kSliced, 0, &active), QZ_SML_SUCCESS);
  // Slice 0's layout node is 201, and its active file reads 1.
  EXPECT_EQ(active, 1);
  WriteFile(root() + "/sys/class/tavren/qzcd/layout/nodes/201/active", "0\n");
  EXPECT_EQ(qzSmlExGetSgpuActiveState(kSliced, 0, &active), QZ_SML_SUCCESS);
  EXPECT_EQ(active, 0);
  WriteFile(Slice(0) + "node_id", "not support\n");
  // A node id that does not read as a number fails the lookup with QZ_SML_ERROR_SYSFS.
  EXPECT_EQ(qzSmlExGetSgpuActiveState(kSliced, 0, &active), QZ_SML_ERROR_SYSFS);
}

TEST_F(SlicedBoard, PoolQuotaInItsReadOrder) {
  QzSmlSgpuPoolInfo pool;
  ASSERT_EQ(qzSmlExGetSgpuPoolQuota(kSliced, &pool), QZ_SML_SUCCESS);
  EXPECT_EQ(pool.totalVramQuota, 32768u);
  EXPECT_EQ(pool.availableVramQuota, 24576u);
  EXPECT_EQ(pool.availableSchedQuota, 50u);
  // The scheduling quota is read second: the VRAM left is filled, the total
  // is not reached.
  WriteFile(Pool() + "available_sched_quota", "not support\n");
  std::memset(&pool, 0x55, sizeof pool);
  EXPECT_EQ(qzSmlExGetSgpuPoolQuota(kSliced, &pool), QZ_SML_ERROR_SYSFS);
  // The available VRAM, read first, keeps its value.
  EXPECT_EQ(pool.availableVramQuota, 24576u);
  // The total reads 0 rather than the 0x55 fill: a field not reached is zeroed.
  EXPECT_EQ(pool.totalVramQuota, 0u);
}

TEST_F(SlicedBoard, Statistics) {
  unsigned utilization = 0;
  EXPECT_EQ(qzSmlExGetSgpuUtilization(kSliced, 1, &utilization), QZ_SML_SUCCESS);
  EXPECT_EQ(utilization, 31u);
  QzSmlSgpuMemoryInfo mem;
  ASSERT_EQ(qzSmlExGetSgpuMemoryInfo(kSliced, 0, &mem), QZ_SML_SUCCESS);
  // Byte counts: 4294967296 is 4 GiB, 1073741824 is 1 GiB and 3221225472 is 3 GiB.
  EXPECT_EQ(mem.values[0], 4294967296);
  EXPECT_EQ(mem.values[1], 1073741824);
  EXPECT_EQ(mem.values[2], 3221225472);
  int values[3] = {-1, -1, -1};
  unsigned count = 3;
  EXPECT_EQ(qzSmlExGetSgpuOverrun(kSliced, 1, values, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 3u);
  // One value for each line of the overrun file.
  EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{0, 1, 0}));
  // No statistics folder: 3.
  std::filesystem::remove_all(Stats(1));
  EXPECT_EQ(qzSmlExGetSgpuUtilization(kSliced, 1, &utilization), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetSgpuMemoryInfo(kSliced, 1, &mem), QZ_SML_ERROR_NOT_SUPPORTED);
  // All three statistics members read from the slice's statistics folder, so without it each is
  // not supported.
  EXPECT_EQ(qzSmlExGetSgpuOverrun(kSliced, 1, values, &count), QZ_SML_ERROR_NOT_SUPPORTED);
}

// file is the meminfo text; values are the three numbers expected afterwards, with 0 for any not
// filled.
struct MemCase {
  const char* file;
  QzSmlReturn expected;
  std::vector<int64_t> values;
};

class MemoryInfoOf : public SlicedBoard, public ::testing::WithParamInterface<MemCase> {};

TEST_P(MemoryInfoOf, ThreeSignedNumbersAfterTheFirstBlank) {
  WriteFile(Stats(0) + "meminfo", GetParam().file);
  QzSmlSgpuMemoryInfo mem;
  // Fill with 0x55 so that the expected zeros show the record was cleared.
  std::memset(&mem, 0x55, sizeof mem);
  EXPECT_EQ(qzSmlExGetSgpuMemoryInfo(kSliced, 0, &mem), GetParam().expected);
  EXPECT_EQ(std::vector<int64_t>(mem.values, mem.values + 3), GetParam().values);
}

// Cases: the full signed 64-bit range parses. A missing third line is a read error with that value
// left 0. "not supported" stops parsing with later values 0. A value that does not parse is a read
// error.
INSTANTIATE_TEST_SUITE_P(
    Files, MemoryInfoOf,
    ::testing::Values(MemCase{"a -1\nb 9223372036854775807\nc 0\n", QZ_SML_SUCCESS, {-1, INT64_MAX, 0}},
                      MemCase{"a 1\nb 2\n", QZ_SML_ERROR_SYSFS, {1, 2, 0}},
                      MemCase{"a 1\nb not supported\nc 3\n", QZ_SML_ERROR_NOT_SUPPORTED, {1, 0, 0}},
                      MemCase{"a 1\nb x\nc 3\n", QZ_SML_ERROR_SYSFS, {1, 0, 0}}));

TEST_F(SlicedBoard, OverrunCountsEveryLine) {
  WriteFile(Stats(0) + "overrun", "a: 4\nb: -2\nc: 7\nd: 9\n");
  int values[4] = {-1, -1, -1, -1};
  unsigned count = 3;
  // Four lines but room for three: the first three values are written, count is set to 4, and the
  // fourth slot keeps -1.
  EXPECT_EQ(qzSmlExGetSgpuOverrun(kSliced, 0, values, &count), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::vector<int>(values, values + 4), (std::vector<int>{4, -2, 7, -1}));
  count = 4;
  EXPECT_EQ(qzSmlExGetSgpuOverrun(kSliced, 0, values, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(values[3], 9);
  count = 0;
  // A count of 0 still reports the 4 needed.
  EXPECT_EQ(qzSmlExGetSgpuOverrun(kSliced, 0, values, &count), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(count, 4u);
  WriteFile(Stats(0) + "overrun", "a: 4\nb: not support\n");
  count = 4;
  // A line reading "not support" makes the whole call not supported.
  EXPECT_EQ(qzSmlExGetSgpuOverrun(kSliced, 0, values, &count), QZ_SML_ERROR_NOT_SUPPORTED);
  std::remove((Stats(0) + "overrun").c_str());
  // No overrun file is a read error, not a missing feature: the folder is still there.
  EXPECT_EQ(qzSmlExGetSgpuOverrun(kSliced, 0, values, &count), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(qzSmlExGetSgpuOverrun(kSliced, 0, nullptr, &count), QZ_SML_ERROR_INVALID_ARGUMENT);
}

// ---- texts ------------------------------------------------------------------

// A text member of a slice: (device, slice, buf, len).
using TextMember = QzSmlReturn (*)(int, unsigned, char*, unsigned*);

// capacity is the len passed in; text and length are the buffer and len expected back. A file of
// nullptr means the file is removed first.
struct TextCase {
  TextMember member;
  const char* fileName;
  const char* file;  // nullptr: no file
  unsigned capacity;
  QzSmlReturn expected;
  const char* text;
  unsigned length;
};

class SliceText : public SlicedBoard, public ::testing::WithParamInterface<TextCase> {};

TEST_P(SliceText, LengthInAndOut) {
  const TextCase& c = GetParam();
  if (c.file != nullptr) {
    WriteFile(Slice(0) + c.fileName, c.file);
  } else {
    std::remove((Slice(0) + c.fileName).c_str());
  }
  char buf[16];
  // Fifteen 'x' and a terminator: this is kUntouched, so an untouched buffer can be told apart
  // from one that was emptied.
  std::memset(buf, 'x', sizeof buf);
  buf[15] = '\0';
  // The buffer holds 16 bytes, whatever capacity says; capacity only bounds what the call may
  // write.
  unsigned len = c.capacity;
  EXPECT_EQ(c.member(kSliced, 0, buf, &len), c.expected);
  EXPECT_STREQ(buf, c.text);
  EXPECT_EQ(len, c.length);
}

// The alias is copied only when it fits; the annotation id is cut to fit.
constexpr TextMember kAlias = qzSmlExGetSgpuAlias;
constexpr TextMember kId = qzSmlExGetSgpuAnnotationId;
// Fifteen 'x', the buffer as filled before each call.
const char* const kUntouched = "xxxxxxxxxxxxxxx";

// Lengths count the terminator. The alias "trainer09" needs 10: at 9 nothing is copied, and only
// the first line is used. The id "abc" needs 4: at 3 it is cut to "ab" and still reports 4. A file
// with no id leaves len at 15. With no file, the buffer is emptied when there is room, and the
// alias reports 1.
INSTANTIATE_TEST_SUITE_P(
    Files, SliceText,
    ::testing::Values(TextCase{kAlias, "alias", "trainer09\n", 10, QZ_SML_SUCCESS, "trainer09", 10},
                      TextCase{kAlias, "alias", "trainer09\n", 9, QZ_SML_ERROR_INSUFFICIENT_SIZE, kUntouched, 10},
                      TextCase{kAlias, "alias", "trainer09\nsecond\n", 15, QZ_SML_SUCCESS, "trainer09", 10},
                      TextCase{kAlias, "alias", "", 0, QZ_SML_ERROR_INSUFFICIENT_SIZE, kUntouched, 1},
                      TextCase{kAlias, "alias", nullptr, 15, QZ_SML_ERROR_SYSFS, "", 1},
                      TextCase{kAlias, "alias", nullptr, 0, QZ_SML_ERROR_SYSFS, kUntouched, 1},
                      TextCase{kId, "annotations", "name=x;id=abc;owner=y\n", 3, QZ_SML_ERROR_INSUFFICIENT_SIZE, "ab", 4},
                      TextCase{kId, "annotations", "name=x;id=abc;owner=y\n", 4, QZ_SML_SUCCESS, "abc", 4},
                      TextCase{kId, "annotations", "name=x\nid=last\n", 15, QZ_SML_SUCCESS, "last", 5},
                      TextCase{kId, "annotations", "name=x\nowner=y\n", 15, QZ_SML_SUCCESS, "", 15},
                      TextCase{kId, "annotations", "id=abc\n", 0, QZ_SML_ERROR_INSUFFICIENT_SIZE, kUntouched, 4},
                      TextCase{kId, "annotations", nullptr, 15, QZ_SML_ERROR_SYSFS, "", 15}));

TEST_F(SlicedBoard, TextMembersCheckTheirPointers) {
  char buf[8];
  unsigned len = sizeof buf;
  EXPECT_EQ(qzSmlExGetSgpuAnnotationId(kSliced, 0, buf, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetSgpuAlias(kSliced, 0, nullptr, &len), QZ_SML_ERROR_INVALID_ARGUMENT);
  // A refused call leaves len as passed.
  EXPECT_EQ(len, sizeof buf);
}

TEST_F(SlicedBoard, AliasWithALineEndIsRefused) {
  for (const char* alias : {"two\nlines", "cr\r", "\n"}) {
    // A newline or carriage return anywhere in the alias is refused.
    EXPECT_EQ(qzSmlExSetSgpuAlias(kSliced, 0, alias), QZ_SML_ERROR_INVALID_ARGUMENT) << alias;
  }
  EXPECT_EQ(qzSmlExSetSgpuAlias(kSliced, 0, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  // None of the refused aliases reached the file.
  EXPECT_EQ(Writes(), "");
  EXPECT_EQ(qzSmlExSetSgpuAlias(kSliced, 0, "inference a"), QZ_SML_SUCCESS);
  // The alias is written as given, spaces included, to the slice's alias file.
  EXPECT_EQ(Writes(), WriteLine(kSlicedRel + "/sgpu/sgpu0/alias", "inference a"));
}

// ---- writes -----------------------------------------------------------------

TEST_F(SlicedBoard, WritesPutDecimalNumbers) {
  EXPECT_EQ(qzSmlExRemoveSgpu(kSliced, 1), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetSgpuVramQuota(kSliced, 0, 2048), QZ_SML_SUCCESS);
  // 4294967295 is written in full as an unsigned decimal.
  EXPECT_EQ(qzSmlExSetSgpuSchedQuota(kSliced, 0, 4294967295u), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetSgpuOnline(kSliced, 1, 0), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetSgpuSchedTimeslice(kSliced, 10), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetSgpuSchedClass(kSliced, 2), QZ_SML_SUCCESS);
  const std::string p = kSlicedRel + "/sgpu/";
  // Slice files go under sgpuN; the pool-wide settings go straight into the pool folder.
  EXPECT_EQ(Writes(), WriteLine(p + "remove", "1") + WriteLine(p + "sgpu0/vram_quota", "2048") +
                          WriteLine(p + "sgpu0/sched_quota", "4294967295") + WriteLine(p + "sgpu1/online", "0") +
                          WriteLine(p + "sched_timeslice", "10") + WriteLine(p + "sched_class", "2"));
  unsigned value = 0;
  EXPECT_EQ(qzSmlExGetSgpuSchedTimeslice(kSliced, &value), QZ_SML_SUCCESS);
  EXPECT_EQ(value, 10u);
  EXPECT_EQ(qzSmlExGetSgpuSchedClass(kSliced, &value), QZ_SML_SUCCESS);
  EXPECT_EQ(value, 2u);
  // A slice without folder: its file cannot be opened (4); the driver
  // refusing a value: 5.
  EXPECT_EQ(qzSmlExSetSgpuOnline(kSliced, 7, 1), QZ_SML_ERROR_SYSFS);
  // The reply file makes the simulated driver refuse the class write.
  WriteFile(Pool() + "sched_class.replies", "> 0\n0\n");
  EXPECT_EQ(qzSmlExSetSgpuSchedClass(kSliced, 9), QZ_SML_ERROR_SYSFS_WRITE);
  EXPECT_EQ(qzSmlExRemoveSgpu(9, 1), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
}

}  // namespace
