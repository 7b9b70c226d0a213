/*
 * Tests QzFixedInfo, which builds the fixed-information CSV reports: one common file of host,
 * operator and time-window values, and one file per device die whose rows are grouped keys with
 * string values, "NA" where nothing could be read. The table and formatting tests build it from
 * synthetic device maps with an empty QzFolder and write nothing. The file tests run on a
 * simulated machine rooted at `dir_`. They rewrite or remove its driver texts between calls to
 * show which values are read once and cached per die, which are read again on every call, and
 * which failures are retried. Before each file test the fixture publishes operator values, and the
 * writers prefer those to handler results.
 */
#include "metrics/qz_fixed_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/qz_utils.h"
#include "metrics/qz_csv_workbook.h"
#include "metrics/qz_die_marks.h"
#include "metrics/qz_manual_info.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace {

using Keys = std::vector<std::string>;

// Every device is a zero-filled QzSmlDeviceInfo with only `index` and `chipFamily` set, so any
// other field a handler reads is zero. The default builds one device, index 0. A repeated index
// overwrites the same map entry.
QzDeviceInfoMap DevicesOfFamily(unsigned family, std::vector<int> indexes = {0}) {
  QzDeviceInfoMap devices;
  for (int index : indexes) {
    QzSmlDeviceInfo info{};
    info.index = index;
    info.chipFamily = family;
    devices[index] = info;
  }
  return devices;
}

// Only the two switches are set. They decide whether the optional link_setting and display_setting
// die groups exist after AddFamilyItems.
QzFixedInfoConfig Settings(bool link, bool display) {
  QzFixedInfoConfig config;
  config.link_setting = link;
  config.display_setting = display;
  return config;
}

// ---- tables ---------------------------------------------------------------------

TEST(FixedInfoTables, CommonGroupsAndKeys) {
  // The die map is empty and the ISA 15 flag is off. Only the common tables are read here, and
  // these do not depend on the device family.
  QzFixedInfo fixed(QzFolder(), Settings(false, false), DevicesOfFamily(2), {}, false);
  EXPECT_EQ(fixed.CommonGroupOrder(),
            (Keys{"voltage_setting", "app_info", "temp_info", "server_info", "test_info"}));
  EXPECT_EQ(fixed.CommonKeys("test_info"),
            (Keys{"test_time", "tester", "timewindow_start(ms)", "timewindow_end(ms)",
                  "timewindow_interval(ms)"}));
  EXPECT_EQ(fixed.CommonKeys("server_info"),
            (Keys{"product_name", "board_name", "architecture", "CPU_type", "memory_free",
                  "memory_total", "pcie_topo_info"}));
  // Only the count of voltage keys is pinned. The file test below shows that the first two are
  // VDD_CORE and VDD_SOC.
  EXPECT_EQ(fixed.CommonKeys("voltage_setting").size(), 10u);
}

TEST(FixedInfoTables, FamilyItemsAndOptionalGroups) {
  // C-class link keys: the PCIe row, seven numbered qzlk ports, and a qzlk{PM} row. With ISA 15
  // the list shrinks to ports 1 to 3.
  const Keys linkC = {"PCIe",     "qzlk{1}", "qzlk{2}", "qzlk{3}", "qzlk{4}",
                      "qzlk{5}",  "qzlk{6}", "qzlk{7}", "qzlk{PM}"};
  const struct {
    const char* what;
    unsigned family;
    bool isa15;
    bool link;
    bool display;
    Keys order;
    Keys version;
    Keys link_keys;
    size_t featureCount;
    size_t dieCount;
  } cases[] = {
      {"N-class", 1, false, true, true,
       {"feature_info", "link_setting", "version_info", "die_info", "sku_info"},
       {"VBIOS_version", "ZUNA_version", "OS_version"}, {"PCIe"}, 16, 2},
      {"C-class", 2, false, true, false,
       {"feature_info", "link_setting", "version_info", "die_info", "sku_info"},
       {"VBIOS_version", "ZUNA_version", "OS_version", "VR0_FW_Version", "VR1_FW_Version",
        "MCU_FW_Version"},
       linkC, 19, 6},
      {"C-class ISA 15", 2, true, true, true,
       {"feature_info", "link_setting", "version_info", "die_info", "sku_info"},
       {"VBIOS_version", "ZUNA_version", "OS_version", "VR0_FW_Version", "VR1_FW_Version",
        "MCU_FW_Version"},
       {"PCIe", "qzlk{1}", "qzlk{2}", "qzlk{3}"}, 19, 6},
      {"C-class, no options", 2, false, false, false,
       {"feature_info", "version_info", "die_info", "sku_info"},
       {"VBIOS_version", "ZUNA_version", "OS_version", "VR0_FW_Version", "VR1_FW_Version",
        "MCU_FW_Version"},
       {}, 19, 6},
      {"family 3, display", 3, false, false, true,
       {"feature_info", "display_setting", "version_info", "die_info", "sku_info"},
       {"VBIOS_version", "ZUNA_version", "OS_version"}, {}, 16, 2},
      {"family 3, both", 3, false, true, true,
       {"display_setting", "sku_info", "die_info", "version_info", "link_setting", "feature_info"},
       {"VBIOS_version", "ZUNA_version", "OS_version"}, {"PCIe"}, 16, 2},
  };
  // Each case gets a fresh instance whose one device (index 0) has the case's family.
  // AddFamilyItems must run before the die tables hold anything. In the "family 3, both" case the
  // expected group order differs from every other case, so any change in how groups are inserted
  // shows up there.
  for (const auto& c : cases) {
    QzFixedInfo fixed(QzFolder(), Settings(c.link, c.display), DevicesOfFamily(c.family), {}, c.isa15);
    fixed.AddFamilyItems();
    EXPECT_EQ(fixed.DieGroupOrder(), c.order) << c.what;
    EXPECT_EQ(fixed.DieKeys("version_info"), c.version) << c.what;
    EXPECT_EQ(fixed.DieKeys("link_setting"), c.link_keys) << c.what;
    EXPECT_EQ(fixed.DieKeys("feature_info").size(), c.featureCount) << c.what;
    EXPECT_EQ(fixed.DieKeys("die_info").size(), c.dieCount) << c.what;
    // display_setting keys are checked only where family 3 has display on. With no die map and no
    // machine, the resolution value falls back to "NA".
    if (c.display && c.family == 3) {
      EXPECT_EQ(fixed.DieKeys("display_setting"),
                (Keys{"resolution", "refresh_rate", "model", "display_number",
                      "display_connection_mode"}))
          << c.what;
      EXPECT_EQ(fixed.GetDieValue("resolution", 0, 0), "NA") << c.what;
    }
  }
}

