// The log collection end to end: the default export of the example machine,
// continuous collections ended by a signal, and the rotating firmware files.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "qz_log_e2e_support.h"
#include "qzsml.h"

namespace {

using qzlog_e2e::kBanner;
using qzlog_e2e::LogMachine;
using qzlog_e2e::SimRing;
using qztest::OwnChildren;
using qztest::ReapAll;

const std::string kMemInfoHeader =
    "Time,hbm_vram_used(kb),hbm_vram_usage(%),xtt_used(kb),xtt_usage(%),sys_res_used(kb),sys_mem_usage(%),"
    "vmRSS,vmSize,kmd_MemTotal(kb),kmd_MemFree(kb),kmd_MemAvailable(kb),kmd_Buffers(kb),kmd_Cached(kb),"
    "kmd_KReclaimable(kb),kmd_Slab(kb),kmd_SReclaimable(kb),kmd_SUnreclaim(kb),kmd_KernelStack(kb),"
    "kmd_PageTables(kb)";

long Lines(const std::string& file) {
  const std::string text = qztest::ReadFile(file);
  return std::count(text.begin(), text.end(), '\n');
}

// Returns the first file, in sorted order, whose name is the prefix followed by a dot. The dot
// keeps "ccx0" from matching "ccx0_die0.…". The placeholder text makes a failed comparison name
// the missing prefix instead of comparing against an empty string.
std::string FileText(const std::string& folder, const std::string& prefix) {
  for (const auto& name : LogMachine::Names(folder)) {
    if (name.rfind(prefix + ".", 0) == 0) return qztest::ReadFile(folder + "/" + name);
  }
  return "(no file " + prefix + ")";
}

using LogExport = LogMachine;
using LogContinuous = LogMachine;

// The default job: every log module, written under out/, with one process id given for the
// user-mode collection.
TEST_F(LogExport, TheMainJobCollectsEveryLogOfTheExampleMachine) {
  auto result = Run({"--path", "out", "--pid", "4300001"});
  // The asserted prefix keeps every later path inside the working folder; on failure, stdout and
  // stderr are shown.
  const std::string folder = FolderOf(result.out);
  ASSERT_EQ(folder.rfind("out/qzsim-node_", 0), 0u) << result.out << result.err;
  // Standard output must be exactly the banner and the closing line, with nothing printed in
  // between.
  EXPECT_EQ(result.out, kBanner + "collect Done, dir: " + folder + "\n");
  const std::string dir = work / folder;

  // Kernel log: the three kern.log links and the script's report.
  EXPECT_EQ(Names(dir + "/kmd"), (std::vector<std::string>{"kern.log", "kern.log.1", "kern.log.2.gz",
                                                             "kmd_diagnostic_report.txt"}));
  // kern.log.1 is a link to the machine copy's file rather than a copy of it.
  EXPECT_EQ(std::filesystem::read_symlink(dir + "/kmd/kern.log.1").string(), root / "var/log/kern.log.1");

  // User mode: both processes' logs copied, the system logs linked, one memory row.
  EXPECT_EQ(Names(dir + "/umd"), (std::vector<std::string>{"memInfo.csv", "syslog", "syslog.1",
                                                             "zkrt.4300001.log", "zkrt.4300009.log"}));
  // The process log from the home folder is copied byte for byte.
  EXPECT_EQ(qztest::ReadFile(dir + "/umd/zkrt.4300001.log"),
            qztest::ReadFile(root / "home/qz/qzlog/umd/zkrt.4300001.log"));
  // memInfo.csv must hold exactly a header and one row; a third getline has to fail.
  std::istringstream csv(qztest::ReadFile(dir + "/umd/memInfo.csv"));
  std::string header, row, extra;
  std::getline(csv, header);
  std::getline(csv, row);
  EXPECT_FALSE(std::getline(csv, extra));
  EXPECT_EQ(header, kMemInfoHeader);
  // Compares everything after the first comma, because the leading Time field changes from run to
  // run.
  EXPECT_EQ(row.substr(row.find(',') + 1),
            "2097152,12.5,131072,0.3,1310720,2.0,1310720,8192000,65536000,53248000,58368000,204800,5120000,"
            "409600,614400,409600,204800,20480,40960");

  // Firmware: every ring of every device, each file holding its ring's text.
  struct Device {
    // Number used in the GPU#<index> folder name.
    int index;
    // Node file whose ".rings" table and "-rings/" text files describe this device's rings.
    std::string node;
    // Bus address with dashes; it prefixes the ring text file names, e.g.
    // "0000-3b-00-0-die0-smp1".
    std::string bus;
    std::vector<std::string> files;  // "<region>" or "<region>_die<d>"
  } devices[] = {
      {0, "/dev/qzcd", "0000-1a-00-0",
       {"ccx0_die0", "ccx0_die1", "ccx1_die0", "ccx1_die1", "ccx2_die0", "ccx2_die1", "smp0_die0",
        "smp0_die1", "smp1_die0", "smp1_die1"}},
      {1, "/dev/qzcd", "0000-3b-00-0", {"ccx0", "ccx1", "ccx2", "smp0", "smp1"}},
      {2, "/dev/qzcd", "0000-5c-00-0", {"smp0", "smp1"}},
      {100, "/dev/qzgvm", "0000-af-00-0", {"smp0", "smp1"}},
  };
  // Each device folder must hold exactly its listed files, and each file must equal the text laid
  // in its ring.
  for (const Device& device : devices) {
    const std::string gpu = dir + "/firmware/GPU#" + std::to_string(device.index);
    std::vector<std::string> prefixes;
    // Names() is sorted, so the listed files must also be in sorted order for the vectors to
    // compare equal.
    for (const auto& name : Names(gpu)) prefixes.push_back(name.substr(0, name.find('.')));
    EXPECT_EQ(prefixes, device.files) << device.index;
    for (const auto& file : device.files) {
      // Splits "ccx1_die0" into region "ccx1" and die "0". A name without "_die" is die 0, so
      // "smp1" on device 1 reads ring "0000-3b-00-0-die0-smp1".
      const size_t die = file.find("_die");
      const std::string region = file.substr(0, die);
      const std::string dieText = die == std::string::npos ? "0" : file.substr(die + 4);
      const SimRing ring = Ring(device.node, device.bus + "-die" + dieText + "-" + region);
      EXPECT_EQ(FileText(gpu, file), ring.text) << device.index << " " << file;
    }
  }

  // The N-class device's window does not hold the C-class addresses.
  for (const char* region : {"ccx0", "ccx1", "ccx2"}) {
    // Device 2's C-class regions are reported one line each on stderr; the run still exits with 0
    // below.
    EXPECT_NE(result.err.find(std::string("device: 2 ip: ") + region + " Invalid input for mmap\n"),
              std::string::npos)
        << result.err;
  }
  // sim-ioctl.log records each device request the simulated binary receives. The trailing tab
  // makes "ring=1" match only ring 1, not a ring numbered 10 or more.
  const std::string ioctls = qztest::ReadFile(root / "sim-ioctl.log");
  for (const char* key : {"region key=0x3e9 ring=1\t", "region key=0x103e9 ring=5\t",
                          "gvm key=0xaf00 die=0 smp=1\t", "gpuid key=0x3eb\t"}) {
    EXPECT_NE(ioctls.find(key), std::string::npos) << key << "\n" << ioctls;
  }
  // Checked last, so the folder checks above still report even when the run failed.
  EXPECT_EQ(result.status, 0) << result.err;

  // Packing the folder archives the system logs the links point to.
  auto packed = Run({"--pack", folder});
  // Packing works on an existing folder and names the .zip it wrote.
  EXPECT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(packed.out, kBanner + "pack " + folder + ".zip Done\n");
  // With -Z1, unzip lists one member name per line, without extracting.
  const auto unzip = qztest::RunProgram("/usr/bin/unzip", {"-Z1", work / (folder + ".zip")});
  ASSERT_EQ(unzip.status, 0) << unzip.err;
  const std::string& listing = unzip.out;
  // kern.log and syslog are links in the folder. Finding them listed shows the archive holds their
  // targets. The trailing slash checks for the folder entry of GPU#100.
  for (const char* member : {"/kmd/kern.log", "/umd/syslog", "/umd/memInfo.csv", "/firmware/GPU#100/"}) {
    EXPECT_NE(listing.find(folder + member), std::string::npos) << member << "\n" << listing;
  }
}

// The user's log folder is writable by any process of the user: links there
// named like the files the collection writes into umd/ itself, made newer
// than anything, must not take their place.
TEST_F(LogExport, AUsersLinkNeverTakesThePlaceOfTheCollectionsOwnFiles) {
  // The canary lives outside the machine copy, so any write through a link would show there.
  qztest::TempDir outside;
  const std::string canary = outside / "canary.txt";
  qztest::WriteFile(canary, "canary\n");
  // These names are ones the collection writes into umd/ itself: memInfo.csv it creates, and
  // syslog it links.
  for (const char* name : {"memInfo.csv", "syslog"}) {
    const std::string link = root / ("home/qz/qzlog/umd/" + std::string(name));
    qztest::MakeSymlink(canary, link);
    // Both times are set one day ahead, so the links are newer than any real file.
    struct timespec later[2];
    ::clock_gettime(CLOCK_REALTIME, &later[0]);
    later[0].tv_sec += 86400;
    later[1] = later[0];
    // AT_SYMLINK_NOFOLLOW changes the link's own times and leaves the canary's untouched.
    ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), later, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  auto result = Run({"--path", "out", "--pid", "4300001", "--logmodule", "umd"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string umd = work / (FolderOf(result.out) + "/umd");
  // Unchanged text shows nothing was written through the planted link.
  EXPECT_EQ(qztest::ReadFile(canary), "canary\n");
  EXPECT_EQ(Names(umd), (std::vector<std::string>{"memInfo.csv", "syslog", "syslog.1", "zkrt.4300001.log",
                                                  "zkrt.4300009.log"}));
  // The output memInfo.csv is a file of its own, not a copy of the planted link.
  EXPECT_FALSE(std::filesystem::is_symlink(umd + "/memInfo.csv"));
  std::istringstream csv(qztest::ReadFile(umd + "/memInfo.csv"));
  std::string header, row, extra;
  std::getline(csv, header);
  EXPECT_EQ(header, kMemInfoHeader);
  EXPECT_TRUE(std::getline(csv, row));
  // 19 commas make 20 fields, one for each column of kMemInfoHeader.
  EXPECT_EQ(std::count(row.begin(), row.end(), ','), 19) << row;
  EXPECT_FALSE(std::getline(csv, extra));
  // syslog points at the real system log, not at the canary the planted link named.
  EXPECT_EQ(std::filesystem::read_symlink(umd + "/syslog").string(), root / "var/log/syslog");
}

// The host name and the port file are files of one line per entry: one that
// never ends, or a FIFO where the port file should be, fails at once.
TEST_F(LogExport, LineFilesThatNeverEndOrWaitFailAtOnce) {
  // The expected end of stdout when the user-mode levels cannot be read: the library's text for
  // QZ_SML_ERROR_SYSFS after the command name.
  const std::string noUmdLevels =
      std::string("show-umd-loglevel ") + qzSmlExGetErrorString(QZ_SML_ERROR_SYSFS) + "\n";
  struct Case {
    // Path relative to the machine copy; it is replaced for the case and restored afterwards.
    std::string file;
    bool fifo;  // else linked to /dev/zero
    std::vector<std::string> args;
    // Expected exit status: 1 when the log folder cannot be named from the host name, 4 for
    // --show-loglevel.
    int status;
    // Only the end of stdout is compared, because the lines before it may vary.
    std::string outEnd;
    std::string err;
  } cases[] = {
      {"etc/hostname", false, {"--logmodule", "kmd"}, 1, kBanner, "error: create log dir failed\n"},
      {"home/qz/zkRpcPort.ini", false, {"--show-loglevel"}, 4, noUmdLevels, ""},
      {"home/qz/zkRpcPort.ini", true, {"--show-loglevel"}, 4, noUmdLevels, ""},
  };
  for (const Case& c : cases) {
    const std::string label = c.file + (c.fifo ? " (FIFO)" : " (/dev/zero)");
    const std::string path = root / c.file;
    // Saved before replacing, so later cases and tests find the original file.
    const std::string saved = qztest::ReadFile(path);
    // The name is removed first, since mkfifo and symlink fail on an existing name.
    ASSERT_EQ(::unlink(path.c_str()), 0) << label;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << label;
    } else {
      // /dev/zero never yields a newline, so the line has no end.
      qztest::MakeSymlink("/dev/zero", path);
    }
    auto result = Run(c.args);
    EXPECT_EQ(result.status, c.status) << label;
    // Guards the substr below, which would throw if stdout were shorter than the expected end.
    ASSERT_GE(result.out.size(), c.outEnd.size()) << label;
    EXPECT_EQ(result.out.substr(result.out.size() - c.outEnd.size()), c.outEnd) << label << result.out;
    EXPECT_EQ(result.err, c.err) << label;
    ::unlink(path.c_str());
    qztest::WriteFile(path, saved);
  }
  // No case leaves an output folder behind, not even the kmd case that failed creating its log
  // dir.
  EXPECT_TRUE(Names(work.path()).empty());
}

// A collection takes the process id's leading digits; a text without any (or
// with too many) is one line on standard error and the rest goes on.
TEST_F(LogExport, AProcessIdIsTakenFromItsLeadingDigits) {
  // An empty log folder: the user-mode copy has nothing to wait for.
  std::filesystem::remove_all(root / "home/qz/qzlog/umd");
  // Recreated empty, so the umd folder still exists for the collection.
  qztest::MakeDirs(root / "home/qz/qzlog/umd");
  struct Case {
    std::string pid;
    std::string err;
    // Whether top ran for 4300001 and memInfo.csv got its header and one row.
    bool sampled;
  } cases[] = {
      {"abc", "pidStr is invalid, " + std::string(std::strerror(EINVAL)) + "\n", false},
      {std::string(30000, '4'), "pidStr is invalid, " + std::string(std::strerror(ERANGE)) + "\n", false},
      {"4300001abc", "", true},
  };
  for (const Case& c : cases) {
    // The 30000-digit id is cut to 12 characters, so failure messages stay short.
    const std::string label = c.pid.substr(0, 12);
    ::unlink((root / "sim-commands.log").c_str());
    // An id given only as leading digits with a suffix ("4300001abc") is sampled as 4300001. An id
    // with no digits gives EINVAL, and too many digits give ERANGE; in both cases the run still
    // succeeds.
    auto result = Run({"--logmodule", "umd", "--pid", c.pid});
    const std::string folder = FolderOf(result.out);
    EXPECT_EQ(result.status, 0) << label;
    EXPECT_EQ(result.out, kBanner + "collect Done, dir: " + folder + "\n") << label;
    EXPECT_EQ(result.err, c.err) << label;
    // 2 means header plus one row; 0 means no newline was read at all.
    EXPECT_EQ(Lines(work / (folder + "/umd/memInfo.csv")), c.sampled ? 2 : 0) << label;
    // sim-commands.log records each faked command with tab-separated arguments; one top call for
    // 4300001 is expected when sampled.
    EXPECT_EQ(qztest::ReadFile(root / "sim-commands.log"), c.sampled ? "top\t-bn\t1\t-p\t4300001\n" : "")
        << label;
  }
}

TEST_F(LogExport, AnNClassFirstDeviceReadsItsCcxRingsThroughOneWindow) {
  auto result = Run({"-i", "2", "--logmodule", "firmware"});
  const std::string folder = FolderOf(result.out);
  ASSERT_FALSE(folder.empty()) << result.out << result.err;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string gpu = work / (folder + "/firmware/GPU#2");
  std::vector<std::string> prefixes;
  for (const auto& name : Names(gpu)) prefixes.push_back(name.substr(0, name.find('.')));
  // As the device chosen with -i, device 2 yields ccx0 to ccx3 as well, unlike the main job, where
  // its ccx regions were reported as errors.
  EXPECT_EQ(prefixes, (std::vector<std::string>{"ccx0", "ccx1", "ccx2", "ccx3", "smp0", "smp1"}));
  for (const auto& region : prefixes) {
    EXPECT_EQ(FileText(gpu, region), Ring("/dev/qzcd", "0000-5c-00-0-die0-" + region).text) << region;
  }
  const std::string ioctls = qztest::ReadFile(root / "sim-ioctl.log");
  size_t windows = 0;
  // Counting starts at the first request that carries the full offset, length and window, then
  // takes every later request for the same key. Four are expected.
  for (size_t at = ioctls.find("gpuid key=0x3eb\toffset=0x1e00000 length=0xc00000 window=0x1f4200000\n");
       at != std::string::npos; at = ioctls.find("gpuid key=0x3eb\t", at + 1)) {
    ++windows;
  }
  EXPECT_EQ(windows, 4u) << ioctls;
}

// Device 1 is in sGPU mode with two slices (GPU ids 1201 and 1202). With its
// own GPU id at 0 the driver knows its rings by its first slice's GPU id.
TEST_F(LogExport, ASlicedDeviceWithoutAGpuIdReadsItsRingsByItsFirstSlice) {
  // Sets the GPU id of node 2 in the simulated sysfs to 0.
  qztest::WriteFile(root / "sys/class/tavren/qzcd/layout/nodes/2/gpu_id", "0\n");
  std::string table = qztest::ReadFile(root / "dev/qzcd.rings");
  const std::string own = "key=0x3ea ", slice = "key=0x4b1 ";
  // Rewrites every occurrence of the device's own key in the rings table to the slice key. The
  // search restarts at the replaced spot, and since the slice key differs from the own key, the
  // loop ends.
  for (size_t at = table.find(own); at != std::string::npos; at = table.find(own, at)) {
    table.replace(at, own.size(), slice);
  }
  qztest::WriteFile(root / "dev/qzcd.rings", table);

  auto result = Run({"-i", "1", "--logmodule", "firmware"});
  const std::string folder = FolderOf(result.out);
  ASSERT_FALSE(folder.empty()) << result.out << result.err;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string gpu = work / (folder + "/firmware/GPU#1");
  std::vector<std::string> prefixes;
  for (const auto& name : Names(gpu)) prefixes.push_back(name.substr(0, name.find('.')));
  EXPECT_EQ(prefixes, (std::vector<std::string>{"ccx0", "ccx1", "ccx2", "smp0", "smp1"}));
  for (const auto& region : prefixes) {
    EXPECT_EQ(FileText(gpu, region), Ring("/dev/qzcd", "0000-3b-00-0-die0-" + region).text) << region;
  }
  const std::string ioctls = qztest::ReadFile(root / "sim-ioctl.log");
  for (int ring = 1; ring <= 5; ++ring) {
    // Each of the five rings must be requested under the slice key.
    EXPECT_NE(ioctls.find("dev/qzcd\tregion key=0x4b1 ring=" + std::to_string(ring) + "\toffset="),
              std::string::npos)
        << ring << "\n" << ioctls;
  }
  // No request failed with EINVAL.
  EXPECT_EQ(ioctls.find("EINVAL"), std::string::npos) << ioctls;
}

// A continuous C-class collection follows every log until the signal, then
// drops the copies of processes the port file never listed.
class ContinuousRun : public LogMachine, public ::testing::WithParamInterface<int> {};

TEST_P(ContinuousRun, FollowsEveryLogAndLeavesNoProcessBehind) {
  // Makes the test process the subreaper, so any orphaned helper of the run is reparented here and
  // shows in OwnChildren. ReapAll clears zombies left by earlier tests.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ReapAll();
  auto run = Start({"-c", "--pid", "4300001"});
  std::string folder;
  // Device 0's die 1 ccx2 ring, used to feed new text after the start.
  const SimRing ring = Ring("/dev/qzcd", "0000-1a-00-0-die1-ccx2");
  auto ringFile = [&] { return FileText(folder + "/firmware/GPU#0", "ccx2_die1"); };
  // Waits until every module has started: the ring copy is complete, both process logs exist, the
  // system logs have content and memInfo has a row.
  ASSERT_TRUE(WaitFor([&] {
    folder = OutputFolder();
    return !folder.empty() && ringFile() == ring.text &&
           qztest::FileExists(folder + "/umd/zkrt.4300009.log") &&
           !qztest::ReadFile(folder + "/umd/syslog").empty() &&
           !qztest::ReadFile(folder + "/kmd/kern.log").empty() &&
           Lines(folder + "/umd/memInfo.csv") >= 2;
  })) << folder;

  // New text in a ring, a home log and the system log.
  const std::string more = "[fw ccx2] more after the start\n";
  // Writes the new text right after the laid text and moves the write pointer past it.
  FeedRing(ring, static_cast<uint32_t>(ring.text.size()), more,
           static_cast<uint32_t>(ring.text.size() + more.size()));
  const std::string home = root / "home/qz/qzlog/umd/zkrt.4300001.log";
  qztest::WriteFile(home, qztest::ReadFile(home) + "[umd] 4300001 python3: more\n");
  const std::string syslog = root / "var/log/syslog";
  qztest::WriteFile(syslog, qztest::ReadFile(syslog) + "Mar  7 09:06:00 qzsim-node later: more\n");
  ASSERT_TRUE(WaitFor([&] {
    return ringFile() == ring.text + more &&
           qztest::ReadFile(folder + "/umd/zkrt.4300001.log") == qztest::ReadFile(home) &&
           qztest::ReadFile(folder + "/umd/syslog").find("later: more") != std::string::npos;
  })) << ringFile();

  // The parameter is SIGINT or SIGTERM; either signal must end the run with status 0.
  run->Signal(GetParam());
  auto result = run->Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  // Base name of the folder, which the closing line reports.
  const std::string name = folder.substr(folder.rfind('/') + 1);
  EXPECT_EQ(result.out.rfind(kBanner + "collecting log continuously, Press Ctrl + c to exit\n", 0), 0u)
      << result.out;
  EXPECT_EQ(FolderOf(result.out), name) << result.out;
  // Standard output ends with the folder name on its own line.
  EXPECT_EQ(result.out.substr(result.out.size() - name.size() - 1), name + "\n");
  // 4300009's copy was made during the run and removed at the signal; 4300001's copy stays.
  EXPECT_FALSE(qztest::FileExists(folder + "/umd/zkrt.4300009.log"));
  EXPECT_TRUE(qztest::FileExists(folder + "/umd/zkrt.4300001.log"));
  EXPECT_TRUE(qztest::FileExists(folder + "/umd/memInfo.csv"));
  // No descendant of the run is still alive after it exits.
  EXPECT_EQ(OwnChildren(), std::vector<std::string>{});
  ReapAll();
}

INSTANTIATE_TEST_SUITE_P(Signals, ContinuousRun, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Names the instances Sigint and Sigterm.
                           return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

TEST_F(LogContinuous, AProcessIdIsTakenFromItsLeadingDigits) {
  auto run = Start({"-c", "--logmodule", "umd", "--pid", "4300001abc"});
  std::string folder;
  ASSERT_TRUE(WaitFor([&] {
    folder = OutputFolder();
    return !folder.empty() && Lines(folder + "/umd/memInfo.csv") >= 2;
  }));
  run->Signal(SIGINT);
  auto result = run->Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Only distinct top lines are kept, so repeated samples collapse; every sample must have used
  // 4300001.
  std::istringstream commands(qztest::ReadFile(root / "sim-commands.log"));
  std::string line;
  std::set<std::string> tops;
  while (std::getline(commands, line)) {
    if (line.rfind("top\t", 0) == 0) tops.insert(line);
  }
  EXPECT_EQ(tops, std::set<std::string>{"top\t-bn\t1\t-p\t4300001"});
}

TEST_F(LogContinuous, AnNClassRunWritesTheJournalWindowAtTheSignal) {
  auto run = Start({"-i", "2", "-c", "--logmodule", "umd"});
  std::string folder;
  ASSERT_TRUE(WaitFor([&] {
    folder = OutputFolder();
    // The umd folder appearing shows the run has reached the module's start.
    return !folder.empty() && qztest::FileExists(folder + "/umd");
  }));
  // The start time is taken as the thread starts; give it that moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  run->Signal(SIGINT);
  auto result = run->Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  // umd.log holds the QZSDK journal text followed by the QZCOMPUTE journal text, in that order.
  EXPECT_EQ(qztest::ReadFile(folder + "/umd/umd.log"),
            qztest::ReadFile(root / "var/log/journal/QZSDK") + qztest::ReadFile(root / "var/log/journal/QZCOMPUTE"));
  // The window's times are local times with unpadded numbers.
  std::istringstream commands(qztest::ReadFile(root / "sim-commands.log"));
  std::string line;
  int windows = 0;
  while (std::getline(commands, line)) {
    if (line.rfind("journalctl\t", 0) != 0) continue;
    ++windows;
    for (const char* option : {"--since=", "--until="}) {
      const size_t at = line.find(option);
      ASSERT_NE(at, std::string::npos) << line;
      // Both "--since=" and "--until=" are 8 characters long, so the value starts 8 past the
      // option.
      const std::string value = line.substr(at + 8, line.find('\t', at) - at - 8);
      std::string number;
      int count = 0;
      std::string normal = value;
      // Turning dashes and colons into spaces splits year-month-day hour:minute:second into six
      // numbers. Each must be "0" or start with a non-zero digit, so "5" passes and "05" fails.
      std::replace(normal.begin(), normal.end(), '-', ' ');
      std::replace(normal.begin(), normal.end(), ':', ' ');
      std::istringstream parts(normal);
      while (parts >> number) {
        ++count;
        EXPECT_TRUE(number == "0" || number[0] != '0') << value;
      }
      EXPECT_EQ(count, 6) << value;
    }
  }
  // Exactly two journalctl calls were made during the run.
  EXPECT_EQ(windows, 2);
}

TEST_F(LogContinuous, FirmwareFilesRotateAtTheirCapacity) {
  auto run = Start({"-i", "0", "--set-fwlog-capacity", "1,2", "-c", "--logmodule", "firmware"});
  std::string folder;
  ASSERT_TRUE(WaitFor([&] {
    folder = OutputFolder();
    // 10 files: five regions on each of two dies.
    return !folder.empty() && Names(folder + "/firmware/GPU#0").size() == 10;
  }));
  const std::string gpu = folder + "/firmware/GPU#0";
  struct Fed {
    std::string prefix;
    SimRing ring;
    // The write pointer the test last set; it is advanced by each feed.
    uint32_t wp;
  };
  std::vector<Fed> rings;
  for (const char* region : {"smp0", "smp1", "ccx0", "ccx1", "ccx2"}) {
    for (int die = 0; die < 2; ++die) {
      const std::string prefix = std::string(region) + "_die" + std::to_string(die);
      const SimRing ring = Ring("/dev/qzcd", "0000-1a-00-0-die" + std::to_string(die) + "-" + region);
      // Feeding starts right after the laid text.
      rings.push_back({prefix, ring, static_cast<uint32_t>(ring.text.size())});
    }
  }
  auto sizes = [&](const std::string& prefix) {
    std::multiset<uintmax_t> found;
    for (const auto& name : Names(gpu)) {
      if (name.rfind(prefix + ".", 0) != 0) continue;
      std::error_code ec;  // the run may remove a file meanwhile
      const uintmax_t size = std::filesystem::file_size(gpu + "/" + name, ec);
      if (!ec) found.insert(size);
    }
    return found;
  };
  // Five feeds of 512 KiB: the first file reaches 1 MiB, the second too,
  // the third is opened and the first removed.
  const uint32_t step = 0x80000;
  const std::string chunk(step, 'L');
  for (int feed = 1; feed <= 5; ++feed) {
    for (Fed& fed : rings) {
      const uint32_t dataSize = 0x200000 - fed.ring.headerSize;
      // The pointer wraps within the data area. With a 4-byte header, that is 0x200000 − 4 =
      // 2097148 bytes.
      const uint32_t next = (fed.wp + step) % dataSize;
      FeedRing(fed.ring, fed.wp, chunk, next);
      fed.wp = next;
    }
    for (const Fed& fed : rings) {
      const uintmax_t first = fed.ring.text.size();
      std::multiset<uintmax_t> expected;
      switch (feed) {
        // With T the laid text size: feed 1 gives {T+512K}; feed 2 gives {T+1M}; feed 3 opens a
        // second file, {T+1M, 512K}; feed 4 gives {T+1M, 1M}; feed 5 opens a third file and
        // removes the first, {1M, 512K}.
        case 1: expected = {first + step}; break;
        case 2: expected = {first + 2 * step}; break;
        case 3: expected = {first + 2 * step, step}; break;
        case 4: expected = {first + 2 * step, 2 * step}; break;
        default: expected = {2 * step, step}; break;
      }
      // Each ring's files are awaited separately, since the copies are made asynchronously.
      ASSERT_TRUE(WaitFor([&] { return sizes(fed.prefix) == expected; })) << feed << " " << fed.prefix;
    }
  }
  run->Signal(SIGTERM);
  auto result = run->Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  // 20 files: two for each of the ten rings.
  EXPECT_EQ(Names(gpu).size(), 20u);
  for (const Fed& fed : rings) {
    EXPECT_EQ(sizes(fed.prefix), (std::multiset<uintmax_t>{2 * step, step})) << fed.prefix;
  }
}

}  // namespace

namespace {

TEST(LogSimGuard, TheProductHasNoSimulatedDeviceOperations) {
  // The ring tables and their log exist only in the simulated twin.
  const std::string product = qztest::ReadFile(qztest::ProductBinary());
  const std::string sim = qztest::ReadFile(qztest::SimBinary());
  // An empty read would make the absence checks below pass without meaning anything.
  ASSERT_FALSE(product.empty());
  // Each text must be missing from the product but present in the simulated binary, which shows
  // the search can find it.
  for (const char* text : {"sim-ioctl.log", ".rings"}) {
    EXPECT_EQ(product.find(text), std::string::npos) << text;
    EXPECT_NE(sim.find(text), std::string::npos) << text;
  }
}

}  // namespace
