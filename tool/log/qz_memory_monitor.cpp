// Memory monitor: one row per sample in umd/memInfo.csv with the device
// memory in use, the process's own memory and the host's memory figures.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/qz_file_io.h"
#include "core/qz_platform.h"
#include "core/qz_process.h"
#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"
#include "log/qz_log_common.h"
#include "log/qz_log_device_api.h"
#include "log/qz_log_files.h"

const char kMemInfoFileName[] = "memInfo.csv";

namespace {

const char kMemInfoHeader[] =
    "Time,hbm_vram_used(kb),hbm_vram_usage(%),xtt_used(kb),xtt_usage(%),sys_res_used(kb),"
    "sys_mem_usage(%),vmRSS,vmSize,kmd_MemTotal(kb),kmd_MemFree(kb),kmd_MemAvailable(kb),"
    "kmd_Buffers(kb),kmd_Cached(kb),kmd_KReclaimable(kb),kmd_Slab(kb),kmd_SReclaimable(kb),"
    "kmd_SUnreclaim(kb),kmd_KernelStack(kb),kmd_PageTables(kb)";

// What a failure line says when top ran but its output holds no figures of
// the process.
const char kNoTopSample[] = "no sample of the process in top's output";

// Most output of top that is read: one batch sample of one process is a few
// hundred bytes.
constexpr size_t kMaxTopOutput = 64 * 1024;

const char* const kHostMemoryNames[] = {"MemTotal", "MemFree",      "MemAvailable", "Buffers",
                                        "Cached",   "KReclaimable", "Slab",         "SReclaimable",
                                        "SUnreclaim", "KernelStack", "PageTables"};

// Whitespace-separated fields of a line.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  std::string field;
  while (stream >> field) fields.push_back(field);
  return fields;
}

// A number as top and /proc print it: digits, a decimal point, and for top's
// scaled amounts one unit letter at the end ("2.0g").
bool IsNumeric(const std::string& text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || c == '.') continue;
    if (i + 1 == text.size() && std::strchr("kmgtpe", c) != nullptr) continue;
    return false;
  }
  return true;
}

// Usage in percent: (used * 1000 / total) / 10 in the stream's default float
// form, the product taken in 128 bits so that no figure overflows; "N/A" for
// a total of 0.
std::string Usage(int64_t used, int64_t total) {
  if (total == 0) return "N/A";
  std::ostringstream text;
  text << static_cast<float>(static_cast<__int128>(used) * 1000 / total) / 10;
  return text.str();
}

// Opens the table in the held user-mode folder for appending: the
// descriptor, or -1 after the failure line.
int OpenTable(const QzFolder& umd, std::ostream& err) {
  const int fd = OpenOutputFileAt(umd, kMemInfoFileName, O_WRONLY | O_APPEND);
  if (fd < 0) WriteLine(err, WithErrno("open file: " + umd.Shown(kMemInfoFileName) + " failed, ", errno));
  return fd;
}

// Appends `text` to the table; false, with errno set, when it cannot be
// opened or written.
bool AppendText(const QzFolder& umd, const std::string& text) {
  const int fd = OpenOutputFileAt(umd, kMemInfoFileName, O_WRONLY | O_APPEND);
  if (fd < 0) return false;
  const bool written = WriteWhole(fd, text.data(), text.size());
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) errno = saved;
  return written && closed;
}

// Appends `text` to the table; false (after the failure line) when it cannot.
bool Append(const QzFolder& umd, const std::string& text, const std::string& failure,
            std::ostream& err) {
  if (AppendText(umd, text)) return true;
  WriteLine(err, WithErrno(failure, errno));
  return false;
}

// The value after the label `name` ("VmRSS:\t 1234 kB" -> "1234") in a
// /proc status text; "" when no line holds it.
std::string StatusValue(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(name) == std::string::npos) continue;
    const std::vector<std::string> fields = Fields(line);
    return fields.size() > 1 ? fields[1] : "";
  }
  return "";
}

}  // namespace

bool QzLogCommon::MonitorsProcessMemory(const std::string& pid) {
  int value = 0;
  return !pid.empty() && ToInt(pid, &value);
}

// Writes its table (MonitorsProcessMemory) for a pid that is a number.
void QzLogCommon::MonitorProcessMemory(bool continuous, const std::string& pidText, int device) {
  if (pidText.empty()) return;
  int pid = 0;
  errno = 0;
  if (!ToInt(pidText, &pid)) {
    WriteLine(*err, WithErrno("pidStr is invalid, ", errno == 0 ? EINVAL : errno));
    return;
  }
  // The table lives in the held umd/ for the whole run.
  const QzFolder umd = GetLogFolders().umd;
  if (!WriteMemInfoHeader(umd)) return;
  do {
    if (!AppendGpuMemoryInfo(umd, device) || !AppendProcessResMem(pid, umd) ||
        !AppendProcessVmSize(pid, umd) || !AppendHostMemInfo(umd)) {
      return;
    }
    SleepFor(std::chrono::seconds(1));
  } while (continuous);
}

bool QzLogCommon::WriteMemInfoHeader(const QzFolder& umd) {
  const int fd = OpenTable(umd, *err);
  if (fd < 0) return false;
  const std::string header = std::string(kMemInfoHeader) + "\n";
  WriteWhole(fd, header.data(), header.size());
  ::close(fd);
  return true;
}

