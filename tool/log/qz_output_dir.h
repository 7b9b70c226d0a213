// The run's output folder tree and the packing of a collected folder into a
// zip archive. The log collectors forward their folder and pack operations here.
#ifndef QZTOOL_LOG_QZ_OUTPUT_DIR_H
#define QZTOOL_LOG_QZ_OUTPUT_DIR_H

#include <functional>
#include <iostream>
#include <string>

#include "core/qz_file_io.h"
#include "core/qz_tool_types.h"

// Makes "[outputDir/]<host>_<stamp>" and the subfolders the log module needs
// ("all", "kmd", "umd", "firmware", "" for the folder alone), stores the
// folder in the run's root (GetLogRootDir) and in outputDir.
// QzLogCommon::CreateOutputDir and QzLogCommon::PackLog forward to these.
// 0; 1 when the host name cannot be read; -1 when a folder cannot be made.
int CreateLogOutputDir(std::string& outputDir, const QzDeviceInfoMap& devices,
                        const std::string& logModule);
// The run's output folder without a trailing '/' ("" before the first
// CreateLogOutputDir); safe to read from any thread at any time.
std::string GetLogRootDir();
void SetLogRootDir(const std::string& root);
// The closing line "collect Done, dir: <shown>" (`shown`: the folder as the
// caller shows it), printed through `print`. One per collection: the
// collection's own end prints it, and the closing work of a signal prints it
// only when the run's current folder has not had it yet; whoever comes second
// waits for the first, and after the closing work's line no other follows.
void PrintCollectDone(const std::string& shown,
                      const std::function<void(const std::string&)>& print);
void PrintClosingCollectDone(const std::string& shown,
                             const std::function<void(const std::string&)>& print);

// Packs a held folder into "<dir>.zip" beside it, where <dir> is the folder
// as it was named (shown()) without trailing '/', and every member is stored
// below <dir> as zip names it (without a leading '/' or "./"). zip walks the
// folder through its descriptor, so a folder renamed since it was opened is
// still the one packed. Links are kept as links, except the links
// kmd/kern.log, kmd/messages and umd/syslog whose target lies under
// /var/log/: each target is opened once, and stored as the content of what
// was opened when that is a regular file whose real path lies under
// /var/log/ too. The folder is never changed. Refused: the file system root,
// and a name whose last part is "." or ".." (or that leads through its own
// place). Writes "pack <dir>.zip Done" to out, or a failure line to err. 0 on
// success, 1 on failure.
int PackLogFolder(const QzFolder& folder, std::ostream& out = std::cout,
                  std::ostream& err = std::cerr);
// Opens `folder` once as it is named and packs it as above; a file that is
// not a folder is archived alone, under its name.
int PackLogFolder(const std::string& folder, std::ostream& out = std::cout,
                  std::ostream& err = std::cerr);

#endif
