// Small file helpers shared by the collectors' threads.
#ifndef QZTOOL_LOG_QZ_LOG_FILES_H
#define QZTOOL_LOG_QZ_LOG_FILES_H

#include <iosfwd>
#include <string>
#include <vector>

#include "core/qz_file_io.h"

// The system log folder (a fixed path of the machine).
extern const char kSystemLogDir[];  // "/var/log/"
// The memory monitor's table in the user-mode subfolder.
extern const char kMemInfoFileName[];  // "memInfo.csv"

// True for the names of the files the collection itself writes into the
// user-mode subfolder under a name that is no process's (the memory
// monitor's table, the system log link or follower file): the clearing keeps
// them. (What the copy of the user-mode log folder leaves out is decided for
// each pass: QzUmdOwnNames.)
bool IsOwnUmdFileName(const std::string& name);

// The names in the system log folder that begin with `prefix`, sorted; none
// when it cannot be listed, after the line "<what> failed: opendir failed
// <why>".
std::vector<std::string> SystemLogFileNames(const std::string& prefix, const std::string& what, std::ostream& err);
// Links each of `names` of the system log folder into the held `folder`, each
// link named like its file and pointing to where the file lives. `what` leads
// the failure line ("get kmd log", "get umd syslog"), after which no more
// links are made.
void LinkSystemLogFiles(const std::vector<std::string>& names, const QzFolder& folder, const std::string& what,
                        std::ostream& err);

// Writes one whole line to a stream shared by threads, so lines of threads
// running side by side do not interleave.
void WriteLine(std::ostream& stream, const std::string& line);
// `line` + ", " or " " + the system error text of `savedErrno`.
std::string WithErrno(const std::string& line, int savedErrno);

#endif