bool QzLogCommon::AppendGpuMemoryInfo(const QzFolder& umd, int device) {
  // The file is opened before the device is asked.
  const int fd = OpenTable(umd, *err);
  if (fd < 0) return false;
  QzSmlMemoryUsageInfo usage{};
  const int code = LogDeviceApi().GetMemoryUsage(device == -1 ? 0 : device, &usage);
  std::ostringstream text;
  if (code == QZ_SML_SUCCESS) {
    text << FormatFileTimestamp() << "," << usage.hbmVramUsed << ","
         << Usage(usage.hbmVramUsed, usage.hbmVramTotal) << "," << usage.xttUsed << ","
         << Usage(usage.xttUsed, usage.xttTotal) << ",";
  } else if (code == QZ_SML_ERROR_NOT_SUPPORTED) {
    text << FormatFileTimestamp() << ",N/A,N/A,N/A,N/A,";
  } else {
    ::close(fd);
    WriteLine(*err, std::string("get memory info failed, ") +
                        qzSmlExGetErrorString(static_cast<QzSmlReturn>(code)));
    return false;
  }
  const std::string row = text.str();
  WriteWhole(fd, row.data(), row.size());
  ::close(fd);
  return true;
}

bool QzLogCommon::AppendProcessResMem(int pid, const QzFolder& umd) {
  // One batch sample of top; the process's line is its last line.
  std::string output;
  QzProcessEnd end;
  const int status = QzRunTrackedCapture({"top", "-bn", "1", "-p", std::to_string(pid)}, output, {},
                                         kMaxTopOutput + 1, &end);
  std::vector<std::string> lines;
  SplitString(output, lines, '\n');
  const std::vector<std::string> fields = lines.empty() ? std::vector<std::string>() : Fields(lines.back());
  const std::string resident = fields.size() >= 6 ? fields[5] : "";
  const std::string share = fields.size() >= 3 ? fields[fields.size() - 3] : "";
  // More output than a sample can be is no sample ("File too large"); top
  // that could not start or failed tells how; one that ran but printed no
  // figures of the process says so.
  std::string problem;
  if (output.size() > kMaxTopOutput) {
    problem = std::strerror(EFBIG);
  } else if (status != 0) {
    problem = end.Describe();
  } else if (!IsNumeric(resident)) {
    problem = kNoTopSample;
  }
  if (!problem.empty()) {
    WriteLine(*err, "execute cmd top to get sys res used failed, " + problem);
    return false;
  }
  if (!Append(umd, resident + ",", "execute cmd top to get sys res used failed, ", *err)) {
    return false;
  }
  if (!IsNumeric(share)) {
    WriteLine(*err, std::string("execute cmd top to get sys mem usage failed,") + kNoTopSample);
    return false;
  }
  return Append(umd, share + ",", "execute cmd top to get sys mem usage failed,", *err);
}

bool QzLogCommon::AppendProcessVmSize(int pid, const QzFolder& umd) {
  std::string status;
  errno = 0;
  const bool read =
      qzsml::platform::ReadWholeFile("/proc/" + std::to_string(pid) + "/status", &status);
  const int readErrno = errno;
  // What a failure line names: the read's error, or the figure missing from
  // the text read (a process without memory of its own has none).
  auto missing = [&](const char* name) {
    return read ? "no " + std::string(name) + " in /proc/" + std::to_string(pid) + "/status"
                : std::string(std::strerror(readErrno));
  };
  const std::string rss = read ? StatusValue(status, "VmRSS") : "";
  if (!IsNumeric(rss)) {
    WriteLine(*err, "execute cmd to get vmrss failed," + missing("VmRSS"));
    return false;
  }
  if (!Append(umd, rss + ",", "execute cmd to get vmrss failed,", *err)) return false;
  const std::string size = StatusValue(status, "VmSize");
  if (!IsNumeric(size)) {
    WriteLine(*err, "execute cmd to get vmsize failed," + missing("VmSize"));
    return false;
  }
  return Append(umd, size + ",", "execute cmd to get vmsize failed,", *err);
}

bool QzLogCommon::AppendHostMemInfo(const QzFolder& umd) {
  std::string meminfo;
  errno = 0;
  if (!qzsml::platform::ReadWholeFile("/proc/meminfo", &meminfo)) {
    WriteLine(*err, WithErrno("execute cmd to get /proc/meminfo failed,", errno));
    return false;
  }
  // The number before the unit on the last line named by each name.
  std::string values[sizeof kHostMemoryNames / sizeof kHostMemoryNames[0]];
  std::istringstream lines(meminfo);
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> fields = Fields(line);
    if (fields.size() < 2) continue;
    for (size_t i = 0; i < sizeof kHostMemoryNames / sizeof kHostMemoryNames[0]; ++i) {
      if (fields[0] == std::string(kHostMemoryNames[i]) + ":") values[i] = fields[fields.size() - 2];
    }
  }
  std::string row;
  for (size_t i = 0; i < sizeof kHostMemoryNames / sizeof kHostMemoryNames[0]; ++i) {
    row += (i == 0 ? "" : ",") + values[i];
  }
  return Append(umd, row + "\n", "execute cmd to get /proc/meminfo failed,", *err);
}