// ---- supporting operations --------------------------------------------------------

TEST(FixedInfoValues, UnitAndFeatureStates) {
  // Device 0 N-class, device 1 C-class, device 2 of another family.
  QzDeviceInfoMap devices = DevicesOfFamily(1, {0});
  // Each call builds a one-entry map and the entry is copied out, giving devices 0, 1 and 2 of
  // families 1, 2 and 3.
  devices[1] = DevicesOfFamily(2, {1})[1];
  devices[2] = DevicesOfFamily(3, {2})[2];
  QzFixedInfo plain(QzFolder(), Settings(false, false), devices, {}, false);
  QzFixedInfo isa15(QzFolder(), Settings(false, false), devices, {}, true);
  //                 unit:  0  1  2  3  4  5  6  7  8
  const int nDeepSleep[9] = {0, 1, 0, 1, 1, 0, 0, 0, 0};
  // Both arrays are indexed by unit number. For "N deep sleep", units 1, 2, 3, 4 and 6 hold 1, 0,
  // 1, 1 and 0, which give enable, disable, enable, enable and disable for dla, vpue, vpud, hbm
  // and g2d. In `features`, unit 5 holds 7, a state with no name, and it prints as an empty text
  // after the colon.
  const int features[9] = {1, 0, 1, 1, 0, 7, 0, 0, 0};
  // `kind` selects the unit list: 0 for deep sleep, 1 for DPM, 2 for spread spectrum (from the
  // case names). `plain` and `isa15` share the same devices and differ only in the ISA 15 flag,
  // which removes units from the C-class lists.
  const struct {
    const char* what;
    const QzFixedInfo* fixed;
    int device;
    int kind;
    const int* states;
    const char* value;  // nullptr: fails
  } units[] = {
      {"N deep sleep", &plain, 0, 0, nDeepSleep,
       "dla:enable & vpue:disable & vpud:enable & hbm:enable & g2d:disable"},
      {"N spread spectrum", &plain, 0, 2, nDeepSleep,
       "dla:disable & vpue:enable & vpud:disable & mc:enable & soc:enable"},
      {"C deep sleep", &plain, 1, 0, nDeepSleep,
       "ycore:enable & vpue:disable & vpud:enable & hbm:enable"},
      {"C ISA 15 deep sleep", &isa15, 1, 0, nDeepSleep, "ycore:enable & hbm:enable"},
      {"C ISA 15 DPM", &isa15, 1, 1, features,
       "ycore:disable & mc:enable & soc:enable & dnoc:disable & eth:"},  // 7 has no name
      {"other family", &plain, 2, 0, nDeepSleep, nullptr},
      {"device not in the map", &plain, 9, 0, nDeepSleep, nullptr},
  };
  for (const auto& c : units) {
    std::string value;
    // A device missing from the map, or a family with no unit table, returns kQzReturnFailed. The
    // test then ignores `value`.
    const QzReturn result = c.fixed->FormatUnitStates(c.device, c.states, c.kind, value);
    if (c.value == nullptr) {
      EXPECT_EQ(result, kQzReturnFailed) << c.what;
    } else {
      EXPECT_EQ(result, kQzReturnOk) << c.what;
      EXPECT_EQ(value, c.value) << c.what;
    }
  }
  // Named features depend on the device's family: "didt" fails on the N-class device 0 but works
  // on the C-class device 1, an unknown name fails, and family 3 has no names at all. "hbmotp"
  // gives an empty text, so the state it reads is neither 0 nor 1.
  const struct {
    int device;
    const char* name;
    const char* value;  // nullptr: fails
  } named[] = {
      {0, "ravs", "enable"}, {0, "drm", "enable"},     {0, "didt", nullptr}, {1, "drm", "disable"},
      {1, "didt", "enable"}, {1, "hbmotp", ""},        {1, "nope", nullptr}, {2, "ravs", nullptr},
  };
  for (const auto& c : named) {
    std::string value;
    const QzReturn result = plain.FormatFeatureState(c.device, features, c.name, value);
    if (c.value == nullptr) {
      EXPECT_EQ(result, kQzReturnFailed) << c.device << " " << c.name;
    } else {
      EXPECT_EQ(result, kQzReturnOk) << c.device << " " << c.name;
      EXPECT_EQ(value, c.value) << c.device << " " << c.name;
    }
  }
}

