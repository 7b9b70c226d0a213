/*
 * A fixed table maps attribute ids 0 to 155 to file names, and only six of them are non-empty.
 * After Init with a device, the handler builds paths under the device's die folders: smi/ for die
 * 0 and smi1/ for any other die. It then reads or writes those files under a simulated root and
 * returns integer codes. On a failed read the output string is left as it was. Handlers from the
 * factory stay inert until Init is called.
 */
#include "core/qz_driver_data_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/qz_device.h"
#include "support/qz_test_support.h"

namespace {

using namespace qzsml;
using qztest::ReadFile;
using qztest::WriteFile;

const std::string kPci = "/sys/bus/pci/devices/0000:3b:00.0";

// A device object on the board's PCI folder hands out "<pci>/smi/" and "<pci>/smi1/".
class FakeDevice : public QzDevice {
 public:
  // The device hands the handler only this PCI path, vendor and device id.
  FakeDevice() : QzDevice(kPci, 0x7a31, 0x0a01) {}
};

TEST(DriverDataNames, TableHoldsIdsZeroTo155WithSixWords) {
  ASSERT_EQ(kDriverDataAttributeNames.size(), 156u);
  EXPECT_EQ(kDriverDataAttributeNames.begin()->first, 0u);
  EXPECT_EQ(kDriverDataAttributeNames.rbegin()->first, 155u);
  // Every id outside these six maps to an empty string.
  std::map<unsigned, std::string> words;
  for (const auto& entry : kDriverDataAttributeNames) {
    if (!entry.second.empty()) words.insert(entry);
  }
  const std::map<unsigned, std::string> expected = {
      {16, "dumppptable"}, {32, "mcctl"},  {96, "showhbmtrainstatus"}, {100, "showmcac"},
      {154, "showetheyepattern"}, {155, "showe2prominfo"}};
  EXPECT_EQ(words, expected);
}

TEST(DriverDataNames, Lookup) {
  EXPECT_EQ(GetDriverDataAttributeName(16), "dumppptable");
  EXPECT_EQ(GetDriverDataAttributeName(17), "");
  EXPECT_EQ(GetDriverDataAttributeName(156), "");
  // UINT_MAX lies past the table and returns an empty name; it does not wrap to a valid id.
  EXPECT_EQ(GetDriverDataAttributeName(4294967295u), "");
}

class DriverDataHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { handler_.Init(&device_); }
  // Real maps a device path to where the guard places it under the temporary root.
  std::string Real(const std::string& rel) const { return root_.path() + kPci + "/" + rel; }

  qztest::TempDir root_;
  // guard_ is declared after root_ so that it is built from root_'s path and removed before the
  // folder is.
  qztest::SimRootGuard guard_{root_.path()};
  FakeDevice device_;
  QzLinuxDriverDataHandler handler_;
};

TEST_F(DriverDataHandlerTest, PathsFollowTheDieFolders) {
  EXPECT_EQ(handler_.GetAttributePath(0, 16), kPci + "/smi/dumppptable");
  EXPECT_EQ(handler_.GetAttributePath(1, 155), kPci + "/smi1/showe2prominfo");
  EXPECT_EQ(handler_.GetAttributePath(7, 32), kPci + "/smi1/mcctl");
  // An id without a word names the die folder itself.
  EXPECT_EQ(handler_.GetAttributePath(0, 17), kPci + "/smi/");
}

