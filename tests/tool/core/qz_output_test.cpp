/*
 * Checks the text QzOutput and QzMetricsOutput write and the stream each line goes to. Plain
 * output, errors and report lines each have their own stream, and a printer built with no
 * arguments uses std::cout and std::cerr. The expected strings are spelled out column by column,
 * so they fix the padding rules: report rows are padded to 50 characters including a 12-space
 * indent, device entries use fixed-width columns, and the banner labels are padded the same way.
 * Result lines take their message from qzSmlExGetErrorString and, for some codes, add the errno
 * text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include "core/qz_output.h"
#include "qzsml.h"

namespace {

class OutputTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  std::ostringstream err;
  std::ostringstream report;
  // Declared after the three streams, so they already exist when the printer takes their
  // addresses. Each test reads str() of a stream to see what landed there.
  QzOutput printer{&out, &err, &report};
};

// Takes the expected message from the library's own table, so the tests fix the layout around the
// message and not its wording.
std::string Message(int code) { return qzSmlExGetErrorString(static_cast<QzSmlReturn>(code)); }

TEST_F(OutputTest, CommonLinesGoToTheirStreams) {
  printer.PrintVersion();
  printer.PrintInfo("hello");
  printer.PrintError("error: bad");
  EXPECT_EQ(out.str(), "qz-report  version: 2.2.6\nhello\n");
  EXPECT_EQ(err.str(), "error: bad\n");
  EXPECT_EQ(report.str(), "");
}

TEST_F(OutputTest, DefaultStreamsAreStandardOutputAndError) {
  std::ostringstream capturedOut;
  std::ostringstream capturedErr;
  // Swapping the buffers of std::cout and std::cerr captures what the default streams receive. The
  // old buffers go back before any EXPECT runs, so failures still print normally.
  std::streambuf* oldOut = std::cout.rdbuf(capturedOut.rdbuf());
  std::streambuf* oldErr = std::cerr.rdbuf(capturedErr.rdbuf());
  {
    QzOutput standard;
    standard.PrintInfo("i");
    standard.PrintError("e");
    standard.PrintSection("s");
    QzMetricsOutput metrics;
    metrics.PrintVersion();
  }
  std::cout.rdbuf(oldOut);
  std::cerr.rdbuf(oldErr);
  EXPECT_EQ(capturedOut.str(), "i\n    s\nqz-report  version: 2.2.6\n");
  EXPECT_EQ(capturedErr.str(), "e\n");
}

TEST_F(OutputTest, KeyValueAndResultLines) {
  printer.PrintResult("set kmd log level", 0);
  printer.PrintDeviceKeyValue(3, "capacity", "20");
  printer.PrintDieKeyValue(1, 1, "level", "info");
  EXPECT_EQ(report.str(), "set kmd log level " + Message(0) + "\nGPU#3 capacity 20\nGPU#1 DIE#1 level info\n");
}

// errno is set just before each call because the printer reads it at print time. The errno text is
// added only for codes 4, 5 and 12, and only when errno is non-zero, so code 4 with errno 0 prints
// the message alone.
TEST_F(OutputTest, SystemErrorTextOnlyForAccessCodes) {
  struct Case {
    unsigned code;
    int errnoValue;
    bool withSystemText;
  };
  const Case cases[] = {
      {4, ENOENT, true}, {5, EACCES, true}, {12, EINVAL, true},
      {3, ENOENT, false}, {6, ENOENT, false}, {4, 0, false},
  };
  for (const auto& c : cases) {
    report.str("");
    errno = c.errnoValue;
    printer.PrintDeviceResult(0, "set-logmodule", c.code);
    std::string expected = "GPU#0 set-logmodule " + Message(static_cast<int>(c.code));
    if (c.withSystemText) expected += std::string(": ") + std::strerror(c.errnoValue);
    EXPECT_EQ(report.str(), expected + "\n") << c.code << " " << c.errnoValue;

    report.str("");
    errno = c.errnoValue;
    printer.PrintDieResult(2, 1, "get", c.code);
    expected = "GPU#2 DIE#1 get " + Message(static_cast<int>(c.code));
    if (c.withSystemText) expected += std::string(": ") + std::strerror(c.errnoValue);
    EXPECT_EQ(report.str(), expected + "\n") << c.code;
  }
}

// The name column is 12 + 4 = 16 characters for smp0, padded with 34 spaces to reach 50. A
// 38-character name makes exactly 50 with no padding. A 40-character name reaches 52 and is not
// cut. An empty unit still leaves the space after the value.
TEST_F(OutputTest, RowPadsNameToFiftyIncludingIndent) {
  printer.PrintRow("smp0", "info", "");
  printer.PrintRow(std::string(38, 'x'), "1", "MiB");
  printer.PrintRow(std::string(40, 'y'), "2", "");
  const std::string expected = std::string(12, ' ') + "smp0" + std::string(34, ' ') + ": info \n" +
                               std::string(12, ' ') + std::string(38, 'x') + ": 1 MiB\n" +
                               std::string(12, ' ') + std::string(40, 'y') + ": 2 \n";
  EXPECT_EQ(report.str(), expected);
}

std::string Row(const std::string& name, const std::string& value) {
  std::string line = std::string(12, ' ') + name;
  line.resize(std::max<size_t>(50, line.size()), ' ');
  return line + ": " + value + " \n";
}

TEST_F(OutputTest, FirmwareLevelsAndModuleStates) {
  const QzKeyValueList pairs = {{"smp0", "3"}, {"ccx0", "1"}};
  printer.PrintFirmwareLogLevels(pairs, 0);
  printer.PrintFirmwareLogLevelsOnDie(pairs, 0, 1);
  EXPECT_EQ(report.str(), "        GPU#0\n" + Row("smp0", "3") + Row("ccx0", "1") +
                              "        GPU#0 DIE#1\n" + Row("smp0", "3") + Row("ccx0", "1"));
  report.str("");
  printer.PrintLogModuleStates(2, pairs);
  printer.PrintLogModuleStatesOnDie(2, 0, {});
  EXPECT_EQ(report.str(), "        GPU#2\n" + Row("smp0", "3") + Row("ccx0", "1") + "\n" +
                              "        GPU#2 DIE#0\n\n");
}

// Level 9 prints the name unknown, while 12 and the largest unsigned value print an empty value.
// Each call repeats the section title and ends with a blank line.
TEST_F(OutputTest, KmdLogLevelNamesAndUnknownLevels) {
  printer.PrintKmdLogLevel(9);
  printer.PrintKmdLogLevel(12);
  printer.PrintKmdLogLevel(0xffffffffu);
  const std::string section = "    kmd log level\n";
  EXPECT_EQ(report.str(), section + Row("kmd", "unknown") + "\n" + section + Row("kmd", "") + "\n" +
                              section + Row("kmd", "") + "\n");
}

TEST_F(OutputTest, UmdLogLevelsPerProcess) {
  QzUmdProcessMap processes;
  processes[42] = {50052, "infer"};
  processes[7] = {50053, "train"};
  // Lists follow the ascending pid order: 7 first.
  const std::vector<QzKeyValueList> levels = {
      {{"APP", "warning"}, {"ZKC", "critical"}, {"PTI", "info"}, {"QZS", "bogus"}},
      {},
  };
  const std::vector<std::string> status = {"success", "rpc init failed"};
  printer.PrintUmdLogLevels(levels, status, processes);
  // Names are lowercased and some level words shortened: warning becomes warn and critical becomes
  // fatal, while an unknown word gives an empty value. A status other than success replaces the
  // rows with that text at a 12-space indent.
  EXPECT_EQ(report.str(), "    umd log level\n"
                          "        process: 7 train\n" +
                              Row("app", "warn") + Row("zkc", "fatal") + Row("pti", "info") +
                              Row("qzs", "") +
                              "        process: 42 infer\n"
                              "            rpc init failed\n"
                              "\n");
  report.str("");
  printer.PrintUmdLogLevelMessage("no process found");
  EXPECT_EQ(report.str(), "    umd log level\n        no process found\n");
}

// The first column is GPU# plus the index, padded to 12 characters: 7 + 5 for GPU#100 and 5 + 7
// for GPU#0. The model is then padded to 8 characters. A 10-character model prints whole and runs
// straight into the bus id.
TEST_F(OutputTest, DeviceEntryColumns) {
  QzSmlDeviceInfo info;
  std::memset(&info, 0, sizeof info);
  std::strcpy(info.modelName, "QZC810");
  std::strcpy(info.busId, "0000:3b:00.0");
  printer.PrintDeviceEntry(100, info);
  std::strcpy(info.modelName, "QZN410LONG");
  printer.PrintDeviceEntry(0, info);
  EXPECT_EQ(report.str(), "GPU#100     QZC810  0000:3b:00.0\n"
                          "GPU#0       QZN410LONG0000:3b:00.0\n");
}

// Filling the whole struct with 'm' leaves modelName without a terminator. The expected 32 m's
// show that the printer stops at the end of that field rather than reading on into busId.
TEST_F(OutputTest, DeviceEntryReadsAtMostTheFieldWhenNotTerminated) {
  QzSmlDeviceInfo info;
  std::memset(&info, 'm', sizeof info);
  info.busId[0] = 'b';
  info.busId[1] = '\0';
  printer.PrintDeviceEntry(1, info);
  EXPECT_EQ(report.str(), "GPU#1       " + std::string(32, 'm') + "b\n");
}

// Both banner labels are padded to 50 columns (9 + 41 and 13 + 37). The timestamp text depends on
// the clock, so only its 24-character length is checked.
TEST_F(OutputTest, BannerTimestampAndDiff) {
  printer.PrintBanner(3);
  const std::string text = report.str();
  const std::string head = "\n=================== Tavren Report Tool Log ===================\n";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  std::string rest = text.substr(head.size());
  const std::string stampLabel = "Timestamp" + std::string(41, ' ') + ": ";
  ASSERT_EQ(rest.compare(0, stampLabel.size(), stampLabel), 0) << rest;
  // ctime's own line end, then the printer's: an empty line.
  const size_t blank = rest.find("\n\n");
  ASSERT_NE(blank, std::string::npos);
  EXPECT_EQ(blank - stampLabel.size(), 24u);  // "Www Mmm dd hh:mm:ss yyyy"
  EXPECT_EQ(rest.substr(blank + 2), "Attached GPUs" + std::string(37, ' ') + ": 3\n");

  report.str("");
  printer.PrintDiff("driver_version", "1.2", "1.3");
  EXPECT_EQ(report.str(), "driver_version\n< 1.2\n> 1.3\n\n");
}

}  // namespace
