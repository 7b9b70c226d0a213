// Versions of a die and of the platform software, with the stand-ins of the
// platform libraries in the simulated machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devlib/maintenance/qz_firmware_test_support.h"
#include "maintenance/qz_version.h"
#include "qzsml.h"
#include "support/qz_platform_standins.h"

namespace {

using qzfirmwaretest::Board;
using qzfirmwaretest::BuiltMachine;
using qzfirmwaretest::ExampleMachine;
using qzfirmwaretest::Isa15Board;
using qzfirmwaretest::kInactiveBus;
using qzfirmwaretest::kNClassBus;
using qzfirmwaretest::kTwoDieBus;
using qzfirmwaretest::VfBoard;
using qztest::InstallPlatformLibraries;
using qztest::RuntimeLibraryCalls;
using qztest::SdkLibraryCalls;
using qztest::WriteFile;

// Slot text for a firmware part the die's family does not have. kUnknown is different: it marks a
// part the family has but whose line could not be read. Family 1 shows both at once in
// ShortFirmwareInfoLeavesTheRestUnknown.
const char* const kNotSupport = "not support";
const char* const kUnknown = "unknown";

// Copies the record's firmware slots, in record order, into strings so that a whole record is
// compared with one vector and a mismatch prints every slot. Building each std::string from a char
// array needs every slot to be NUL-terminated, which the poisoned records below depend on.
std::vector<std::string> Firmware(const QzSmlVersionInfo& info) {
  std::vector<std::string> out;
  for (const auto& field : info.firmware) out.emplace_back(field);
  return out;
}

// ---- the version record ------------------------------------------------------

struct PlacementCase {
  // The instantiation's name generator returns this text as the gtest case name, so it may hold
  // only letters, digits and underscores.
  const char* name;
  // The only board added to the freshly built machine. Its chip family decides which firmware
  // lines fill which record slots.
  qztest::SimBoard board;
  QzSmlReturn expected;
  // Expected texts of all nine firmware slots, in record order.
  std::vector<std::string> firmware;
  // Expected software text. Family 1 gets the SDK's answer, while family 2 and Isa15 get the
  // runtime's answer.
  const char* software;
};

class VersionRecord : public BuiltMachine, public ::testing::WithParamInterface<PlacementCase> {};

// The builder's "showfwinfo" line i (from 0) reads "<part> firmware version: 1.<i>.7".
TEST_P(VersionRecord, PlacementByFamily) {
  const PlacementCase& c = GetParam();
  // The board and the platform libraries must be in place before Start(), so the started library
  // sees the board as device 0 and can load both libraries.
  sim_.AddBoard(c.board);
  InstallPlatformLibraries(root());
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  QzSmlVersionInfo info;
  // Every byte is set to 'x' so that any field the call leaves unwritten cannot pass as a string.
  // The checks below therefore show that each field is filled, even when Family3's call returns
  // not supported.
  std::memset(&info, 'x', sizeof info);
  EXPECT_EQ(qzSmlExGetVersionInfoByDie(0, 0, &info), c.expected);
  EXPECT_EQ(Firmware(info), c.firmware);
  // VBIOS and driver come from the die's own attribute files whatever the family, so they match
  // for every case, Family3 included.
  EXPECT_STREQ(info.vbios, "017.004.000.027");
  EXPECT_STREQ(info.driver, "2.6.1");
  EXPECT_STREQ(info.software, c.software);
}

INSTANTIATE_TEST_SUITE_P(
    Families, VersionRecord,
    ::testing::Values(
        PlacementCase{"Family1",
                      Board("0000:03:00.0", 1),
                      QZ_SML_SUCCESS,
                      {"1.0.7", "1.1.7", "1.2.7", "1.3.7", "1.4.7", "1.5.7", kNotSupport, kNotSupport, kNotSupport},
                      "1.8.2.5"},
        PlacementCase{"Family2",
                      Board("0000:03:00.0", 2),
                      QZ_SML_SUCCESS,
                      {"1.0.7", "1.1.7", "1.2.7", "1.3.7", "1.4.7", kNotSupport, "1.5.7", "1.6.7", "1.7.7"},
                      "12.3.4.7"},
        PlacementCase{"Isa15",
                      Isa15Board("0000:03:00.0"),
                      QZ_SML_SUCCESS,
                      {"1.0.7", "1.1.7", kNotSupport, kNotSupport, kNotSupport, kNotSupport, "1.2.7", "1.3.7", "1.4.7"},
                      "12.3.4.7"},
        PlacementCase{"Family3",
                      Board("0000:03:00.0", 3),
                      QZ_SML_ERROR_NOT_SUPPORTED,
                      {kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown},
                      ""}),
    [](const ::testing::TestParamInfo<PlacementCase>& p) { return std::string(p.param.name); });

TEST_F(BuiltMachine, ShortFirmwareInfoLeavesTheRestUnknown) {
  sim_.AddBoard(Board("0000:03:00.0", 1));
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  // The file is rewritten after Start(), and the record still reflects it, so the record is read
  // from the attributes on each call. "a: 1" gives "1" and "b:2" gives "2", both trimmed after the
  // colon. "c 3" has no colon and is kept whole.
  WriteFile(DieDir("0000:03:00.0") + "showfwinfo", "a: 1\nb:2\nc 3\n");
  QzSmlVersionInfo info{};
  EXPECT_EQ(qzSmlExGetVersionInfo(0, &info), QZ_SML_SUCCESS);
  // Only three lines exist, so family 1's slots 3 to 5 are "unknown". Slots 6 to 8 stay "not
  // support" because the family has no such parts, whatever the file holds.
  EXPECT_EQ(Firmware(info), (std::vector<std::string>{"1", "2", "c 3", kUnknown, kUnknown, kUnknown, kNotSupport,
                                                      kNotSupport, kNotSupport}));
  // Without the SDK library the software version is "unknown"; the record
  // is still complete.
  EXPECT_STREQ(info.software, kUnknown);
}

TEST_F(ExampleMachine, WithoutPlatformLibrariesTheSoftwareIsUnknown) {
  QzSmlVersionInfo info{};
  // No library is installed in this test. Die 1 of device 0 still gets its VBIOS text, and the
  // call succeeds, with only the software text degraded.
  EXPECT_EQ(qzSmlExGetVersionInfoByDie(0, 1, &info), QZ_SML_SUCCESS);
  EXPECT_STREQ(info.software, kUnknown);
  EXPECT_STREQ(info.vbios, "017.004.000.027");
  char buf[32];
  unsigned len = sizeof buf;
  // The direct query reports the missing library as an error, unlike the record, which succeeds.
  EXPECT_EQ(qzSmlExGetSoftwareVersion(buf, &len), QZ_SML_ERROR_LOAD_LIBRARY);
  // On failure the buffer still receives "unknown", and len keeps the caller's size instead of a
  // needed length.
  EXPECT_STREQ(buf, kUnknown);
  EXPECT_EQ(len, sizeof buf);
}

TEST_F(ExampleMachine, EachFamilyAsksItsOwnLibrary) {
  InstallPlatformLibraries(root());
  QzSmlVersionInfo info{};
  // Family 2 asks the runtime library. The SDK's call log stays empty.
  ASSERT_EQ(qzSmlExGetVersionInfo(0, &info), QZ_SML_SUCCESS);  // chip family 2
  EXPECT_STREQ(info.software, "12.3.4.7");
  EXPECT_EQ(RuntimeLibraryCalls(root()), "zkRuntimeGetFullVersion\n");
  EXPECT_EQ(SdkLibraryCalls(root()), "");
  ASSERT_EQ(qzSmlExGetVersionInfo(2, &info), QZ_SML_SUCCESS);  // chip family 1
  EXPECT_STREQ(info.software, "1.8.2.5");
  // Call logs build up across queries. The runtime log still holding one line shows that the
  // family 1 query on device 2 did not ask the runtime.
  EXPECT_EQ(RuntimeLibraryCalls(root()), "zkRuntimeGetFullVersion\n");
  EXPECT_EQ(SdkLibraryCalls(root()), "zkGetVersion\n");
  // The SDK is no fallback of the record: a failing runtime leaves "unknown".
  WriteFile(qztest::RuntimeLibraryDir(root()) + "libzkruntime.answer", "5 0 0 0\n");
  ASSERT_EQ(qzSmlExGetVersionInfo(0, &info), QZ_SML_SUCCESS);
  EXPECT_STREQ(info.software, kUnknown);
  // The SDK log still holds the single earlier call, so the family 2 record did not fall back to
  // the SDK.
  EXPECT_EQ(SdkLibraryCalls(root()), "zkGetVersion\n");
}

TEST_F(ExampleMachine, VbiosAndDriverThatDoNotFitAreUnknown) {
  // 64 characters after the colon are more than the record's VBIOS text takes.
  WriteFile(DieDir(kTwoDieBus) + "showvbios", "vbios version: " + std::string(64, 'v') + "\n");
  // With the driver file gone, its field becomes "unknown", yet the record call as a whole still
  // returns success.
  std::remove((DieDir(kTwoDieBus) + "showdriverversion").c_str());
  QzSmlVersionInfo info{};
  ASSERT_EQ(qzSmlExGetVersionInfo(0, &info), QZ_SML_SUCCESS);
  EXPECT_STREQ(info.vbios, kUnknown);
  EXPECT_STREQ(info.driver, kUnknown);
  // 63 characters fit.
  WriteFile(DieDir(kTwoDieBus) + "showvbios", "vbios version: " + std::string(63, 'v') + "\n");
  ASSERT_EQ(qzSmlExGetVersionInfo(0, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(std::string(info.vbios), std::string(63, 'v'));
}

TEST_F(BuiltMachine, VirtualFunctionHasNoVersions) {
  // A virtual-function board is the only board of the machine, so it becomes device 0.
  sim_.AddBoard(VfBoard("0000:03:00.0"));
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  QzSmlVersionInfo info;
  std::memset(&info, 'x', sizeof info);
  char buf[64] = "kept";
  unsigned len = sizeof buf;
  EXPECT_EQ(qzSmlExGetVersionInfo(0, &info), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetComponentVersion(0, 0, buf, &len), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetPptableVersion(0, sizeof buf, buf), QZ_SML_ERROR_NOT_SUPPORTED);
  // Each of the three calls is refused before writing: the record keeps its 'x' bytes, and buf
  // keeps "kept".
  EXPECT_EQ(info.vbios[0], 'x');
  EXPECT_STREQ(buf, "kept");
}

// ---- one version text -------------------------------------------------------

struct ComponentCase {
  int device;  // example index: 0 family 2, 2 family 1
  unsigned component;
  QzSmlReturn expected;
  const char* text;
};

class ComponentVersion : public ExampleMachine, public ::testing::WithParamInterface<ComponentCase> {};

TEST_P(ComponentVersion, ComponentsAndTheirLines) {
  const ComponentCase& c = GetParam();
  char buf[64];
  // Filled with 'x' so that the expected text only matches if the call writes its own terminator.
  std::memset(buf, 'x', sizeof buf);
  unsigned len = sizeof buf;
  EXPECT_EQ(qzSmlExGetComponentVersion(c.device, c.component, buf, &len), c.expected);
  EXPECT_STREQ(buf, c.text);
  // With a 64-byte buffer, len comes back unchanged on success and on refusal alike.
  EXPECT_EQ(len, sizeof buf);
}

// Component 0 is the VBIOS, component 1 the driver, and components 2 onward firmware lines. Device
// 0 (family 2) accepts up to component 6, device 2 (family 1) up to 7, and 8 or more is refused on
// both. A refusal still writes "unknown".
INSTANTIATE_TEST_SUITE_P(Components, ComponentVersion,
                         ::testing::Values(ComponentCase{0, 0, QZ_SML_SUCCESS, "017.004.000.027"},
                                           ComponentCase{0, 1, QZ_SML_SUCCESS, "2.6.1"},
                                           ComponentCase{0, 2, QZ_SML_SUCCESS, "1.0.7"},
                                           ComponentCase{0, 6, QZ_SML_SUCCESS, "1.4.7"},
                                           ComponentCase{2, 7, QZ_SML_SUCCESS, "1.5.7"},  // line 6 on family 1
                                           ComponentCase{0, 7, QZ_SML_ERROR_INVALID_ARGUMENT, "unknown"},
                                           ComponentCase{2, 8, QZ_SML_ERROR_INVALID_ARGUMENT, "unknown"},
                                           ComponentCase{0, 8, QZ_SML_ERROR_INVALID_ARGUMENT, "unknown"},
                                           ComponentCase{0, 0xffffffffu, QZ_SML_ERROR_INVALID_ARGUMENT, "unknown"}));

TEST_F(ExampleMachine, ComponentTextThatDoesNotFit) {
  // A 64-character VBIOS text on die 1 of the two-die board.
  WriteFile(DieDir(kTwoDieBus, 1) + "showvbios", "vbios version: " + std::string(64, 'v') + "\n");
  char buf[80];
  unsigned len = 64;
  // 64 characters plus a NUL need 65 bytes, so a 64-byte length is refused.
  EXPECT_EQ(qzSmlExGetComponentVersionByDie(0, 1, 0, buf, &len), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  // On this refusal len is set to the needed size, 65.
  EXPECT_EQ(len, 65u);
  // "unknown" fits in the 64 bytes offered, so it is written as the refusal text.
  EXPECT_STREQ(buf, "unknown");
  len = 65;
  EXPECT_EQ(qzSmlExGetComponentVersionByDie(0, 1, 0, buf, &len), QZ_SML_SUCCESS);
  EXPECT_EQ(std::string(buf), std::string(64, 'v'));
  // A length of 0 gets no byte.
  buf[0] = 'k';
  len = 0;
  // The driver text "2.6.1" plus its NUL needs 6 bytes. A length of 0 gets that size back and
  // leaves buf[0] alone.
  EXPECT_EQ(qzSmlExGetComponentVersion(0, 1, buf, &len), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(buf[0], 'k');
  // A missing line or file: 4 and "unknown".
  len = sizeof buf;
  // With a one-line file, component 3 (the second firmware line) has no line to read.
  WriteFile(DieDir(kTwoDieBus) + "showfwinfo", "a: 1\n");
  EXPECT_EQ(qzSmlExGetComponentVersion(0, 3, buf, &len), QZ_SML_ERROR_SYSFS);
  EXPECT_STREQ(buf, "unknown");
  // An empty VBIOS file counts as missing too: QZ_SML_ERROR_SYSFS.
  WriteFile(DieDir(kTwoDieBus) + "showvbios", "");
  EXPECT_EQ(qzSmlExGetComponentVersion(0, 0, buf, &len), QZ_SML_ERROR_SYSFS);
  // A line without colon is the version as a whole, trimmed.
  WriteFile(DieDir(kTwoDieBus) + "showvbios", " \t017.009 \t\nsecond: line\n");
  EXPECT_EQ(qzSmlExGetComponentVersion(0, 0, buf, &len), QZ_SML_SUCCESS);
  EXPECT_STREQ(buf, "017.009");
  // Die 2 on the two-die board equals its die count and is refused.
  EXPECT_EQ(qzSmlExGetComponentVersionByDie(0, 2, 0, buf, &len), QZ_SML_ERROR_INVALID_DIE);
  EXPECT_EQ(qzSmlExGetComponentVersion(0, 0, nullptr, &len), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetComponentVersion(0, 0, buf, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
}

// A present but unusable board offers its VBIOS version only, from
// "/sys/bus/pci/devices/<bus id>/smi/" (or "smi<die>/"), without a die check.
TEST_F(ExampleMachine, UnusableBoardOffersItsVbios) {
  // The die 1 folder is written here. Die 0's text comes from the folder the example machine
  // already holds.
  const std::string pci = PciDir(kInactiveBus);
  WriteFile(pci + "/smi1/showvbios", "vbios version: 017.003.000.012\n");
  char buf[64];
  unsigned len = sizeof buf;
  // Device 3 is the present but unusable board. Its die 0 VBIOS answers without going through the
  // usual device check.
  EXPECT_EQ(qzSmlExGetComponentVersion(3, 0, buf, &len), QZ_SML_SUCCESS);
  EXPECT_STREQ(buf, "017.003.000.011");
  EXPECT_EQ(qzSmlExGetComponentVersionByDie(3, 1, 0, buf, &len), QZ_SML_SUCCESS);
  EXPECT_STREQ(buf, "017.003.000.012");
  // Die 1's folder has only a VBIOS file, so component 5 is a missing file: QZ_SML_ERROR_SYSFS and
  // "unknown".
  EXPECT_EQ(qzSmlExGetComponentVersionByDie(3, 5, 0, buf, &len), QZ_SML_ERROR_SYSFS);
  EXPECT_STREQ(buf, "unknown");
  std::strcpy(buf, "kept");
  // Any component other than the VBIOS on this board, and any index with no board at all, is
  // refused as unavailable with buf untouched.
  EXPECT_EQ(qzSmlExGetComponentVersion(3, 1, buf, &len), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetComponentVersion(50, 0, buf, &len), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_STREQ(buf, "kept");
}

// ---- power table --------------------------------------------------------------

TEST_F(ExampleMachine, PowerTableVersion) {
  char buf[16];
  // "0x0000002b" is 10 characters, so with its NUL it needs 11 bytes. The 16-byte buffer holds it.
  EXPECT_EQ(qzSmlExGetPptableVersion(0, sizeof buf, buf), QZ_SML_SUCCESS);
  EXPECT_STREQ(buf, "0x0000002b");
  EXPECT_EQ(qzSmlExGetPptableVersion(2, sizeof buf, buf), QZ_SML_ERROR_NOT_SUPPORTED);  // family 1
  std::strcpy(buf, "kept");
  // A size of 10 is one byte short. The call refuses and leaves "kept" in place. Size 11 then
  // succeeds.
  EXPECT_EQ(qzSmlExGetPptableVersionByDie(0, 1, 10, buf), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_STREQ(buf, "kept");
  EXPECT_EQ(qzSmlExGetPptableVersionByDie(0, 1, 11, buf), QZ_SML_SUCCESS);
  // A zero size is refused before the device lookup, so the unknown index 55 gives 9, not 6.
  EXPECT_EQ(qzSmlExGetPptableVersion(55, 0, buf), QZ_SML_ERROR_INVALID_ARGUMENT);  // before the lookup
  EXPECT_EQ(qzSmlExGetPptableVersion(0, sizeof buf, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetPptableVersionByDie(0, 2, sizeof buf, buf), QZ_SML_ERROR_INVALID_DIE);
  // Without the attribute file the call returns QZ_SML_ERROR_SYSFS and writes "unknown".
  std::remove((DieDir(kTwoDieBus) + "showpptableversion").c_str());
  EXPECT_EQ(qzSmlExGetPptableVersion(0, sizeof buf, buf), QZ_SML_ERROR_SYSFS);
  EXPECT_STREQ(buf, "unknown");
}

// ---- platform software ------------------------------------------------------

TEST_F(ExampleMachine, SoftwareVersionFallsBackToTheSdk) {
  // With both libraries installed, the runtime answers first and the SDK is never asked.
  InstallPlatformLibraries(root());
  char buf[64];
  unsigned len = sizeof buf;
  EXPECT_EQ(qzSmlExGetSoftwareVersion(buf, &len), QZ_SML_SUCCESS);
  EXPECT_STREQ(buf, "12.3.4.7");
  EXPECT_EQ(SdkLibraryCalls(root()), "");
  // The runtime's call fails: the SDK answers on the same buffer.
  WriteFile(qztest::RuntimeLibraryDir(root()) + "libzkruntime.answer", "3 12030 4 7\n");
  EXPECT_EQ(qzSmlExGetSoftwareVersion(buf, &len), QZ_SML_SUCCESS);
  EXPECT_STREQ(buf, "1.8.2.5");
  // The logs build up: one runtime call per query, two in all, and a single SDK call from the
  // second query.
  EXPECT_EQ(RuntimeLibraryCalls(root()), "zkRuntimeGetFullVersion\nzkRuntimeGetFullVersion\n");
  EXPECT_EQ(SdkLibraryCalls(root()), "zkGetVersion\n");
  // Neither answers.
  std::remove((qztest::SdkLibraryDir(root()) + "libqzsdk.answer").c_str());
  EXPECT_EQ(qzSmlExGetSoftwareVersion(buf, &len), QZ_SML_ERROR_LOAD_LIBRARY);
  EXPECT_STREQ(buf, "unknown");
  // len keeps the caller's size, and buf gets "unknown".
  EXPECT_EQ(len, sizeof buf);
  EXPECT_EQ(qzSmlExGetSoftwareVersion(nullptr, &len), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetSoftwareVersion(buf, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
}

struct RuntimeCase {
  const char* answer;
  QzSmlReturn expected;
  const char* text;
};

class RuntimeVersionOf : public ExampleMachine, public ::testing::WithParamInterface<RuntimeCase> {};

TEST_P(RuntimeVersionOf, FourNumbersFromThree) {
  InstallPlatformLibraries(root(), true, false);
  WriteFile(qztest::RuntimeLibraryDir(root()) + "libzkruntime.answer", GetParam().answer);
  qzsml::QzVersion versions;
  // 12 bytes: at most 11 characters and a NUL, which cuts the long case short.
  char buf[12];
  EXPECT_EQ(versions.GetRuntimeVersion(buf, sizeof buf), GetParam().expected);
  EXPECT_STREQ(buf, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Answers, RuntimeVersionOf,
                         ::testing::Values(RuntimeCase{"0 12030 4 7\n", QZ_SML_SUCCESS, "12.3.4.7"},
                                           RuntimeCase{"0 9999 0 11\n", QZ_SML_SUCCESS, "9.99.0.11"},
                                           RuntimeCase{"0 -2345 -1 0\n", QZ_SML_SUCCESS, "-2.-34.-1.0"},
                                           RuntimeCase{"0 1234567 123 456\n", QZ_SML_SUCCESS, "1234.56.123"},
                                           RuntimeCase{"1 12030 4 7\n", QZ_SML_ERROR_LOAD_LIBRARY, "unknown"},
                                           RuntimeCase{"", QZ_SML_ERROR_LOAD_LIBRARY, "unknown"}));

TEST_F(ExampleMachine, SdkTextIsReadWithinItsBuffer) {
  InstallPlatformLibraries(root(), false, true);
  // The library fills all 32 bytes and leaves no NUL.
  WriteFile(qztest::SdkLibraryDir(root()) + "libqzsdk.answer", "0 " + std::string(40, 's') + "\n");
  qzsml::QzVersion versions;
  char buf[64];
  EXPECT_EQ(versions.GetSdkVersion(buf, sizeof buf), QZ_SML_SUCCESS);
  // The read stops at the library's 32 bytes instead of running past them.
  EXPECT_EQ(std::string(buf), std::string(32, 's'));
  // A 5-byte buffer gets 4 characters and a NUL.
  EXPECT_EQ(versions.GetSdkVersion(buf, 5), QZ_SML_SUCCESS);
  EXPECT_STREQ(buf, "ssss");
  // A library without the symbol: 26. The SDK stand-in has no runtime symbol.
  std::rename((qztest::SdkLibraryDir(root()) + "libqzsdk.so").c_str(),
              (qztest::RuntimeLibraryDir(root()) + "libzkruntime.so").c_str());
  // A missing symbol fails like a missing library, and "unknown" is still written.
  EXPECT_EQ(versions.GetRuntimeVersion(buf, sizeof buf), QZ_SML_ERROR_LOAD_LIBRARY);
  EXPECT_STREQ(buf, "unknown");
  EXPECT_EQ(versions.GetSdkVersion(buf, sizeof buf), QZ_SML_ERROR_LOAD_LIBRARY);
}

}  // namespace
