// Log collector for C-class boards and every class other than N-class.
#ifndef QZTOOL_LOG_QZ_LOG_FOR_QZC_H
#define QZTOOL_LOG_QZ_LOG_FOR_QZC_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "log/qz_log_common.h"

// The names the collection itself puts into umd/ in one pass, decided before
// its copy and its system-log step start, so neither races the other: the
// copy of the user-mode log folder leaves them out, and the system-log step
// makes exactly the system log's names.
struct QzUmdOwnNames {
  // "syslog" (the follower's file, or the link) when the system log is not
  // empty; in a one-shot collection also the links to the rotated system
  // logs ("syslog.1", "syslog-20261214").
  std::vector<std::string> syslog;
  bool memInfo = false;  // the memory monitor writes its table
  bool Has(const std::string& name) const;
};

class QzLogForQzc : public QzLogCommon {
 public:
  using QzLogCommon::QzLogCommon;

  void Collect(bool continuous, const QzDeviceInfoMap& devices, const std::string& pid,
               int device, const std::string& logModule) override;
  int GetUmdLogLevels(std::vector<QzKeyValueList>& levels, std::vector<std::string>& status,
                      const QzUmdProcessMap& processes) override;
  int GetUmdProcesses(QzUmdProcessMap& processes) override;
  int SetUmdLogLevel(const std::string& subModule, int level, const std::string& pids,
                     const QzUmdProcessMap& processes) override;
  void LoadUmdPids() override;

  // One process's levels through its platform tools service.
  void GetProcessUmdLogLevel(QzKeyValueList& levels, std::string& result, int port);
  // "success" or a failure text.
  std::string SetProcessUmdLogLevel(const std::string& subModule, int level, int port);

 protected:
  // Decides umdOwnNames for a collection pass; `pid` is the process whose
  // memory the monitor watches ("" none).
  void DecideUmdOwnNames(bool continuous, const std::string& pid);
  // The user-mode thread of a collection pass: the log folder copy and the
  // system log, each on a thread of its own (umdOwnNames decided before).
  virtual void CollectUmdLog(bool continuous);
  virtual void CopyUmdLog(bool continuous);
  // Makes the system log's names decided in umdOwnNames.syslog: in a
  // continuous collection the follower's file, else the links.
  virtual void CollectSyslog(bool continuous);
  void FollowSyslog();
  void LinkSyslogFiles();
  // Loads the port file again when it changed since it was last loaded.
  void RefreshUmdPids();
  // The user-mode driver's log folder: the one the platform tools service
  // names, when it may be taken or is not there yet (then it is examined when
  // it comes), else the default below the home folder; "" when neither may
  // be copied (after a line). A folder examined is held in `held`;
  // `serviceFolder`, when given, tells whether the folder is the one the
  // service names (else it is the home's own).
  std::string UmdLogFolder(const std::string& home, QzFolder* held, bool* serviceFolder = nullptr);
  // `named` when it may be taken, else the default folder after a line (the
  // folder its link names when it is there, examined); "" after one line
  // when that may not be copied either. A folder examined is held in `held`;
  // `serviceFolder` as above.
  std::string ExaminedUmdLogFolder(const std::string& named, const std::string& home, QzFolder* held,
                                   bool* serviceFolder = nullptr);
  // The default folder below the home in place of the folder `named` by the
  // service, which is not used (`reason`, when not empty, says why: " (…)"),
  // as ExaminedUmdLogFolder takes it.
  std::string HomeLogFolderInstead(const std::string& named, const std::string& reason, const std::string& home,
                                   QzFolder* held);
  // Before a later pass of a continuous collection: the held folder `source`
  // and what its `name` leads to now, examined again by the rules it was
  // taken under at the start (the service's folder, or in its place the
  // home's own, which `name` and `serviceFolder` then name from now on).
  // Another folder that may be copied takes its place in `source` after one
  // line; a name that leads to something that may not be copied is said once
  // with its reason (`refused` keeps the last such line) and nothing behind
  // it is read. False when the held folder was removed and nothing may take
  // its place yet.
  bool ExamineUmdLogFolderAgain(std::string* name, bool* serviceFolder, const std::string& home,
                                QzFolder* source, std::string* refused);

  // Status-change time (nanoseconds) of the port file when it was last read.
  int64_t portFileChangeTime = 0;
  // As root, the owner of the platform tools service whose reply named the
  // log folder (-1 for a run that is not root's, which copies with its
  // user's own rights).
  uid_t logDirServiceOwner = static_cast<uid_t>(-1);
  // What the collection puts into umd/ itself in this pass (none until
  // decided).
  QzUmdOwnNames umdOwnNames;
};

#endif
