/*
 * Defines the shared constant texts and tables as namespace-scope objects built during static
 * initialization; every one except kKmdLogModules is a literal. Tables keyed by name turn words
 * such as core or module names into ids, names or region values. Tables keyed by int turn codes
 * into display names, and the vector tables keep the order in which they are written.
 */
#include "core/qz_tool_constants.h"

namespace {

// Joins the integers from first to last inclusive with commas and no spaces, e.g. (0, 2) gives
// "0,1,2"; an empty range (first > last) gives an empty string.
std::string JoinRange(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) {
    if (i != first) text += ",";
    text += std::to_string(i);
  }
  return text;
}

}  // namespace

const std::string kNotAvailable = "NA";
const std::string kProductTitle = "Tavren Report Tool";
const std::string kToolVersion = "2.2.6";
const std::string kLogTypeKmd = "kmd";
const std::string kLogTypeUmd = "umd";
const std::string kLogTypeFirmware = "firmware";
const std::string kLogTypeZkcl = "zkcl";
const std::string kGpuLabel = "GPU#";
const std::string kDieLabel = "DIE#";
const std::string kQzcdDevicePath = "/dev/qzcd";
const std::string kQzgvmDevicePath = "/dev/qzgvm";
const std::string kUmdLogSubdir = "qzlog/umd/";
const std::string kZkclLogSubdir = "qzlog/zkcl/";
const std::string kRpcPortFileName = "zkRpcPort.ini";
const std::string kColumnA = "A";
const std::string kColumnB = "B";
const std::string kColumnC = "C";
const std::string kHostnameFile = "/etc/hostname";
const std::string kSyslogName = "syslog";
const std::string kIndent4(4, ' ');
const std::string kIndent8(8, ' ');
const std::string kIndent12(12, ' ');
const std::string kDriverParametersDir = "/sys/module/tavren/parameters/";
// Built by a call during static initialization, giving "0,1,...,35", which is 36 numbers.
const std::string kKmdLogModules = JoinRange(0, 35);
const std::string kKmdDiagnosticScript = "/usr/bin/kmd_diagnostic.sh";
const std::string kDeviceOptionHelp =
    "Target specific devices. Multiple devices can be combined as '0,1,5', '0-2' '0-4,6', all";

const std::string kKernLogName = "kern.log";
const std::string kMessagesLogName = "messages";

// Maps lowercase module words to their uppercase names, except "all", which maps to "default".
const std::unordered_map<std::string, std::string> kUmdModuleNames = {
    {"app", "APP"},   {"zkc", "ZKC"},     {"zkr", "ZKR"},   {"zktx", "ZKTX"},
    {"qzc", "QZC"},   {"pti", "PTI"},     {"qzs", "QZS"},   {"qzvpu", "QZVPU"},
    {"qzkw", "QZKW"}, {"prf", "PRF"},     {"qzpw", "QZPW"}, {"zuna.eid", "ZUNA.EID"},
    {"all", "default"},
};

const std::unordered_map<int, std::string> kKmdLogLevelNames = {
    {0, "none"}, {1, "emerg"}, {2, "fatal"}, {3, "crit"},  {4, "error"},
    {5, "warn"}, {6, "notice"}, {7, "info"}, {8, "debug"}, {9, "unknown"},
};

const std::unordered_map<int, std::string> kUmdLogLevelNames = {
    {0, "off"}, {1, "critical"}, {2, "error"}, {3, "warning"},
    {4, "info"}, {5, "debug"},   {6, "verbose"},
};

// Turns each user-mode level name of kUmdLogLevelNames into a kernel-driver word, e.g. "critical"
// to "fatal" and "off" to "none"; "verbose" stays "verbose", which kKmdLogLevelNames does not
// contain.
const std::unordered_map<std::string, std::string> kUmdLevelWords = {
    {"off", "none"}, {"critical", "fatal"}, {"error", "error"}, {"warning", "warn"},
    {"info", "info"}, {"debug", "debug"},   {"verbose", "verbose"},
};

// Holds three of the four kLogType texts; "zkcl" is not among them.
const std::unordered_set<std::string> kLogTypes = {"kmd", "umd", "firmware"};

