// The common base of the two log collectors: fields shared by both, the
// console helpers, the output folder, the kernel-driver log, the firmware log
// rings, the log levels, the memory monitor and the driver of a collection pass.
#ifndef QZTOOL_LOG_QZ_LOG_COMMON_H
#define QZTOOL_LOG_QZ_LOG_COMMON_H

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/qz_file_io.h"
#include "core/qz_tool_types.h"
#include "log/qz_log_interface.h"
#include "log/qz_log_mmap.h"
#include "log/qz_output_dir.h"

class QzLogCommon : public QzLogInterface {
 public:
  // `parametersDir`: the kernel driver's module parameters folder (ending in
  // '/'); `outputPath`: the folder the output folder is made in ("" = the
  // working folder).
  QzLogCommon(const std::string& parametersDir, const std::string& outputPath);

  void CollectKmdLog(bool continuous) override;
  int GetKmdLogLevel(unsigned* level) override;
  int SetKmdLogLevel(unsigned level) override;
  int SetFirmwareLogLevel(int device, unsigned core, unsigned level) override;
  int SetFirmwareLogLevelOnDie(int device, unsigned die, unsigned core, unsigned level) override;
  int SetFirmwareLogCapacity(int sizeMb, int fileCount) override;
  int PackLog(const std::string& folder) override;
  int PackLog(const QzFolder& folder, const QzFolder& place,
              const std::function<void(const std::string& archive)>& use) override;
  void CollectFirmwareLog(bool continuous, const QzDeviceInfoMap& devices,
                          const QzLogRegionTable& regions) override;
  void RunKmdScript(const std::string& script) override;
  void PrintInfo(const std::string& line) override;
  void PrintErrno(const std::string& line) override;
  void LinkKmdLogFiles() override;
  void FollowKmdLog() override;

  // ---- one firmware log ring (thread body and its steps) ----
  virtual void CollectFirmwareLogRegion(QzLogDeviceEntry entry, std::string region,
                                        bool continuous, unsigned char die,
                                        QzLogRegionTable regions);
  // 0 when the ring is mapped and its state set, -1 otherwise.
  virtual int MapFirmwareLogRing(QzLogRingState& state, QzLogRingFile& file,
                                 const std::string& region, const QzLogDeviceEntry& entry,
                                 unsigned char die, const QzLogRegionTable& regions);
  // 0 when the copying ended normally, -1 on a file failure.
  virtual int DumpFirmwareLogRing(QzLogRingState& state, QzLogRingFile& file,
                                  const std::string& region, const QzLogDeviceEntry& entry,
                                  bool continuous, unsigned char die);
  virtual int MapRingOnQzgvm(QzLogRingFile& file, const QzLogDeviceEntry& entry,
                             const std::string& region, unsigned char die);
  virtual int MapRingOnQzcd(QzLogRingFile& file, const QzLogDeviceEntry& entry,
                            const std::string& region, unsigned char die);
  // 0 with the new data's length in state.length, or -1 (nothing to copy now).
  virtual int GetRingDataLength(QzLogRingState& state, int device, const std::string& region);
  // The ring's files: `path` is a name in the device's held folder
  // ROOT/firmware/GPU#DEV (file.files holds such names too); the size check
  // examines the open file itself.
  virtual int RotateLogFile(QzLogRingFile& file, std::string& path, const std::string& region,
                            int device);
  virtual int OpenLogFile(QzLogRingFile& file, const std::string& path, int device,
                          const std::string& region);
  virtual void CloseLogFile(QzLogRingFile& file, int device, const std::string& region);
  virtual int StatLogFile(QzLogRingFile& file, struct stat* record, const std::string& path,
                          const std::string& region, int device);
  virtual int RemoveLogFile(QzLogRingFile& file, int device, const std::string& region);
  virtual int WriteLogFile(QzLogRingFile& file, const uint8_t* data, uint32_t length, int device,
                           const std::string& region, const std::string& path);

  void PrintIpResult(int device, const std::string& name, int code) override;
  void PrintDeviceErrno(int device, const std::string& first, const std::string& second) override;
  int GetFirmwareLogLevel(int device, char* text) override;
  int GetFirmwareLogLevelOnDie(int device, unsigned die, char* text) override;
  int CreateOutputDir(const QzDeviceInfoMap& devices, const std::string& logModule) override;
  const std::string& GetOutputDir() override;
  void SetDeviceDies(const QzDeviceDieMap& deviceDies, const QzDieCountMap& dieCounts) override;
  ~QzLogCommon() override;
  void MonitorProcessMemory(bool continuous, const std::string& pid, int device) override;
  // Whether MonitorProcessMemory writes its table umd/memInfo.csv for `pid`.
  static bool MonitorsProcessMemory(const std::string& pid);