// These functions are static, so no instance or machine is needed. ComputeLeakage evaluates
// a·v²+b·v+c. ComputeRoVoltage solves a·x²+b·x+(c−v)=0 and returns the larger root, or NaN when
// there is no real root.
TEST(FixedInfoValues, RingOscillatorLeakageAndNumberFormat) {
  // With c−v = 0 the equation is x² = 0, so the root is 0 and prints as "0.00".
  EXPECT_EQ(QzFixedInfo::FormatTwoDecimals(QzFixedInfo::ComputeRoVoltage(1, 0, 0.75f, 0.75f)),
            "0.00");
  // 0·0.5625 + 1·0.75 + 1 = 1.75.
  EXPECT_EQ(QzFixedInfo::FormatTwoDecimals(QzFixedInfo::ComputeLeakage(0, 1, 1, 0.75f)), "1.75");
  // 2·v² − 3·v + 1 at 0.75 is −0.125; the larger root of 2x² − 3x + 0.25 is 1.4114...
  EXPECT_EQ(QzFixedInfo::FormatTwoDecimals(QzFixedInfo::ComputeLeakage(2, -3, 1, 0.75f)),
            "-0.12");
  // Roots of 2x² − 3x + 0.25: (3 ± √7)/4, and the larger one, about 1.411, prints as "1.41".
  EXPECT_EQ(QzFixedInfo::FormatTwoDecimals(QzFixedInfo::ComputeRoVoltage(2, -3, 1, 0.75f)),
            "1.41");
  EXPECT_TRUE(std::isnan(QzFixedInfo::ComputeRoVoltage(1, 0, 1, 0.75f)));  // no real root
  EXPECT_EQ(QzFixedInfo::FormatTwoDecimals(16.0f), "16.00");
  // Non-finite values go through the same formatting without a special case, so infinity prints as
  // "inf" and NaN appears as "-nan" in the coefficient test.
  EXPECT_EQ(QzFixedInfo::FormatTwoDecimals(std::numeric_limits<double>::infinity()), "inf");
}

// ---- writers on the example machine -------------------------------------------------

class FixedInfoFiles : public qztest::ExampleMachineTest {
 protected:
  // The base SetUp builds the simulated machine. The report folder is created, then opened and
  // held as `temp`, and every writer below writes through that handle. Device info for 0, 1, 2 and
  // 100 comes from the simulated library. Device 0 has dies 0 and 1, and the others one die each.
  // The published operator values come back as "tester", "ASIC_corner" and "MGCG" in the files.
  void SetUp() override {
    qztest::ExampleMachineTest::SetUp();
    qztest::MakeDirs(out / "qzreport_temp");
    ASSERT_EQ(OpenGivenFolder(out / "qzreport_temp", &temp), 0);
    for (int device : {0, 1, 2, 100}) {
      QzSmlDeviceInfo info{};
      ASSERT_EQ(qzSmlExGetDeviceInfo(device, &info), QZ_SML_SUCCESS);
      devices[device] = info;
    }
    dies = {{0, {0, 1}}, {1, {0}}, {2, {0}}, {100, {0}}};
    QzManualInfoConfig manual;
    manual.tester = "NA";
    manual.asic_corner = "TT";
    manual.MGCG = "on";
    QzManualInfo(manual).Publish();
  }
  // Returns the file's raw text, so tests can look for characters that parsing would hide.
  std::string Csv(const std::string& name) const {
    return qztest::ReadFile(out / ("qzreport_temp/" + name + ".csv"));
  }
  QzCsvRows Rows(const std::string& name) const {
    QzCsvRows rows;
    ReadCsvRows(out / ("qzreport_temp/" + name + ".csv"), rows);
    return rows;
  }
  // The value of `key` in a file ("" when the key has no row).
  std::string ValueOf(const std::string& name, const std::string& key) const {
    // The first row with a matching key wins. Rows with fewer than three cells are skipped, so an
    // odd row cannot make the lookup index out of range.
    for (const QzCsvRow& row : Rows(name)) {
      if (row.size() >= 3 && row[1] == key) return row[2];
    }
    return "";
  }

  qztest::TempDir out;
  QzFolder temp;  // out/qzreport_temp, held
  QzDeviceInfoMap devices;
  QzDeviceDieMap dies;
};