// "all" takes id 9, above the single-core ids 0 to 7; names shared with kLogModuleIds carry the
// same ids.
const std::unordered_map<std::string, int> kFirmwareLogCoreIds = {
    {"all", 9},  {"smp0", 0}, {"smp1", 1}, {"ccx0", 2}, {"ccx1", 3},
    {"ccx2", 4}, {"ccx3", 5}, {"ycore", 6}, {"eth", 7},
};

const std::unordered_map<std::string, uint64_t> kQznFirmwareLogRegions = {
    {"smp0", 0x1f4200000ULL}, {"smp1", 0x1f4400000ULL}, {"ccx0", 0x1f4600000ULL},
    {"ccx1", 0x1f4800000ULL}, {"ccx2", 0x1f4a00000ULL}, {"ccx3", 0x1f4c00000ULL},
};

// Lists five cores where kQznFirmwareLogRegions lists six; ccx3 has no entry here.
const std::unordered_map<std::string, uint64_t> kQzcFirmwareLogRegions = {
    {"smp0", 0x1eae00000ULL}, {"smp1", 0x1eb000000ULL}, {"ccx0", 0x1eb200000ULL},
    {"ccx1", 0x1eb400000ULL}, {"ccx2", 0x1eb600000ULL},
};

const std::unordered_map<std::string, int> kSmpRegionIds = {{"smp0", 0}, {"smp1", 1}};

const std::unordered_map<int, std::string> kEnableStateNames = {{0, "disable"}, {1, "enable"}};

// Outer key -> unit id -> name; the inner std::map keeps ids ascending, and the ids need not be
// contiguous, e.g. 5 is absent under key 0.
const QzFeatureUnitTable kQznFeatureUnitNames = {
    {0, {{1, "dla"}, {2, "vpue"}, {3, "vpud"}, {4, "hbm"}, {6, "g2d"}}},
    {1, {{1, "dla"}, {2, "mc"}, {3, "soc"}, {4, "dnoc"}, {5, "vpue"}, {6, "vpud"}, {7, "ccx"},
         {8, "g2d"}}},
    {2, {{0, "dla"}, {1, "vpue"}, {2, "vpud"}, {3, "mc"}, {4, "soc"}}},
};

const QzFeatureUnitTable kQzcFeatureUnitNames = {
    {0, {{1, "ycore"}, {2, "vpue"}, {3, "vpud"}, {4, "hbm"}}},
    {1, {{1, "ycore"}, {2, "mc"}, {3, "soc"}, {4, "dnoc"}, {5, "vpue"}, {6, "vpud"}, {7, "ccx"}}},
    {2, {{0, "csc"}, {1, "ycore"}, {2, "vpue"}, {3, "vpud"}, {4, "soc"}, {5, "dnoc"}}},
};

const QzFeatureUnitTable kQzcIsa15FeatureUnitNames = {
    {0, {{1, "ycore"}, {4, "hbm"}}},
    {1, {{1, "ycore"}, {2, "mc"}, {3, "soc"}, {4, "dnoc"}, {5, "eth"}}},
    {2, {{0, "csc"}, {1, "ycore"}, {2, "dnoc"}, {3, "soc"}}},
};

const std::vector<std::pair<int, std::string>> kQznFeatureIds = {
    {0, "ravs"}, {1, "tdc"}, {2, "pcc"}, {3, "drm"},
};

// A vector keeps the written order, so 4 ("drm") comes before 3 ("didt") when iterated; a map
// would reorder them by id.
const std::vector<std::pair<int, std::string>> kQzcFeatureIds = {
    {0, "ravs"}, {1, "tdc"}, {2, "pcc"}, {4, "drm"}, {3, "didt"}, {5, "hbmotp"},
};

const std::unordered_map<int, std::string> kPciPowerStateNames = {
    {0, "D0"}, {1, "D3hot"}, {2, "D3cold"},
};

const std::unordered_map<std::string, int> kLogModuleIds = {
    {"ycore", 6}, {"smp0", 0}, {"smp1", 1}, {"ccx0", 2}, {"ccx1", 3},
    {"ccx2", 4},  {"ccx3", 5}, {"eth", 7},  {"disp", 8},
};