  // A GPU id of a slice of the device, for devices whose own GPU id is 0.
  unsigned FindSliceId(int device);
  // The file can be examined and is not empty.
  static bool IsNonEmptyFile(const std::string& path);

  // ---- memory monitor steps on the table in the held `umd` folder (false:
  // the monitor ends) ----
  bool WriteMemInfoHeader(const QzFolder& umd);
  bool AppendGpuMemoryInfo(const QzFolder& umd, int device);
  bool AppendProcessResMem(int pid, const QzFolder& umd);
  bool AppendProcessVmSize(int pid, const QzFolder& umd);
  bool AppendHostMemInfo(const QzFolder& umd);

 protected:
  // One collection pass: starts the threads the log module asks for, joins
  // them and prints the closing line. `umdThread` is the collector's own
  // user-mode work.
  void CollectWith(bool continuous, const QzDeviceInfoMap& devices, const std::string& pid,
                   int device, const std::string& logModule,
                   const std::function<void(bool)>& umdThread, const QzLogRegionTable& regions);
  // Runs the follower `argv` inside the held `folder`, its output appended to
  // `file` there, until it ends; when it cannot start: "<what> continuously
  // failed: cannot start <program>, <why>".
  void RunFollower(const QzFolder& folder, const std::string& file, const std::vector<std::string>& argv,
                   const std::string& what);
  // Every wait of the collection goes through here (tests answer at once).
  virtual void SleepFor(std::chrono::milliseconds duration);
  // Unmaps the ring and closes its device file, reporting a failure of either.
  void ReleaseRing(QzLogRingFile& file, int device, const std::string& region);
  // A new log file name of the ring, below its device's held folder
  // ROOT/firmware/GPU#DEV: REGION[_dieD].STAMP.
  std::string RingFileName(int device, const std::string& region, unsigned char die) const;

  int fwLogFileSizeMb = 20;
  int fwLogFileCount = 4;
  QzDeviceDieMap deviceDies;
  QzDieCountMap dieCounts;
  std::mutex consoleMutex;
  std::string logLevelPath;
  std::string outputDir;
  // The output folder held since CreateOutputDir made it (not open before).
  QzFolder outputFolder;
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
};

// What a clearing does with a folder of a process the port file never listed.
enum class QzUmdFolderRemoval {
  kWhole,      // the run's own umd/, whose folders its copy made: removed whole
  kOnlyEmpty,  // the user's log folder (`--clear`): only an empty folder goes
};
// Removes from the held `folder` the user-mode log files of processes that
// the port file never listed, never following a link (a link goes as
// itself). An entry that cannot be removed is passed over: one reason in
// `failures` each (`cannot remove "<folder>/<name>", <why>`, naming what
// inside a folder could not be removed), the rest still cleared. 0, or 1 when
// any entry failed or the folder cannot be listed (nothing removed then). A
// folder that is not open has nothing to clear.
int ClearUmdLogDir(const QzFolder& folder, QzUmdFolderRemoval folders, std::vector<std::string>* failures = nullptr);
// The same for a folder named by a path, walked as every path from outside:
// no folder there is nothing to clear, a link in its place is not followed
// (1).
int ClearUmdLogDir(const std::string& folder, QzUmdFolderRemoval folders,
                   std::vector<std::string>* failures = nullptr);
// `--clear`: the home's user-mode log folder (`home` + "qzlog/umd/"), taken
// as the collection takes it (a folder of the run's user or of the home's
// owner, reached from the home one part at a time; a link on the way only to
// a folder of the home's owner), and cleared as ClearUmdLogDir does through
// that held folder, a folder there only when empty. 0 when there is no such
// folder; 1 with `failures` holding the reasons when it may not be cleared or
// an entry could not be removed.
int ClearHomeUmdLogDir(const std::string& home, std::vector<std::string>* failures);
// "remove old umd log file failed: <reason>", the line of a clearing's failure.
std::string UmdClearingFailure(const std::string& reason);
// The line that refuses a clearing when the port file could not be read whole
// (nothing is removed then); "" when the clearing may go on.
std::string UmdClearingRefusal();
// Closing work of a continuous C-class user-mode collection: clears the run's
// umd/ (QzUmdFolderRemoval::kWhole), one line for each entry it cannot remove.
void ClearCollectedUmdLogs();
// Closing work of a continuous N-class user-mode collection.
void CollectUmdJournalWindow();
// std::stoi, with any failure raised as the QzSmlReturn value 4.
int StoiOrThrow(const std::string& text, int base);

#endif
