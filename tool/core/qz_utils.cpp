/*
 * Implements the shared helpers declared in qz_utils.h: local-time stamps built with localtime_r,
 * folder and link helpers over POSIX calls, the terminal-echo state behind the password prompt, a
 * shell capture run as a tracked child, text splitting and number checks, and the parser of the
 * device list. The only shared state is the saved terminal attributes and the flag gEchoDisabled.
 * RestoreTerminalEcho does nothing unless DisableEcho ran first, and PromptInput pairs the two
 * through a guard so that the echo comes back on every way out, the empty-input throw included.
 */
#include "core/qz_utils.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <tclap/ArgException.h>

#include "core/qz_file_io.h"
#include "core/qz_process.h"

// ---- time ----------------------------------------------------------------

std::string FormatFileTimestampAt(time_t seconds, long microseconds) {
  struct tm local;
  // When the time cannot be converted, every field is zero, so the text reads as year 1900, month
  // 1, day 0 rather than holding unset values.
  if (localtime_r(&seconds, &local) == nullptr) std::memset(&local, 0, sizeof local);
  std::ostringstream text;
  text << (local.tm_year + 1900) << "_" << (local.tm_mon + 1) << "_" << local.tm_mday << "-"
       << local.tm_hour << "_" << local.tm_min << "_" << local.tm_sec << "." << microseconds;
  return text.str();
}

std::string FormatFileTimestamp() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return FormatFileTimestampAt(now.tv_sec, static_cast<long>(now.tv_usec));
}

int64_t GetNowMs() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Whole seconds times 1000 plus the nanoseconds cut down to milliseconds: tv_sec 5 and tv_nsec
  // 123456789 give 5123.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string FormatDateTimeAt(time_t seconds) {
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) std::memset(&local, 0, sizeof local);
  std::ostringstream text;
  text << (local.tm_year + 1900) << "-" << (local.tm_mon + 1) << "-" << local.tm_mday << " "
       << local.tm_hour << ":" << local.tm_min << ":" << local.tm_sec;
  return text.str();
}

std::string FormatDateTime() { return FormatDateTimeAt(std::time(nullptr)); }

// ---- files, folders and terminal -------------------------------------------

int MakeDirs(const std::string& path) {
  // Starting at 1 keeps the leading '/' of an absolute path from giving an empty prefix; only
  // prefixes that end before a '/' are made, so "a/b/c" makes a and a/b but not c.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    // An existing prefix of any kind is passed over, and access follows links, so a link to a
    // folder counts as present.
    if (::access(prefix.c_str(), F_OK) == 0) continue;
    if (::mkdir(prefix.c_str(), 0755) != 0) {
      // Another thread may have made the same folder a moment ago.
      struct stat st;
      // EEXIST alone is not enough: the name must also be a folder, otherwise the error is
      // reported and -1 returned.
      if (errno == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      std::cerr << std::strerror(errno) << std::endl;
      return -1;
    }
  }
  return 0;
}