// Common file: 28 rows. A group's name appears only in the first cell of its first row, and its
// later rows start with "". Machine values are checked one by one, and the operator's "tester"
// comes before any handler result.
TEST_F(FixedInfoFiles, CommonFileTakesOperatorValuesFirstAndHandlersOtherwise) {
  QzFixedInfo fixed(temp, Settings(true, true), devices, dies, false);
  fixed.WriteCommonCsv();
  const QzCsvRows rows = Rows("fixedinfo_common");
  ASSERT_EQ(rows.size(), 28u);
  EXPECT_EQ(rows[0], (QzCsvRow{"voltage_setting", "VDD_CORE", "0"}));
  EXPECT_EQ(rows[1], (QzCsvRow{"", "VDD_SOC", "0"}));
  EXPECT_EQ(ValueOf("fixedinfo_common", "tester"), "NA");  // the operator wrote "NA"
  EXPECT_EQ(ValueOf("fixedinfo_common", "workload_name"), "NA");
  EXPECT_EQ(ValueOf("fixedinfo_common", "product_name"), "QS-8G2U GPU Server");
  EXPECT_EQ(ValueOf("fixedinfo_common", "board_name"), "QB-S8G2 Mainboard");
  EXPECT_EQ(ValueOf("fixedinfo_common", "CPU_type"), "Intel(R) Xeon(R) Gold 6330 CPU @ 2.00GHz");
  EXPECT_EQ(ValueOf("fixedinfo_common", "memory_free"), "53248000 kB");
  EXPECT_EQ(ValueOf("fixedinfo_common", "memory_total"), "65536000 kB");
  struct utsname names;
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(ValueOf("fixedinfo_common", "architecture"), names.machine);
  const std::string time = ValueOf("fixedinfo_common", "test_time");
  // Only the first four characters of the current timestamp and an underscore are compared, so the
  // seconds that pass between writing and checking cannot fail the test.
  EXPECT_EQ(time.find(FormatFileTimestamp().substr(0, 4) + "_"), 0u) << time;
  EXPECT_EQ(rows.back(), (QzCsvRow{"", "timewindow_interval(ms)", "0"}));
}

// Operator text is cut at its first line ending. The cell holds only "x", no carriage return
// reaches the file, and the row count stays 28.
TEST_F(FixedInfoFiles, AValueWithALineEndStaysOneCell) {
  // Each of the three line-ending forms is tried: LF alone, CR alone, and CRLF.
  for (const char* tester : {"x\nforged,row,1", "x\rforged,row,1", "x\r\nforged,row,1"}) {
    QzManualInfoConfig manual;
    manual.tester = tester;
    QzManualInfo(manual).Publish();
    QzFixedInfo fixed(temp, Settings(false, false), devices, dies, false);
    fixed.WriteCommonCsv();
    const std::string text = Csv("fixedinfo_common");
    EXPECT_EQ(text.find("forged"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_EQ(Rows("fixedinfo_common").size(), 28u);
    EXPECT_EQ(ValueOf("fixedinfo_common", "tester"), "x");
  }
}

// `root` is the simulated machine's root, and the host values are read from proc/cpuinfo and the
// DMI product_name beneath it. Worked case 1: the tab before the colon and the spaces and tab
// around "X Y" are trimmed, and "\r\n" is dropped from "Board".
TEST_F(FixedInfoFiles, HostFileVariants) {
  const std::string root = dir_.path();
  const struct {
    const char* what;
    const char* cpuinfo;  // nullptr: no file
    const char* productName;
    std::string cpuType;
    std::string product;
  } cases[] = {
      {"tab before and blank after the colon", "processor\t: 0\nmodel name\t:  X Y \t\n",
       "Board\r\n", "X Y", "Board"},
      {"first line that holds the words", "model name: A\nmodel name: B\n", "", "A", "NA"},
      {"line without a colon", "model name A\nmodel name: B\n", "P\nQ\n", "NA", "P"},
      {"no such line", "processor: 0\n", nullptr, "NA", "NA"},
      {"no file", nullptr, nullptr, "NA", "NA"},
  };
  // Both files are removed first (a failing unlink is ignored), so a case with nullptr leaves its
  // file absent. A new instance per case means no value is carried over from the previous case.
  for (const auto& c : cases) {
    ::unlink((root + "/proc/cpuinfo").c_str());
    ::unlink((root + "/sys/devices/virtual/dmi/id/product_name").c_str());
    // In the third case the first "model name" line has no colon. That gives "NA" instead of
    // moving on to the next line. Only the first line "P" of the product text is used.
    if (c.cpuinfo != nullptr) qztest::WriteFile(root + "/proc/cpuinfo", c.cpuinfo);
    if (c.productName != nullptr) {
      qztest::WriteFile(root + "/sys/devices/virtual/dmi/id/product_name", c.productName);
    }
    QzFixedInfo fixed(temp, Settings(false, false), devices, dies, false);
    EXPECT_EQ(fixed.GetCommonValue("CPU_type"), c.cpuType) << c.what;
    EXPECT_EQ(fixed.GetCommonValue("product_name"), c.product) << c.what;
  }
}

// Die file for device 2, die 0, with link on. Row 0 has three cells and opens feature_info, and
// row 1 carries an empty group cell. FGCG was not published, so it falls back to "NA". OS_version
// is the kernel release from uname.
TEST_F(FixedInfoFiles, DieFileRowsAndHandlersOfThisBuild) {
  QzFixedInfo fixed(temp, Settings(true, false), devices, dies, false);
  fixed.AddFamilyItems();
  fixed.WriteDieCsv(2, 0);
  const QzCsvRows rows = Rows("fixedinfo_2_0");
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), 3u);
  EXPECT_EQ(rows[0][0], "feature_info");
  EXPECT_EQ(rows[0][1], "Deep_Sleep_Status_Statistic");
  EXPECT_EQ(rows[1][0], "");
  EXPECT_EQ(rows[1][1], "Spread_Spectrum_EN");
  EXPECT_EQ(ValueOf("fixedinfo_2_0", "deviceId"), "0x0a01");
  EXPECT_EQ(ValueOf("fixedinfo_2_0", "venderId"), "0x7a31");
  EXPECT_EQ(ValueOf("fixedinfo_2_0", "PCIe_L1_State"), "D0");
  EXPECT_EQ(ValueOf("fixedinfo_2_0", "ASIC_corner"), "TT");
  EXPECT_EQ(ValueOf("fixedinfo_2_0", "MGCG"), "on");
  EXPECT_EQ(ValueOf("fixedinfo_2_0", "FGCG"), "NA");
  struct utsname names;
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(ValueOf("fixedinfo_2_0", "OS_version"), names.release);
  // The reference device (0) is C-class: device 2 gets the C-class rows too.
  EXPECT_EQ(ValueOf("fixedinfo_2_0", "DIDT_EN"), "NA");
  EXPECT_EQ(ValueOf("fixedinfo_2_0", "qzlk{PM}"), "NA");
}

