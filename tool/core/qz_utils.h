// Stateless helpers shared by the report tool: time stamps, folders, small
// file and terminal helpers, shell command capture, text splitting, the
// credential prompt, device-class predicates and the device-list parser.
#ifndef QZTOOL_CORE_QZ_UTILS_H
#define QZTOOL_CORE_QZ_UTILS_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "core/qz_tool_types.h"

// ---- time ----------------------------------------------------------------
// Local time "Y_M_D-h_m_s.us", every number unpadded (2025_3_7-9_5_3.41).
std::string FormatFileTimestamp();
std::string FormatFileTimestampAt(time_t seconds, long microseconds);
// Milliseconds since the Unix epoch (wall clock).
int64_t GetNowMs();
// Local time "Y-M-D h:m:s", unpadded (2025-3-7 9:5:3).
std::string FormatDateTime();
std::string FormatDateTimeAt(time_t seconds);

// ---- files, folders and terminal -------------------------------------------
// Creates every missing folder of `path` that is followed by a '/', mode 0755.
// 0, or -1 after writing the system error text to standard error.
int MakeDirs(const std::string& path);
bool IsDirEmpty(const std::string& path);
// First line without its line end; 0 when a line was read, 1 otherwise (also
// when the line is longer than kMaxLineBytes of qz_file_io.h).
int ReadFirstLine(const std::string& path, std::string& out);
bool IsSymlink(const std::string& path);
// 0 and the link target, or -1 (out untouched; also for a target longer than
// PATH_MAX - 1 bytes, errno ENAMETOOLONG, which is never given cut).
int ReadLink(const std::string& path, std::string& out);
// `path` without its trailing '/' ("/" stays).
std::string WithoutTrailingSlashes(std::string path);
// The user's home folder: HOME when it is set and not empty, else the home of
// the real user in the password database; "" when neither is known.
std::string HomeFolder();
void EnableEcho();
void DisableEcho();
// Puts the terminal's echo back when DisableEcho turned it off and it is still
// off. Safe to call at any time and from the closing work of a signal.
void RestoreTerminalEcho();
// Output of a fixed shell command text (" 2>/dev/null" appended), at most
// kMaxCommandCaptureBytes (the pipe is closed there); "" when the shell cannot
// be started. The shell runs as a tracked child (qz_process.h) with standard
// input from /dev/null. Never pass text from outside: use RunProgramCapture.
constexpr size_t kMaxCommandCaptureBytes = size_t{1} << 20;
std::string RunCommandCapture(const std::string& command);

// ---- text ----------------------------------------------------------------
std::string& ToLower(std::string& text);
// The text up to its first line end (a value of a report CSV row is one cell
// on one line).
std::string FirstLineOf(const std::string& text);
bool SplitAtColon(const std::string& text, std::string& key, std::string& value);
bool TrimAfterColon(std::string& text);
void SplitString(const std::string& text, std::vector<std::string>& items, char delimiter);
// "<key>:<value>;<key>:<value>" -> pairs; items without ':' are skipped.
void ParseKeyValueList(const std::string& text, QzKeyValueList& pairs);
// Not empty and only the digits 0-9 (any length; no regular expression).
bool IsNumber(const std::string& text);
// The standard base-10 text-to-int conversion (leading blanks and a sign
// allowed, reading stops at the first character that is not a digit); false,
// with *value untouched, when there is no digit or the value does not fit.
bool ToInt(const std::string& text, int* value);
// `text` as it may be echoed in a message: every character outside printable
// ASCII as '?', cut after `limit` characters with "...".
std::string PrintableText(const std::string& text, size_t limit = 40);
// What is wrong with `text` as a process id ("must be a decimal number",
// "must be at most 2147483647", "must be at least 1"); "" for a process id.
std::string ProcessIdProblem(const std::string& text);

// ---- device classes (fields of QzSmlDeviceInfo) -----------------------------
bool IsGvmDevice(int kind);
bool IsVfDevice(int kind);
bool IsNotNativeDevice(int kind);
bool IsNSeries(int chipFamily);
bool IsCSeries(int chipFamily);

// ---- prompt and device list -----------------------------------------------
// "Enter <name>: " and one line from standard input; "password" is read
// without echo. Throws TCLAP::ArgException "<name> can not be empty".
std::string PromptInput(const std::string& name);
// "all", or items "N" / "A-B" joined by ','; each id must be in `available`.
// Throws TCLAP::ArgException "Invalid deviceId <item or id>", std::out_of_range
// from std::stoi for numbers beyond int.
void ParseDeviceList(std::set<int>& result, const std::string& text, const std::set<int>& available);

#endif