bool IsDirEmpty(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  // A folder that cannot be opened counts as not empty, so an unreadable folder is never taken for
  // an empty one.
  if (dir == nullptr) return false;
  bool empty = true;
  // Reading stops at the first entry other than "." and "..", so a large folder is not read
  // through.
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

int ReadFirstLine(const std::string& path, std::string& out) {
  QzLineReader file(path, false);
  std::string line;
  // When no line comes, 1 is returned and out keeps what it held.
  if (!file.Next(line)) return 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();  // a CR LF line end goes whole
  out = line;
  return 0;
}

bool IsSymlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int ReadLink(const std::string& path, std::string& out) {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the returned length is what bounds the string built from
  // the buffer.
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (length < 0) return -1;
  // A target that fills the buffer may go on beyond it.
  if (static_cast<size_t>(length) >= sizeof buffer) {
    errno = ENAMETOOLONG;
    return -1;
  }
  out.assign(buffer, static_cast<size_t>(length));
  return 0;
}

// With no line end, find_first_of gives npos and substr keeps the whole text; "a\r\nb" gives "a".
std::string FirstLineOf(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated the same as an unset one.
  if (home != nullptr && home[0] != '\0') return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  // getpwuid_r writes the entry's strings into this buffer; pw_dir is copied into the returned
  // string before the buffer goes away.
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

namespace {

// Terminal state saved by DisableEcho so that every way out of the password
// prompt (and the closing work of a signal) can put the echo back.
struct termios gSavedTermios;
// Set only by DisableEcho and cleared by EnableEcho and RestoreTerminalEcho; being a volatile
// sig_atomic_t lets the closing work of a signal read it.
volatile sig_atomic_t gEchoDisabled = 0;

void SetEcho(bool on) {
  struct termios attributes;
  // When standard input is not a terminal, tcgetattr fails and nothing is changed.
  if (tcgetattr(STDIN_FILENO, &attributes) != 0) return;
  if (on) {
    attributes.c_lflag |= ECHO;
  } else {
    attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &attributes);
}

}  // namespace

void EnableEcho() {
  SetEcho(true);
  gEchoDisabled = 0;
}

void DisableEcho() {
  struct termios attributes;
  if (tcgetattr(STDIN_FILENO, &attributes) != 0) return;
  // Only the first call saves the attributes, so a second DisableEcho never overwrites the
  // original state with the already echo-less one.
  if (!gEchoDisabled) {
    gSavedTermios = attributes;
    gEchoDisabled = 1;
  }
  attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSANOW, &attributes);
}

void RestoreTerminalEcho() {
  if (!gEchoDisabled) return;
  // Starting from the saved copy puts the other terminal settings back as they were before the
  // prompt, while ECHO is set on regardless.
  struct termios attributes = gSavedTermios;
  attributes.c_lflag |= ECHO;
  tcsetattr(STDIN_FILENO, TCSANOW, &attributes);
  gEchoDisabled = 0;
}

std::string RunCommandCapture(const std::string& command) {
  // A tracked child: the closing work of a signal ends it (and what it
  // started) and never waits for a stream that it reads.
  std::string result;
  // The command runs under sh -c with its standard error dropped, and the captured output is
  // capped at kMaxCommandCaptureBytes.
  QzRunTrackedCapture({"sh", "-c", command + " 2>/dev/null"}, result, {}, kMaxCommandCaptureBytes);
  return result;
}

// ---- text ----------------------------------------------------------------

std::string& ToLower(std::string& text) {
  // tolower gets the value as unsigned char, since a negative char value is undefined for it.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool SplitAtColon(const std::string& text, std::string& key, std::string& value) {
  // Only the first colon splits, so "a:b:c" gives key "a" and value "b:c".
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  key = text.substr(0, colon);
  value = text.substr(colon + 1);
  return true;
}

bool TrimAfterColon(std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::string value = text.substr(colon + 1);
  // Blanks and tabs go from both ends of the value, and the value then replaces the whole text:
  // "key:  v 1 \t" leaves "v 1", and a value of only blanks becomes empty.
  const size_t last = value.find_last_not_of(" \t");
  if (last == std::string::npos) {
    value.clear();
  } else {
    value.erase(last + 1);
    value.erase(0, value.find_first_not_of(" \t"));
  }
  text = value;
  return true;
}

void SplitString(const std::string& text, std::vector<std::string>& items, char delimiter) {
  std::istringstream stream(text);
  std::string item;
  while (std::getline(stream, item, delimiter)) items.push_back(item);
}

void ParseKeyValueList(const std::string& text, QzKeyValueList& pairs) {
  std::vector<std::string> items;
  SplitString(text, items, ';');
  for (const auto& item : items) {
    std::string key;
    std::string value;
    if (SplitAtColon(item, key, value)) pairs.emplace_back(key, value);
  }
}

bool ToInt(const std::string& text, int* value) {
  try {
    *value = std::stoi(text, nullptr, 10);
    return true;
  } catch (const std::logic_error&) {
    return false;
  }
}

bool IsNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string PrintableText(const std::string& text, size_t limit) {
  std::string out;
  for (unsigned char c : text) {
    // The cut happens only when limit characters are already out and another follows, so a text of
    // exactly limit characters gets no "...".
    if (out.size() == limit) return out + "...";
    out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  return out;
}

std::string ProcessIdProblem(const std::string& text) {
  if (!IsNumber(text)) return "must be a decimal number";
  // The length test comes first so that std::stoll never sees more than ten digits and cannot
  // overflow; "4294967296" passes it and is then caught by the INT_MAX compare.
  if (text.size() > 10 || std::stoll(text) > INT_MAX) return "must be at most " + std::to_string(INT_MAX);
  // All-zero text such as "000" has the value 0 and is refused here.
  if (std::stoll(text) == 0) return "must be at least 1";
  return "";
}

// ---- device classes --------------------------------------------------------

bool IsGvmDevice(int kind) { return kind == QZ_SML_DEVICE_KIND_GVM; }
bool IsVfDevice(int kind) { return kind == QZ_SML_DEVICE_KIND_VF; }
bool IsNotNativeDevice(int kind) { return kind != QZ_SML_DEVICE_KIND_NATIVE; }
bool IsNSeries(int chipFamily) { return chipFamily == 1; }
bool IsCSeries(int chipFamily) { return chipFamily == 2; }

// ---- prompt and device list -----------------------------------------------

namespace {

// Puts the echo back however the prompt is left.
class EchoGuard {
 public:
  // Only the password prompt turns the echo off; for any other name the guard does nothing.
  explicit EchoGuard(bool active) : active_(active) {
    if (active_) DisableEcho();
  }
  ~EchoGuard() { Release(); }
  // Release may run early, after which the destructor does nothing, so the echo is restored once.
  void Release() {
    if (active_) {
      RestoreTerminalEcho();
      active_ = false;
    }
  }

 private:
  bool active_;
};

}  // namespace

std::string PromptInput(const std::string& name) {
  const bool hidden = name == "password";
  EchoGuard echo(hidden);
  std::cout << "Enter " << name << ": " << std::flush;
  std::string text;
  char c = 0;
  // Reading one character at a time lets backspace and DEL drop the last character and erase it on
  // screen with "\b \b"; end of input also ends the loop, keeping what was typed.
  while (std::cin.get(c)) {
    if (c == '\b' || c == 127) {
      if (!text.empty()) {
        std::cout << "\b \b" << std::flush;
        text.pop_back();
      }
      continue;
    }
    if (c == '\n') break;
    text.push_back(c);
  }
  // Clears the failed state left by end of input so that later reads of std::cin can still work.
  if (!std::cin) std::cin.clear();
  if (hidden) {
    // The echo comes back before the newline is written, because the user's Enter was not echoed.
    echo.Release();
    std::cout << std::endl;
  }
  if (text.empty()) throw TCLAP::ArgException(name + " can not be empty");
  return text;
}

namespace {

// A device index of the -i list: decimal digits within the range of int.
int ParseDeviceIndex(const std::string& item, const std::string& shown) {
  // As in ProcessIdProblem, the length check guards std::stoll; unlike there, 0 is accepted. For a
  // range, `shown` is the whole item, so the message names "3-x" rather than "x".
  if (!IsNumber(item) || item.size() > 10 || std::stoll(item) > INT_MAX) {
    throw TCLAP::ArgException("Invalid deviceId " + PrintableText(shown));
  }
  return static_cast<int>(std::stoll(item));
}

}  // namespace

void ParseDeviceList(std::set<int>& result, const std::string& text,
                     const std::set<int>& available) {
  // "all" replaces whatever result held; any other text only adds to it.
  if (text == "all") {
    result = available;
    return;
  }
  std::vector<std::string> items;
  SplitString(text, items, ',');
  for (const auto& item : items) {
    const size_t dash = item.find('-');
    if (dash != std::string::npos) {
      const std::string left = item.substr(0, dash);
      const std::string right = item.substr(dash + 1);
      const int a = ParseDeviceIndex(left, item);
      const int b = ParseDeviceIndex(right, item);
      // The ends may come in either order: "5-2" covers 2 to 5.
      const unsigned low = static_cast<unsigned>(std::min(a, b));
      const unsigned high = static_cast<unsigned>(std::max(a, b));
      // The end is tested after each insert and the counter is unsigned, so a range that ends at
      // INT_MAX stops there without the counter overflowing.
      for (unsigned id = low;; ++id) {
        // Every id of the range must be available: "0-3" with device 2 missing throws at 2, and
        // the ids inserted before then stay in result.
        if (available.count(static_cast<int>(id)) == 0) {
          throw TCLAP::ArgException("Invalid deviceId " + std::to_string(id));
        }
        result.insert(static_cast<int>(id));
        if (id == high) break;
      }
    } else {
      const int id = ParseDeviceIndex(item, item);
      if (available.count(id) == 0) {
        throw TCLAP::ArgException("Invalid deviceId " + std::to_string(id));
      }
      result.insert(id);
    }
  }
}