// Port widths for device 0's dies come from the showvurolkwidth text under its PCI address. A
// width of 0 reads as "Idle", and a nonzero width is joined to the link speed as
// "<speed>GT/s&x<width>".
TEST_F(FixedInfoFiles, LinkPortsAreReadOncePerDie) {
  const std::string die0 = dir_.path() + "/sys/bus/pci/devices/0000:1a:00.0/smi/";
  qztest::WriteFile(die0 + "showvurolkwidth",
                    "port1: 8\nport2: 8\nport3: 0\nport4: 8\nport5: 8\nport6: 8\nport7: 4\n");
  QzFixedInfo fixed(temp, Settings(true, false), devices, dies, false);
  fixed.AddFamilyItems();
  EXPECT_EQ(fixed.GetDieValue("qzlk{1}", 0, 0), "32.00GT/s&x8");
  EXPECT_EQ(fixed.GetDieValue("qzlk{3}", 0, 0), "Idle");
  // The die's record is kept: a changed driver text is not read again.
  qztest::WriteFile(die0 + "showvurolkwidth", "port1: 1\n");
  // The file now lists only port1, but port 7 still reports x4 from the record kept after the
  // first read.
  EXPECT_EQ(fixed.GetDieValue("qzlk{7}", 0, 0), "32.00GT/s&x4");
  EXPECT_EQ(fixed.GetDieValue("qzlk{PM}", 0, 0), "NA");  // die 0 has no eighth port
  EXPECT_EQ(fixed.GetDieValue("qzlk{PM}", 0, 1), "16.00GT/s&x16");
  EXPECT_EQ(fixed.GetDieValue("PCIe", 0, 1), "16.00GT/s&x16");
  // No link on an N-class board, none on a bound one-die board; no place for
  // device 128 in the record block.
  EXPECT_EQ(fixed.GetDieValue("qzlk{1}", 2, 0), "NA");
  // Device 100 is a one-die board bound in a way that gives it no link rows. Device 128 falls
  // outside the per-device record block, so it reads as "NA" instead of indexing past it.
  EXPECT_EQ(fixed.GetDieValue("qzlk{1}", 100, 0), "NA");
  EXPECT_EQ(fixed.GetDieValue("qzlk{1}", 128, 0), "NA");
  EXPECT_EQ(fixed.GetDieValue("enabled_AP_number", 1, 0), "27");
  EXPECT_EQ(fixed.GetDieValue("enabled_AP_number", 2, 0), "NA");
}

// Lines of the machine's write log (the selectors the library wrote).
std::vector<std::string> WriteLog(const std::string& root) {
  // Each line is one selector the simulated library wrote, so the number of lines counts driver
  // accesses.
  std::vector<std::string> lines;
  SplitString(qztest::ReadFile(root + "/sim-writes.log"), lines, '\n');
  return lines;
}