TEST_F(DriverDataHandlerTest, ReadTable) {
  WriteFile(Real("smi/dumppptable"), "table v2\n  row 0: 1\n\nend");
  WriteFile(Real("smi1/dumppptable"), "die one\n");
  WriteFile(Real("smi/showmcac"), "");
  qztest::MakeDirs(Real("smi/showhbmtrainstatus"));  // exists, cannot be read as a file
  struct Case {
    int die;
    unsigned id;
    int code;
    std::string out;
  };
  // Contents are returned verbatim, including blank lines and a missing final newline. An empty
  // file gives an empty string with code 0. Die -1 reads smi1. Missing files, id 17 (which has no
  // name) and out-of-table ids give 3. A folder in place of a file gives 4. Every failure leaves
  // "previous" in place.
  const std::vector<Case> cases = {
      {0, 16, 0, "table v2\n  row 0: 1\n\nend"},
      {1, 16, 0, "die one\n"},
      {-1, 16, 0, "die one\n"},
      {0, 100, 0, ""},
      {1, 100, 3, "previous"},
      {0, 155, 3, "previous"},
      {0, 17, 3, "previous"},   // no word: never the die folder
      {0, 156, 3, "previous"},  // not in the table
      {0, 96, 4, "previous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("die " + std::to_string(c.die) + " id " + std::to_string(c.id));
    std::string out = "previous";
    EXPECT_EQ(handler_.Read(c.die, c.id, &out), c.code);
    EXPECT_EQ(out, c.out);
  }
}

TEST_F(DriverDataHandlerTest, WriteTable) {
  WriteFile(Real("smi/mcctl"), "old state\n");
  WriteFile(Real("smi1/mcctl"), "");
  // The replies file drives the simulated driver. After "dump 1" the attribute reads "ok", and
  // "dump 2" is refused with code 5.
  WriteFile(Real("smi1/mcctl.replies"), "> dump 1\nok\n");
  qztest::MakeDirs(Real("smi/showmcac"));
  struct Case {
    int die;
    unsigned id;
    std::string value;
    int code;
  };
  const std::vector<Case> cases = {
      {0, 32, "0x10 0x2", 0},
      {1, 32, "dump 1", 0},
      {1, 32, "dump 2", 5},  // refused by the driver
      {0, 100, "1", 4},      // a folder cannot be opened for writing
      {0, 16, "1", 3},       // missing: not created
      {0, 17, "1", 3},       // no word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(handler_.Write(c.die, c.id, c.value), c.code);
  }
  // A written value gains a trailing newline. The log lists every write that reached a path,
  // including the refused one and the one on a folder, but not the missing-file or no-name cases.
  EXPECT_EQ(ReadFile(Real("smi/mcctl")), "0x10 0x2\n");
  EXPECT_EQ(ReadFile(Real("smi1/mcctl")), "ok\n");
  EXPECT_FALSE(qztest::FileExists(Real("smi/dumppptable")));
  EXPECT_EQ(ReadFile(root_ / "sim-writes.log"),
            "sys/bus/pci/devices/0000:3b:00.0/smi/mcctl\t0x10 0x2\n"
            "sys/bus/pci/devices/0000:3b:00.0/smi1/mcctl\tdump 1\n"
            "sys/bus/pci/devices/0000:3b:00.0/smi1/mcctl\tdump 2\n"
            "sys/bus/pci/devices/0000:3b:00.0/smi/showmcac\t1\n");  // the attempt is logged
}

// Each Create returns a distinct QzLinuxDriverDataHandler. Before Init, Read and Write give 3
// without touching the file. After Init the same Read returns the file's text.
TEST_F(DriverDataHandlerTest, FactoryMakesUninitialisedHandlers) {
  WriteFile(Real("smi/dumppptable"), "x\n");
  QzDriverDataHandlerFactory factory;
  std::shared_ptr<IQzDriverDataHandler> a = factory.Create();
  std::shared_ptr<IQzDriverDataHandler> b = factory.Create();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(dynamic_cast<QzLinuxDriverDataHandler*>(a.get()), nullptr);
  // Without folders nothing is addressed (not a path relative to the working folder).
  std::string out;
  EXPECT_EQ(a->Read(0, 16, &out), 3);
  EXPECT_EQ(a->Write(0, 16, "1"), 3);
  a->Init(&device_);
  EXPECT_EQ(a->Read(0, 16, &out), 0);
  EXPECT_EQ(out, "x\n");
}

TEST_F(DriverDataHandlerTest, NullOutputIsRefused) {
  WriteFile(Real("smi/dumppptable"), "x\n");
  // A null output pointer is refused with code 9 even when the file exists.
  EXPECT_EQ(handler_.Read(0, 16, nullptr), 9);
}

}  // namespace
