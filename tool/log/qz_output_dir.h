// The run's output folder tree and the packing of a collected folder into a
// zip archive. The log collectors forward their folder and pack operations here.
#ifndef QZTOOL_LOG_QZ_OUTPUT_DIR_H
#define QZTOOL_LOG_QZ_OUTPUT_DIR_H

#include <functional>
#include <iostream>
#include <map>
#include <string>

#include "core/qz_file_io.h"
#include "core/qz_tool_types.h"

// The run's output folder and its subfolders, each held by descriptor from
// the moment it was made. Every writer of the collection reaches its files
// through these, so a folder renamed during the run stays the run's folder
// under its new name. A folder the log module did not make is not open.
struct QzLogFolders {
  std::string shown;  // the output folder as messages name it, without a trailing '/'
  QzFolder place;  // the folder it was made in, held (the archive of an upload goes there)
  QzFolder root;
  QzFolder kmd;
  QzFolder umd;
  std::map<int, QzFolder> firmware;  // firmware/GPU#<device index>
};

// Makes "[outputDir/]<host>_<stamp>" and the subfolders the log module needs
// ("all", "kmd", "umd", "firmware", "" for the folder alone), publishes them
// (GetLogFolders) and stores the folder in outputDir and, held, in
// outputFolder. The folder outputDir names is made when missing and opened
// once, unless outputFolder already holds it (a second call makes the new
// folder inside the first one, never walking its path again). Each folder
// below it is made anew and must be the run's own (see MakeHeldFolder).
// QzLogCommon::CreateOutputDir and QzLogCommon::PackLog forward to these.
// 0; 1 when the host name cannot be read; -1 when a folder cannot be made.
int CreateLogOutputDir(std::string& outputDir, QzFolder& outputFolder, const QzDeviceInfoMap& devices,
                       const std::string& logModule);
// The run's output folder without a trailing '/' ("" before the first
// CreateLogOutputDir); safe to read from any thread at any time.
std::string GetLogRootDir();
// The run's folders as last published; safe to call from any thread at any
// time (the copies keep the folders open for as long as they live).
QzLogFolders GetLogFolders();
// The held output folder (not open before the first CreateLogOutputDir, or
// when the log module made no folder).
QzFolder GetLogRootFolder();
void SetLogFolders(const QzLogFolders& folders);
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
// `place`, when open, is the folder the archive is made in, held by the
// caller; else the folder named by the text before the folder's last '/' is
// opened once.
// Run as root, the pack refuses a tree another user could change while zip
// walks it: a folder in it (the packed one too) that is not root's, that
// others may write, that a group other than root's may write, or whose
// access ACL lets a user or group write. Its failure line names that folder.
// `use`, when given, runs once the archive is finished ("pack … Done" is
// out), before it is moved into place: it gets a path to the archive in its
// private folder through this process's descriptor of that folder
// (/proc/<pid>/fd/<n>/<dir's last part>.zip), which no other user can
// redirect, valid while `use` runs. `use` may take the archive away (remove
// it or move it elsewhere): then nothing goes into place, and the pack is
// still done.
int PackLogFolder(const QzFolder& folder, std::ostream& out = std::cout, std::ostream& err = std::cerr,
                  const QzFolder& place = QzFolder(),
                  const std::function<void(const std::string& archive)>& use = nullptr);
// Opens `folder` once as it is named and packs it as above; a file that is
// not a folder is archived alone, under its name.
int PackLogFolder(const std::string& folder, std::ostream& out = std::cout,
                  std::ostream& err = std::cerr);

// Opens the regular file `file` once, as it is named (walked as a path from
// outside), and runs `use` with a path that leads to what was opened under the
// file's own name: /proc/<pid>/fd/<n>/<name>, through this process's
// descriptor of a private folder (mode 0700) made in /tmp, in which <name>
// is a link to this process's descriptor of the file. No other user can
// redirect it; it is valid while `use` runs, and the private folder is
// removed afterwards (or by the closing work of a signal). 0, or 1 with a
// line "upload <file> failed: <why>" on `err` (`use` is not run then).
int HandOverFile(const std::string& file, std::ostream& err,
                 const std::function<void(const std::string& path)>& use);

// The closing work of a signal, once QzEndTrackedProcesses has ended zip (and
// with it every further pack step): an archive that is finished but not yet
// in its place (an upload's, while its script runs) is moved there when it
// is still in its private folder (the script may have taken it), and every
// private folder a pack was building in is emptied and removed, never
// following a link. A pack that is under way makes or moves nothing more:
// its thread stays where it is until the process ends.
void ClearPendingPacks();

#endif