// The fusedump text for device 1 (PCI 3b) and its replies file are removed, then restored later
// from the saved copies. With both gone, each of the four keys makes one refused attempt. Four log
// lines show that the failure was not cached.
TEST_F(FixedInfoFiles, CoefficientsAreReadOncePerDieAndRetriedAfterAFailure) {
  const std::string fuse = dir_.path() + "/sys/bus/pci/devices/0000:3b:00.0/smi/fusedump";
  const std::string saved = qztest::ReadFile(fuse);
  const std::string savedReplies = qztest::ReadFile(fuse + ".replies");
  ::unlink(fuse.c_str());
  ::unlink((fuse + ".replies").c_str());
  const char* const keys[] = {"YCORE_RO(0.75V/75C)", "SOC_RO(0.75V/75C)",
                              "YCORE_Leakage(0.75V/75C)", "SOC_Leakage(0.75V/75C)"};
  QzFixedInfo fixed(temp, Settings(false, false), devices, dies, false);
  fixed.AddFamilyItems();
  for (const char* key : keys) EXPECT_EQ(fixed.GetDieValue(key, 1, 0), "NA") << key;
  const size_t failedAttempts = WriteLog(dir_.path()).size();
  EXPECT_EQ(failedAttempts, 4u);  // one refused probe per key: each retried
  qztest::WriteFile(fuse, saved);
  qztest::WriteFile(fuse + ".replies", savedReplies);
  std::vector<std::string> values;
  for (const char* key : keys) values.push_back(fixed.GetDieValue(key, 1, 0));
  // The SOC ring-oscillator equation has no real root for the die's coefficients, so NaN is
  // formatted as "-nan".
  EXPECT_EQ(values, (std::vector<std::string>{"502.19", "-nan", "986.27", "124.18"}));
  const size_t oneRead = WriteLog(dir_.path()).size() - failedAttempts;
  // A second pass over the same keys adds no log lines, so the coefficients were kept after the
  // first successful read.
  for (const char* key : keys) fixed.GetDieValue(key, 1, 0);
  EXPECT_EQ(WriteLog(dir_.path()).size() - failedAttempts, oneRead);  // cached
  EXPECT_EQ(fixed.GetDieValue("YCORE_RO(0.75V/75C)", 2, 0), "NA");  // N-class: no coefficients
}

// Board type and serial numbers come from the showe2prominfo text. The ECC state comes from
// hbmeccctrl, which is read again on every call: the loop changes it under one instance and each
// new value shows. "1" gives enable, "0" gives disable, another number gives "", and a non-number
// gives "NA".
TEST_F(FixedInfoFiles, BoardTextSerialAndHbmEcc) {
  const std::string smi = dir_.path() + "/sys/bus/pci/devices/0000:3b:00.0/smi/";
  QzFixedInfo fixed(temp, Settings(false, false), devices, dies, false);
  EXPECT_EQ(fixed.GetDieValue("boardType", 1, 0), "PN-810-A02");
  EXPECT_EQ(fixed.GetDieValue("board_S/N", 1, 0), "SN810230003b");
  EXPECT_EQ(fixed.GetDieValue("ASIC_S/N", 1, 0), "654321_10_-5_7");
  const struct {
    const char* text;
    const char* value;
  } ecc[] = {{"1", "enable"}, {"0", "disable"}, {"7", ""}, {"x", "NA"}};
  for (const auto& c : ecc) {
    qztest::WriteFile(smi + "hbmeccctrl", std::string(c.text) + "\n");
    EXPECT_EQ(fixed.GetDieValue("HBM_ECC", 1, 0), c.value) << c.text;
  }
  // Read once: a later change of the board text is not seen.
  qztest::WriteFile(smi + "showe2prominfo", "board type: 0x41\n");
  // The board type is part of the cached record, so the rewritten text is not seen.
  EXPECT_EQ(fixed.GetDieValue("boardType", 1, 0), "PN-810-A02");
  // A text without either phrase gives "NA" for both and is not read again.
  QzFixedInfo other(temp, Settings(false, false), devices, dies, false);
  // A fresh instance parses the rewritten text. Neither phrase matches, so the record holds "NA"
  // for both keys, and later reads use that record even after the text changes.
  EXPECT_EQ(other.GetDieValue("boardType", 1, 0), "NA");
  qztest::WriteFile(smi + "showe2prominfo", "pcba part number: 0x41 0xff\n");
  EXPECT_EQ(other.GetDieValue("board_S/N", 1, 0), "NA");
  EXPECT_EQ(other.GetDieValue("boardType", 1, 0), "NA");
  // A failed read is tried again.
  QzFixedInfo third(temp, Settings(false, false), devices, dies, false);
  ::unlink((smi + "showe2prominfo").c_str());
  // With the file removed, the read fails and nothing is cached. The next call reads the new text
  // and gets a real board type.
  EXPECT_EQ(third.GetDieValue("boardType", 1, 0), "NA");
  qztest::WriteFile(smi + "showe2prominfo", "pcba part number: 0x41 0xff\n");
  EXPECT_EQ(third.GetDieValue("boardType", 1, 0), "A");
  EXPECT_EQ(third.GetDieValue("boardType", 128, 0), "NA");
}

TEST_F(FixedInfoFiles, PciPowerStatesByName) {
  const std::string state = dir_.path() + "/sys/bus/pci/devices/0000:3b:00.0/smi/pcipowerstate";
  const struct {
    const char* text;
    const char* value;
  } cases[] = {{"D0", "D0"}, {"D3hot", "D3hot"}, {"D3cold", "D3cold"}, {"", "NA"}};
  // A new instance per case reads the power state afresh. Each named state passes through
  // unchanged, and an empty text gives "NA".
  for (const auto& c : cases) {
    qztest::WriteFile(state, std::string(c.text) + "\n");
    QzFixedInfo fixed(temp, Settings(false, false), devices, dies, false);
    EXPECT_EQ(fixed.GetDieValue("PCIe_L1_State", 1, 0), c.value) << c.text;
  }
  // Device 7 is not in the map, and an unknown key has no handler. Both fall back to "NA" instead
  // of failing.
  QzFixedInfo fixed(temp, Settings(false, false), devices, dies, false);
  EXPECT_EQ(fixed.GetDieValue("deviceId", 7, 0), "NA");  // no such device
  EXPECT_EQ(fixed.GetDieValue("no such key", 0, 0), "NA");
}

