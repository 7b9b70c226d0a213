// The report tool's shared vocabulary: constant texts and tables, built once
// before main and never changed.
#ifndef QZTOOL_CORE_QZ_TOOL_CONSTANTS_H
#define QZTOOL_CORE_QZ_TOOL_CONSTANTS_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

extern const std::string kNotAvailable;         // "NA"
extern const std::string kProductTitle;         // "Tavren Report Tool"
extern const std::string kToolVersion;          // "2.2.6"
extern const std::string kLogTypeKmd;           // "kmd"
extern const std::string kLogTypeUmd;           // "umd"
extern const std::string kLogTypeFirmware;      // "firmware"
extern const std::string kLogTypeZkcl;          // "zkcl"
extern const std::string kGpuLabel;             // "GPU#"
extern const std::string kDieLabel;             // "DIE#"
extern const std::string kQzcdDevicePath;       // "/dev/qzcd"
extern const std::string kQzgvmDevicePath;      // "/dev/qzgvm"
extern const std::string kUmdLogSubdir;         // "qzlog/umd/" below HOME
extern const std::string kZkclLogSubdir;        // "qzlog/zkcl/" below HOME
extern const std::string kRpcPortFileName;      // "zkRpcPort.ini" below HOME
extern const std::string kColumnA;              // "A"
extern const std::string kColumnB;              // "B"
extern const std::string kColumnC;              // "C"
extern const std::string kHostnameFile;         // "/etc/hostname"
extern const std::string kSyslogName;           // "syslog"
extern const std::string kIndent4;              // 4 blanks
extern const std::string kIndent8;              // 8 blanks
extern const std::string kIndent12;             // 12 blanks
extern const std::string kDriverParametersDir;  // "/sys/module/tavren/parameters/"
extern const std::string kKmdLogModules;        // "0,1,...,35"
extern const std::string kKmdDiagnosticScript;  // "/usr/bin/kmd_diagnostic.sh"
extern const std::string kDeviceOptionHelp;     // help of the metrics device option

// Names of the system logs that the kernel-driver log links and packing use.
extern const std::string kKernLogName;          // "kern.log"
extern const std::string kMessagesLogName;      // "messages"

using QzFeatureUnitTable = std::unordered_map<int, std::map<int, std::string>>;

extern const std::unordered_map<std::string, std::string> kUmdModuleNames;
extern const std::unordered_map<int, std::string> kKmdLogLevelNames;
extern const std::unordered_map<int, std::string> kUmdLogLevelNames;
extern const std::unordered_map<std::string, std::string> kUmdLevelWords;
extern const std::unordered_set<std::string> kLogTypes;
extern const std::unordered_map<std::string, int> kFirmwareLogCoreIds;
extern const std::unordered_map<std::string, uint64_t> kQznFirmwareLogRegions;
extern const std::unordered_map<std::string, uint64_t> kQzcFirmwareLogRegions;
extern const std::unordered_map<std::string, int> kSmpRegionIds;
extern const std::unordered_map<int, std::string> kEnableStateNames;
extern const QzFeatureUnitTable kQznFeatureUnitNames;
extern const QzFeatureUnitTable kQzcFeatureUnitNames;
extern const QzFeatureUnitTable kQzcIsa15FeatureUnitNames;
extern const std::vector<std::pair<int, std::string>> kQznFeatureIds;
extern const std::vector<std::pair<int, std::string>> kQzcFeatureIds;
extern const std::unordered_map<int, std::string> kPciPowerStateNames;
extern const std::unordered_map<std::string, int> kLogModuleIds;

#endif
