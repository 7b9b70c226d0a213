#include "core/qz_common_info.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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