// The file name for device 1, die 0 is a link to `victim`. The writer's open refuses to follow it
// and reports ELOOP. `victim` keeps its content and every other file is still written.
TEST_F(FixedInfoFiles, FilesThatCannotBeWrittenAreReportedAndTheOthersWritten) {
  qztest::WriteFile(out / "victim", "keep");
  qztest::MakeSymlink(out / "victim", out / "qzreport_temp/fixedinfo_1_0.csv");
  auto marks = std::make_shared<QzDieMarks>();
  // The shared marks record which dies have been written.
  QzFixedInfo fixed(temp, Settings(false, false), devices, dies, false, marks);
  ::testing::internal::CaptureStderr();
  // Run writes the common file and the die files. One failure does not stop the rest.
  fixed.Run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Each failed open writes one stderr line: "open file <path> failed, <error text>".
  EXPECT_EQ(err, "open file " + out.path() +
                     "/qzreport_temp/fixedinfo_1_0.csv failed, Too many levels of symbolic links\n");
  EXPECT_EQ(qztest::ReadFile(out / "victim"), "keep");
  for (const char* name :
       {"fixedinfo_common", "fixedinfo_0_0", "fixedinfo_0_1", "fixedinfo_2_0", "fixedinfo_100_0"}) {
    EXPECT_FALSE(Csv(name).empty()) << name;
  }
  // Every die in the map is marked, including device 1, die 0, whose file could not be written.
  for (const auto& d : dies) {
    for (unsigned die : d.second) EXPECT_TRUE(marks->IsSet(d.first, die));
  }
}

TEST_F(FixedInfoFiles, MissingTempFolderFailsEachFileWithOneLine) {
  // The held folder is removed before the files are written.
  QzFolder removed;
  // The folder is opened and then removed while the handle is still held, so every open inside it
  // fails with ENOENT.
  qztest::MakeDirs(out / "nowhere/qzreport_temp");
  ASSERT_EQ(OpenGivenFolder(out / "nowhere/qzreport_temp", &removed), 0);
  ASSERT_EQ(::rmdir((out / "nowhere/qzreport_temp").c_str()), 0);
  QzFixedInfo fixed(removed, Settings(false, false), DevicesOfFamily(2, {0}), {{0, {0}}}, false);
  ::testing::internal::CaptureStderr();
  fixed.Run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The output is searched rather than compared exactly, because the common line and the die line
  // may come in either order.
  const std::string prefix = "open file " + out.path() + "/nowhere/qzreport_temp/fixedinfo_";
  EXPECT_NE(err.find(prefix + "common.csv failed, No such file or directory\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(prefix + "0_0.csv failed, No such file or directory\n"), std::string::npos)
      << err;
}

// Four writer threads (two devices of two dies each, and two more) at the same
// time as the common writer; run under ThreadSanitizer.
TEST_F(FixedInfoFiles, ConcurrentDieWritersFillEveryFile) {
  // Run starts the die writers next to the common writer. Comparing all files checks that no
  // thread's rows were lost or mixed up.
  auto marks = std::make_shared<QzDieMarks>();
  QzFixedInfo fixed(temp, Settings(true, true), devices, dies, false, marks);
  fixed.Run();
  const QzCsvRows reference = Rows("fixedinfo_0_0");
  // Each die file has 45 rows, and the key column is the same across devices of every family. The
  // reference device decides the rows, as in the die-file test above.
  ASSERT_EQ(reference.size(), 45u);
  for (const char* name : {"fixedinfo_0_1", "fixedinfo_1_0", "fixedinfo_2_0", "fixedinfo_100_0"}) {
    const QzCsvRows rows = Rows(name);
    ASSERT_EQ(rows.size(), reference.size()) << name;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i][1], reference[i][1]) << name << " row " << i;
    }
  }
  EXPECT_EQ(Rows("fixedinfo_common").size(), 28u);
  EXPECT_TRUE(marks->IsSet(0, 1));
}

}  // namespace

// ---- DPM features and clock gating -----------------------------------------------

