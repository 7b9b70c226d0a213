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
    QzBoardInfoMap values;
    ParseBoardInfoText(c.text, values);
    EXPECT_EQ(values, c.values) << c.what;
  }
}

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
  QzCommonInfo info(devices, std::make_shared<QzRecorder>());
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
  qztest::InstallPlatformLibraries(dir_.path());  // the platform software version
  QzDeviceInfoMap devices;
  devices[0] = QzSmlDeviceInfo{};
  auto recorder = std::make_shared<QzRecorder>();
  QzCommonInfo info(devices, recorder);
  std::string vbios, software, vr0, vr1, mcu;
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
  std::snprintf(recorder->versions[0][0].vbios, QZ_SML_VERSION_TEXT_SIZE, "cached");
  EXPECT_EQ(info.GetVbiosVersion(0, 0, vbios), kQzReturnOk);
  EXPECT_EQ(vbios, "cached");

  // A slot without its NUL ends at its 64 bytes.
  std::memset(recorder->versions[0][0].driver, 'v', QZ_SML_VERSION_TEXT_SIZE);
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
  EXPECT_FALSE(recorder->IsFilled(QzRecorder::kVersion, 7, 0));
}

TEST(Recorder, StartsEmptyAndKeepsItsPlaces) {
  auto recorder = std::make_shared<QzRecorder>();
  EXPECT_TRUE(QzRecorder::InRange(0, 0));
  EXPECT_TRUE(QzRecorder::InRange(127, 1));
  EXPECT_FALSE(QzRecorder::InRange(128, 0));
  EXPECT_FALSE(QzRecorder::InRange(-1, 0));
  EXPECT_FALSE(QzRecorder::InRange(0, 2));
  for (int kind = 0; kind < QzRecorder::kKinds; ++kind) {
    for (int device = 0; device < QzRecorder::kDevices; ++device) {
      for (unsigned die = 0; die < QzRecorder::kDies; ++die) {
        ASSERT_FALSE(recorder->IsFilled(static_cast<QzRecorder::Kind>(kind), device, die));
      }
    }
  }
  EXPECT_TRUE(recorder->boardInfo[127][1].empty());
  recorder->SetFilled(QzRecorder::kLink, 64, 1);
  EXPECT_TRUE(recorder->IsFilled(QzRecorder::kLink, 64, 1));
  EXPECT_FALSE(recorder->IsFilled(QzRecorder::kLink, 64, 0));
  EXPECT_FALSE(recorder->IsFilled(QzRecorder::kLink, 0, 1));
  EXPECT_FALSE(recorder->IsFilled(QzRecorder::kVersion, 64, 1));
}

// Flags of many devices share one word; threads of different devices set
// theirs at the same time and none is lost (run under ThreadSanitizer).
TEST(Recorder, ConcurrentFlagsOfOneWordAreAllKept) {
  auto recorder = std::make_shared<QzRecorder>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([recorder, t] {
      for (int device = t; device < QzRecorder::kDevices; device += 8) {
        for (int kind = 0; kind < QzRecorder::kKinds; ++kind) {
          recorder->SetFilled(static_cast<QzRecorder::Kind>(kind), device, 1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int kind = 0; kind < QzRecorder::kKinds; ++kind) {
    for (int device = 0; device < QzRecorder::kDevices; ++device) {
      EXPECT_TRUE(recorder->IsFilled(static_cast<QzRecorder::Kind>(kind), device, 1));
      EXPECT_FALSE(recorder->IsFilled(static_cast<QzRecorder::Kind>(kind), device, 0));
    }
  }
}

}  // namespace
