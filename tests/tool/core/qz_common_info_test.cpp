/*
 * Tests board-info parsing, PCI id formatting, and QzCommonInfo with its QzRecorder cache on
 * simulated machines. QzCommonInfo reads a value for a device and die from the library on first
 * use, stores it in the recorder's record for that pair and sets that kind's filled flag; later
 * calls read the record, which the tests show by overwriting a record and reading it back. The
 * recorder tests check which device/die pairs it holds, that flags of different kinds and pairs
 * stay apart, and that concurrent setters lose none.
 */
#include "core/qz_common_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/qz_platform_standins.h"
#include "support/qz_sim_machine.h"

namespace {

// Only the two phrases are picked up; the value starts one character after the phrase, whatever
// that character is, and runs to the next ';' or the end of the text.
TEST(BoardInfoText, PhrasesGiveTheTwoKeys) {
  const struct {
    const char* what;
    std::string text;
    QzBoardInfoMap values;
  } cases[] = {
      {"both phrases and another item",
       "pcba part number:XB-100;pcba serial number:SN0001;other:1;",
       {{"boardType", "XB-100"}, {"board_S/N", "SN0001"}}},
      {"a blank after the colon stays", "pcba part number: XB-100;", {{"boardType", " XB-100"}}},
      {"the phrase inside an item, any character after it", "  pcba serial number=S1;",
       {{"board_S/N", "S1"}}},
      {"a later item replaces", "pcba part number:A;pcba part number:B;", {{"boardType", "B"}}},
      {"nothing after the phrase", "pcba part number", {{"boardType", ""}}},
      {"no phrase", "board:1;sn:2;", {}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    // A fresh map each case, so the expected maps show only what one parse adds.
    QzBoardInfoMap values;
    ParseBoardInfoText(c.text, values);
    EXPECT_EQ(values, c.values) << c.what;
  }
}

// Lower-case digits padded to at least four: 0xa07 becomes 0x0a07, while 0x12345 keeps all five.
TEST(PciIds, LowerCaseHexWithAtLeastFourDigits) {
  EXPECT_EQ(FormatPciId(0xa07), "0x0a07");
  EXPECT_EQ(FormatPciId(0x7a31), "0x7a31");
  EXPECT_EQ(FormatPciId(0x12345), "0x12345");
  EXPECT_EQ(FormatPciId(0), "0x0000");
}

class CommonInfoOnExample : public qztest::ExampleMachineTest {};

TEST_F(CommonInfoOnExample, PciIdsComeFromTheLibrary) {
  QzDeviceInfoMap devices;
  devices[0] = QzSmlDeviceInfo{};
  // The map holds only device 0, yet devices 2 and 100 answer, so the ids are asked of the library
  // by index; device 7 fails and leaves both strings as they were.
  QzCommonInfo info(devices, std::make_shared<QzRecorder>(devices));
  const struct {
    int device;
    QzReturn result;
    std::string deviceId;
    std::string vendorId;
  } cases[] = {
      {0, kQzReturnOk, "0x4001", "0x7a31"},
      {2, kQzReturnOk, "0x0a01", "0x7a31"},
      {100, kQzReturnOk, "0x4001", "0x7a31"},
      {7, kQzReturnFailed, "unchanged", "unchanged"},
  };
  for (const auto& c : cases) {
    std::string deviceId = "unchanged";
    std::string vendorId = "unchanged";
    EXPECT_EQ(info.GetDeviceId(c.device, deviceId), c.result) << c.device;
    EXPECT_EQ(info.GetVendorId(c.device, vendorId), c.result) << c.device;
    EXPECT_EQ(deviceId, c.deviceId) << c.device;
    EXPECT_EQ(vendorId, c.vendorId) << c.device;
  }
}

TEST_F(CommonInfoOnExample, VersionTextsComeFromOneCachedRecord) {
  // Installed first so the runtime version has a platform software version to read.
  qztest::InstallPlatformLibraries(dir_.path());  // the platform software version
  QzDeviceInfoMap devices;
  devices[0] = QzSmlDeviceInfo{};
  auto recorder = std::make_shared<QzRecorder>(devices);
  QzCommonInfo info(devices, recorder);
  std::string vbios, software, vr0, vr1, mcu;
  // The first read fills the version record of (0, 0) only; die 1 of the same device stays
  // unfilled.
  EXPECT_EQ(info.GetVbiosVersion(0, 0, vbios), kQzReturnOk);
  EXPECT_TRUE(recorder->IsFilled(QzRecorder::kVersion, 0, 0));
  EXPECT_FALSE(recorder->IsFilled(QzRecorder::kVersion, 0, 1));
  EXPECT_EQ(info.GetRuntimeVersion(0, 0, software), kQzReturnOk);
  EXPECT_EQ(info.GetVr0FirmwareVersion(0, 0, vr0), kQzReturnOk);
  EXPECT_EQ(info.GetVr1FirmwareVersion(0, 0, vr1), kQzReturnOk);
  EXPECT_EQ(info.GetFirmwareVersion(0, 0, kMcuFirmwareEntry, mcu), kQzReturnOk);
  EXPECT_EQ(vbios, "017.004.000.027");
  EXPECT_EQ(software, "12.3.4.7");
  EXPECT_EQ(vr0, "1.6.7");
  EXPECT_EQ(vr1, "1.7.7");
  EXPECT_EQ(mcu, "1.5.7");

  // The cached record is what later calls read, even when the library would
  // give something else now.
  std::snprintf(recorder->At(0, 0).version.vbios, QZ_SML_VERSION_TEXT_SIZE, "cached");
  EXPECT_EQ(info.GetVbiosVersion(0, 0, vbios), kQzReturnOk);
  EXPECT_EQ(vbios, "cached");

  // A slot without its NUL ends at its 64 bytes.
  std::memset(recorder->At(0, 0).version.driver, 'v', QZ_SML_VERSION_TEXT_SIZE);
  std::string driver;
  EXPECT_EQ(info.GetDriverVersion(0, 0, driver), kQzReturnOk);
  EXPECT_EQ(driver, std::string(QZ_SML_VERSION_TEXT_SIZE, 'v'));

  // No device, no place in the cache, no firmware entry: 1, text unchanged,
  // flag still clear.
  const struct {
    int device;
    unsigned die;
    int entry;
  } failing[] = {{7, 0, 0}, {128, 0, 0}, {0, 2, 0}, {0, 0, -1}, {0, 0, QZ_SML_FIRMWARE_VERSION_COUNT}};
  for (const auto& f : failing) {
    std::string text = "unchanged";
    EXPECT_EQ(info.GetFirmwareVersion(f.device, f.die, f.entry, text), kQzReturnFailed) << f.device;
    EXPECT_EQ(text, "unchanged") << f.device;
  }
}

// A device map with indexes `indexes`.
QzDeviceInfoMap DevicesOf(const std::vector<int>& indexes) {
  QzDeviceInfoMap devices;
  for (int index : indexes) devices[index] = QzSmlDeviceInfo{};
  return devices;
}

TEST(Recorder, HoldsEveryDeviceOfTheMapAndStartsEmpty) {
  // Sparse indexes, some above 127, show the recorder keys on the map's own indexes; unlisted ones
  // such as 2, 99, 129 and 356 are out of range.
  const std::vector<int> indexes = {0, 1, 64, 100, 127, 128, 355};
  QzRecorder recorder(DevicesOf(indexes));
  for (int device : indexes) {
    for (unsigned die = 0; die < QzRecorder::kDies; ++die) {
      ASSERT_TRUE(recorder.InRange(device, die)) << device;
      for (int kind = 0; kind < QzRecorder::kKinds; ++kind) {
        EXPECT_FALSE(recorder.IsFilled(static_cast<QzRecorder::Kind>(kind), device, die));
      }
      EXPECT_EQ(recorder.At(device, die).version.vbios[0], '\0');
      EXPECT_TRUE(recorder.At(device, die).boardInfo.empty());
    }
  }
  for (int device : {-1, 2, 99, 129, 356}) EXPECT_FALSE(recorder.InRange(device, 0)) << device;
  EXPECT_FALSE(recorder.InRange(0, 2));
  EXPECT_FALSE(QzRecorder(QzDeviceInfoMap{}).InRange(0, 0));

  // Setting one flag touches only that kind, device and die.
  recorder.SetFilled(QzRecorder::kLink, 128, 1);
  EXPECT_TRUE(recorder.IsFilled(QzRecorder::kLink, 128, 1));
  EXPECT_FALSE(recorder.IsFilled(QzRecorder::kLink, 128, 0));
  EXPECT_FALSE(recorder.IsFilled(QzRecorder::kLink, 127, 1));
  EXPECT_FALSE(recorder.IsFilled(QzRecorder::kVersion, 128, 1));
  // Each pair has records of its own.
  std::snprintf(recorder.At(128, 1).version.vbios, QZ_SML_VERSION_TEXT_SIZE, "b");
  EXPECT_EQ(recorder.At(128, 0).version.vbios[0], '\0');
  EXPECT_EQ(recorder.At(355, 1).version.vbios[0], '\0');
}

// The flags of the kinds of one device and die share storage; threads set
// different kinds of the same pairs at the same time and none is lost (run
// under ThreadSanitizer).
TEST(Recorder, ConcurrentFlagsOfOnePairAreAllKept) {
  std::vector<int> indexes;
  for (int device = 0; device < 300; ++device) indexes.push_back(device);
  QzRecorder recorder(DevicesOf(indexes));
  std::vector<std::thread> threads;
  // One thread per kind, each setting its kind on die 1 of all 300 devices, so setters of
  // different kinds race on the same pair's storage; afterwards every die 1 flag is set and no die
  // 0 flag.
  for (int kind = 0; kind < QzRecorder::kKinds; ++kind) {
    threads.emplace_back([&recorder, kind] {
      for (int device = 0; device < 300; ++device) {
        recorder.SetFilled(static_cast<QzRecorder::Kind>(kind), device, 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int kind = 0; kind < QzRecorder::kKinds; ++kind) {
    for (int device = 0; device < 300; ++device) {
      EXPECT_TRUE(recorder.IsFilled(static_cast<QzRecorder::Kind>(kind), device, 1));
      EXPECT_FALSE(recorder.IsFilled(static_cast<QzRecorder::Kind>(kind), device, 0));
    }
  }
}

// Bound boards are numbered from 100: with 29 of them the last has index 128,
// and its values are read and cached like those of any other device.
class CommonInfoOnManyBoards : public qztest::BuiltMachineTest {};

TEST_F(CommonInfoOnManyBoards, DevicesFrom128OnAreCachedToo) {
  for (int i = 0; i < 29; ++i) {
    qztest::SimBoard board;
    char busId[32];
    // Bus ids run from 0000:20:00.0 to 0000:3c:00.0, since 0x20 + 28 = 0x3c.
    std::snprintf(busId, sizeof busId, "0000:%02x:00.0", 0x20 + i);
    board.busId = busId;
    board.bound = true;
    sim_.AddBoard(board);
  }
  // The machine must be started before any value can be read.
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  std::vector<int> indexes;
  for (int device = 100; device <= 128; ++device) indexes.push_back(device);
  auto recorder = std::make_shared<QzRecorder>(DevicesOf(indexes));
  QzCommonInfo info(DevicesOf(indexes), recorder);
  // The first index and the two on either side of 128 are checked.
  for (int device : {100, 127, 128}) {
    std::string vbios;
    std::string boardType;
    EXPECT_EQ(info.GetVbiosVersion(device, 0, vbios), kQzReturnOk) << device;
    EXPECT_FALSE(vbios.empty()) << device;
    EXPECT_EQ(info.GetBoardInfo(device, 0, boardType, "boardType"), kQzReturnOk) << device;
    EXPECT_FALSE(boardType.empty()) << device;
    EXPECT_TRUE(recorder->IsFilled(QzRecorder::kVersion, device, 0)) << device;
    EXPECT_TRUE(recorder->IsFilled(QzRecorder::kBoardInfo, device, 0)) << device;
  }
  // Later calls read the cached records.
  std::snprintf(recorder->At(128, 0).version.vbios, QZ_SML_VERSION_TEXT_SIZE, "cached");
  recorder->At(128, 0).boardInfo["boardType"] = "cached board";
  std::string vbios;
  std::string boardType;
  EXPECT_EQ(info.GetVbiosVersion(128, 0, vbios), kQzReturnOk);
  EXPECT_EQ(info.GetBoardInfo(128, 0, boardType, "boardType"), kQzReturnOk);
  EXPECT_EQ(vbios, "cached");
  EXPECT_EQ(boardType, "cached board");
}

}  // namespace