TEST_F(FixedInfoFiles, DpmFeatureKeysFromTheDriverTexts) {
  // Device 0 (C-class) reads "deep sleep: 83" (bits 0 1 4 6), "dpm: 127" (bits 0 to 6),
  // "spread spectrum: 16" (bit 4), "feature: 248" (bits 3 to 7) and coarse
  // gating 1. Device 2 is N-class: deep-sleep states 1 0 1 1 0 at units 1 2
  // 3 4 6 are bits 1 3 4 (26); feature bit 3 is its drm.
  qztest::WriteFile(dir_.path() + "/sys/bus/pci/devices/0000:5c:00.0/smi/dpmfeature",
                    "deep sleep: 26\ndpm: 0\nspread spectrum: 3\nfeature: 9\n");
  // `plain` reads device 0, die 0, and `isa15` reads device 0, die 1. The N-class column reads
  // device 2 from its rewritten dpmfeature text. Its spread spectrum value of 3 sets bits 0 and 1,
  // giving dla:enable and vpue:enable and disable for the other three units.
  const struct {
    const char* key;
    const char* cClass;
    const char* cClassIsa15;
    const char* nClass;
  } cases[] = {
      {"Deep_Sleep_Status_Statistic", "ycore:enable & vpue:disable & vpud:disable & hbm:enable",
       "ycore:enable & hbm:enable",
       "dla:enable & vpue:disable & vpud:enable & hbm:enable & g2d:disable"},
      {"DPM_EN",
       "ycore:enable & mc:enable & soc:enable & dnoc:enable & vpue:enable & vpud:enable & "
       "ccx:disable",
       "ycore:enable & mc:enable & soc:enable & dnoc:enable & eth:enable",
       "dla:disable & mc:disable & soc:disable & dnoc:disable & vpue:disable & vpud:disable & "
       "ccx:disable & g2d:disable"},
      {"Spread_Spectrum_EN",
       "csc:disable & ycore:disable & vpue:disable & vpud:disable & soc:enable & dnoc:disable",
       "csc:disable & ycore:disable & dnoc:disable & soc:disable",
       "dla:enable & vpue:enable & vpud:disable & mc:disable & soc:disable"},
      {"RAVS_EN", "disable", "disable", "enable"},
      {"TDC_EN", "disable", "disable", "disable"},
      {"PCC_EN", "disable", "disable", "disable"},
      {"DRM_EN", "ycore:enable", "ycore:enable", "npu:enable"},
      {"LP2", "enable", "enable", "enable"},
      {"DIDT_EN", "enable", "enable", "NA"},  // no such feature on an N-class board
      {"HBM_OTP_EN", "enable", "enable", "NA"},
      {"CGCG", "ycore:enable", "ycore:enable", "NA"},  // no coarse gating on an N-class board
  };
  // Both instances read the same machine. Only the ISA 15 flag differs, and it shortens the
  // C-class unit lists.
  QzFixedInfo plain(temp, Settings(false, false), devices, dies, false);
  QzFixedInfo isa15(temp, Settings(false, false), devices, dies, true);
  plain.AddFamilyItems();
  isa15.AddFamilyItems();
  for (const auto& c : cases) {
    EXPECT_EQ(plain.GetDieValue(c.key, 0, 0), c.cClass) << c.key;
    EXPECT_EQ(isa15.GetDieValue(c.key, 0, 1), c.cClassIsa15) << c.key;
    EXPECT_EQ(plain.GetDieValue(c.key, 2, 0), c.nClass) << c.key;
  }
}

// Device 0's dpmfeature text (PCI 1a) is removed, so every feature key reads "NA" until it is
// restored.
TEST_F(FixedInfoFiles, DpmFeaturesAreReadOncePerDieAndRetriedAfterAFailure) {
  const std::string smi = dir_.path() + "/sys/bus/pci/devices/0000:1a:00.0/smi/";
  const std::string saved = qztest::ReadFile(smi + "dpmfeature");
  ::unlink((smi + "dpmfeature").c_str());
  QzFixedInfo fixed(temp, Settings(false, false), devices, dies, false);
  fixed.AddFamilyItems();
  for (const char* key : {"Deep_Sleep_Status_Statistic", "DRM_EN", "LP2", "DIDT_EN"}) {
    EXPECT_EQ(fixed.GetDieValue(key, 0, 0), "NA") << key;
  }
  // Fetching again still fails, so the earlier failure was not cached. Device 128 fails because it
  // has no place in the record block.
  EXPECT_EQ(fixed.FetchDpmFeatures(0, 0), kQzReturnFailed);
  EXPECT_EQ(fixed.FetchDpmFeatures(128, 0), kQzReturnFailed);
  qztest::WriteFile(smi + "dpmfeature", saved);
  EXPECT_EQ(fixed.GetDieValue("DRM_EN", 0, 0), "ycore:enable");
  // Kept: the drm state the runtime sampling switches later is not seen here.
  qztest::WriteFile(smi + "dpmfeature", "deep sleep: 0\ndpm: 0\nspread spectrum: 0\nfeature: 0\n");
  // The record taken by the first successful read is kept, so the all-zero text written after it
  // is not seen.
  EXPECT_EQ(fixed.GetDieValue("DRM_EN", 0, 0), "ycore:enable");
  EXPECT_EQ(fixed.GetDieValue("LP2", 0, 0), "enable");
  // The die's writer reads the record before it sets the die's mark.
  auto marks = std::make_shared<QzDieMarks>();
  // A new writer reads the features while writing the die file, before it sets that die's mark.
  // This happens while the text is all zeros, so both the file and later reads show ycore:disable
  // even after the original text is restored.
  QzFixedInfo writer(temp, Settings(false, false), devices, dies, false, marks);
  writer.AddFamilyItems();
  writer.WriteDieCsv(0, 0);
  EXPECT_TRUE(marks->IsSet(0, 0));
  qztest::WriteFile(smi + "dpmfeature", saved);
  EXPECT_EQ(writer.GetDieValue("DRM_EN", 0, 0), "ycore:disable");
  EXPECT_EQ(ValueOf("fixedinfo_0_0", "DRM_EN"), "ycore:disable");
}
