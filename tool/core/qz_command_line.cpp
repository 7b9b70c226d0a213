/*
 * Parses the tool's options with TCLAP, copies what was matched into an Options record, then lets
 * RunParsed act on it. A first word of "metrics" skips all of this and hands the words to the
 * metrics command line. RunParsed answers compare and file upload before the management library is
 * started. For every other action it runs EnumerateDevices, then LoadDeviceInfo, then SelectDies,
 * then CreateLogCollector; each step reads the devices, dies or family left by the one before it.
 * The remaining actions then run in a fixed order, sharing the collector and the result code.
 */
#include "core/qz_command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <tclap/CmdLine.h>

#include "core/qz_platform.h"
#include "core/qz_run_state.h"
#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"
#include "log/qz_log_common.h"
#include "log/qz_log_for_qzc.h"
#include "log/qz_log_for_qzn.h"
#include "log/qz_output_dir.h"
#include "metrics/qz_metrics_command_line.h"
#include "qzsml.h"

namespace {

// Help text only: the parser does not check the value against these names and levels, and passes
// it to SetLogLevel as one string.
const char kSetLogLevelHelp[] =
    "set loglevel of kmd,umd,firmware\n"
    "    Arg format: <moduleName>,<subModuleName>,<loglevel>; (e.g. \"firmware,smp0,3\" "
    "\"kmd,kmd,3\" \"umd,zkc,3\")\n"
    "    moduleName: <kmd|umd|firmware>\n"
    "    kmd subModuleName: <kmd>\n"
    "    kmd loglevel: <8:debug|7:info|6:notice|5:warn|4:error|3:crit|2:fatal|1:emerg|0:none>\n"
    "    umd subModuleName: <app|zkc|zkr|zktx|qzc|pti|qzkw|prf|qzs|qzvpu|qzpw|zuna.eid|all>\n"
    "    umd loglevel: <6:verbose|5:debug|4:info|3:warn|2:error|1:fatal|0:none>\n"
    "    firmware subModuleName: <smp0|smp1|ccx0|ccx1|ccx2|ccx3|ycore|eth|disp|all>\n"
    "    firmware loglevel: <5:debug|4:info|3:warn|2:error|1:fatal|0:none>\n"
    " Note: umd is only supported in C-class device.";

// As with the log level text, the value is not checked here and goes to SetLogModule unchanged.
const char kSetLogModuleHelp[] =
    "set state of log module\n"
    "    Arg format: <moduleName>,<state>; (e.g. \"smp0,0x1f\")\n"
    "    moduleName: <smp0,smp1,ccx0,ccx1,ccx2,ccx3,ycore,eth,disp>\n"
    "    state: the state of module's 28 sub modules(0~0x0fffffff)\n";

// The values are enforced by logTypeConstraint, built from kLogTypes, and the option's default is
// "all".
const char kLogModuleHelp[] =
    "Specify log module when export log\n"
    "    logmodule: <kmd|umd|firmware|all>\n"
    " Note: export all when logmodule is not specified";

// RunParsed tells these forms apart by whether an unlabeled file word is present and whether all
// four credential options are set.
const char kUploadHelp[] =
    "upload log file\n"
    "    usage1: --upload <file> --username <username> --password <password> --project "
    "<project> --comment <comment>\n"
    "    usage2: --upload --username <username> --password <password> --project <project> "
    "--comment <comment>\n"
    "    usage3: --upload <file>\n"
    "    usage4: --upload\n"
    "    Note: will collect log automatically when not specify the file\n"
    "          need input user info on the console when not specify the parameter:\n"
    "          --username,--password,--project,--comment";

// The value goes to SetFirmwareLogCapacity unparsed.
const char kFwLogCapacityHelp[] =
    "set size(MByte) and number of firmware's log file, default: size(20MByte), number(4)\n"
    "    Arg format: <fwLogFileSize>,<fwLogFileNumber>; (e.g. \"20,4\")";

// The parser never requires --pid itself; RunParsed requires it for --dump-queue, and prints a
// notice instead of setting a umd level on C-series devices.
const char kPidHelp[] =
    "Target process id\n"
    "    Note: required when set umd loglevel, collect process mem info and dump process "
    "queue info.";

// Records when an option of an either-of group was matched, so that a clash
// names the option that came second, as the library's own checks do.
class QzMatchOrderVisitor : public TCLAP::Visitor {
 public:
  // counter is shared by every visitor of one parse and must outlive it.
  explicit QzMatchOrderVisitor(int* counter) : counter_(counter) {}
  // TCLAP calls visit when the option is matched, and each match takes the next number, so the
  // higher order was matched later. Example: "--clear -c" gives clearOrder 1 and continueOrder 2.
  void visit() override { order = ++*counter_; }
  // Stays 0 when the option was never matched.
  int order = 0;

 private:
  int* counter_;
};

// -v/--version: the library's version output, then its exit request.
class QzVersionVisitor : public TCLAP::Visitor {
 public:
  explicit QzVersionVisitor(TCLAP::CmdLine* cmd) : cmd_(cmd) {}
  // Prints the version, then throws ExitException(0); Run's outer catch returns that status, so no
  // action runs.
  void visit() override {
    cmd_->getOutput()->version(*cmd_);
    throw TCLAP::ExitException(0);
  }

 private:
  TCLAP::CmdLine* cmd_;
};

}  // namespace

// More PCI functions than one PCI domain can hold: the search for bound
// devices never runs past the unusable boards that may lie before them.
constexpr int kMaxPciFunctions = 256 * 32 * 8;

// Holds copies of the parsed values so that RunParsed does not need the TCLAP objects on Run's
// stack. The *Given flags tell a set option from its default, and the *Id strings keep the long
// option name for error messages.
struct QzCommandLine::Options {
  bool list = false;
  bool continuous = false;
  bool clear = false;
  bool showLogLevel = false;
  bool setLogLevelGiven = false;
  std::string setLogLevel;
  bool indexGiven = false;
  int index = 0;
  std::string indexId;
  bool dieGiven = false;
  unsigned die = 0;
  bool fwLogCapacityGiven = false;
  std::string fwLogCapacity;
  bool packGiven = false;
  std::string pack;
  bool pidGiven = false;
  std::string pid;
  std::string pidId;
  bool showLogModule = false;
  bool setLogModuleGiven = false;
  std::string setLogModule;
  bool getEnvInfo = false;
  bool compare = false;
  std::vector<std::string> files;
  bool logModuleGiven = false;
  std::string logModule;
  bool upload = false;
  // Counts how many of --username, --password, --project and --comment were set, from 0 to 4.
  int credentialsGiven = 0;
  // Filled only when all four are set, in the order username, password, project, comment.
  std::vector<std::string> credentials;
  std::string path;
  bool dumpQueue = false;
};

// output exists from construction, so every handler, including error paths in Run, can print.
QzCommandLine::QzCommandLine() : output(std::make_shared<QzOutput>()) {}

QzCommandLine::~QzCommandLine() = default;

// Joins the program name and the first word into one element, so the metrics parser sees the pair
// as its program name. Example: "qz metrics list -x" gives {"qz metrics", "list", "-x"}. Nothing
// is added with fewer than two words.
void BuildMetricsArgs(int argc, char** argv, std::vector<std::string>& args) {
  if (argc < 2) return;
  args.push_back(std::string(argv[0]) + " " + argv[1]);
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
}

int QzCommandLine::RunMetrics(int argc, char** argv) {
  // The metrics flag is set before the metrics command line is built.
  gMetricsMode.store(true);
  std::vector<std::string> args;
  BuildMetricsArgs(argc, argv, args);
  auto printer = std::make_unique<QzMetricsOutput>();
  auto metrics = std::make_unique<QzMetricsCommandLine>(printer);
  const int result = metrics->Run(args);
  metrics.reset();
  return result;
}

// Returns true only when every word after the program name is one of these scoping options or its
// value, which means no action was asked for. Each matched option subtracts two, for itself and
// its value. Example: "qz -i 0 --path out" gives 5 - 2 - 2 = 1, so true; "qz -L" gives 2, so
// false. A form such as "--index=0" does not match, so it counts as an action.
bool QzCommandLine::IsDefaultExport(int argc, char** argv) {
  static const char* const kExportOptions[] = {"-i",    "--index",     "-d",    "--die",
                                               "--pid", "--logmodule", "--path"};
  int counter = argc;
  for (int i = 1; i < argc; ++i) {
    for (const char* option : kExportOptions) {
      if (std::string(argv[i]) == option) {
        counter -= 2;
        break;
      }
    }
  }
  return counter == 1;
}

int QzCommandLine::Run(int argc, char** argv) {
  // The metrics command line has its own parser, so TCLAP never sees these words.
  if (argc > 1 && std::string(argv[1]) == "metrics") return RunMetrics(argc, argv);

  // The final true makes the library add its own help and version switches.
  TCLAP::CmdLine cmd(kProductTitle, ' ', kToolVersion, true);
  // With library exit handling off, parse errors and exit requests arrive as exceptions and are
  // turned into return codes below.
  cmd.setExceptionHandling(false);

  // The library's own version switch has no short form: put -v/--version in
  // its place, so usage and failure output stay the library's.
  QzVersionVisitor versionVisitor(&cmd);
  TCLAP::SwitchArg versionArg("v", "version", "Displays version information and exits.", false,
                              &versionVisitor);
  // The library's version switch is swapped by pointer, so versionArg must stay alive until
  // parsing is done.
  for (TCLAP::Arg*& arg : cmd.getArgList()) {
    if (arg->getName() == "version") arg = &versionArg;
  }

  // Reset on each Run, so order numbers start at 1 for every parse.
  int matchCounter = 0;
  // The six options that get these visitors are created without cmd; the groups loop below adds
  // them.
  QzMatchOrderVisitor continueOrder(&matchCounter), clearOrder(&matchCounter),
      showLevelOrder(&matchCounter), setLevelOrder(&matchCounter),
      showModuleOrder(&matchCounter), setModuleOrder(&matchCounter);

  // ValuesConstraint takes a vector, so kLogTypes is copied into one.
  std::vector<std::string> logTypes(kLogTypes.begin(), kLogTypes.end());
  TCLAP::ValuesConstraint<std::string> logTypeConstraint(logTypes);

  TCLAP::SwitchArg listArg("L", "list", "List all devices discovered on the host", cmd, false);
  TCLAP::SwitchArg continueArg(
      "c", "continue",
      "export log of kmd,umd,firmware,zkcl continuously\n Note: zkcl is only supported in "
      "C-class device.",
      false, &continueOrder);
  TCLAP::SwitchArg clearArg("", "clear", "clear umd log(only supported in C-class device.)",
                            false, &clearOrder);
  TCLAP::SwitchArg showLogLevelArg(
      "", "show-loglevel",
      "Display loglevel of kmd,umd,firmware\n Note: umd is only supported in C-class device.",
      false, &showLevelOrder);
  TCLAP::ValueArg<std::string> setLogLevelArg("", "set-loglevel", kSetLogLevelHelp, false, "",
                                              "moduleName,subModuleName,loglevel",
                                              &setLevelOrder);
  TCLAP::ValueArg<int> indexArg("i", "index", "Target a specific device", false, 0, "deviceId",
                                cmd);
  TCLAP::ValueArg<unsigned> dieArg("d", "die", "Target specific die index.", false, 0, "dieId",
                                   cmd);
  TCLAP::ValueArg<std::string> fwLogCapacityArg("", "set-fwlog-capacity", kFwLogCapacityHelp,
                                                false, "", "fwLogFileSize,fwLogFileNumber", cmd);
  TCLAP::ValueArg<std::string> packArg("p", "pack", "Pack log files", false, "",
                                       "target file folder", cmd);
  TCLAP::ValueArg<std::string> pidArg("", "pid", kPidHelp, false, "", "pid", cmd);
  TCLAP::SwitchArg showLogModuleArg("", "show-logmodule", "Display state of log module\n", false,
                                    &showModuleOrder);
  TCLAP::ValueArg<std::string> setLogModuleArg("", "set-logmodule", kSetLogModuleHelp, false, "",
                                               "moduleName,state", &setModuleOrder);
  TCLAP::SwitchArg getEnvInfoArg("", "get-envinfo", "collect env information", cmd, false);
  TCLAP::SwitchArg compareArg("", "compare", "compare environment info\n    Arg format: file1 file2\n",
                              cmd, false);
  // Collects every word that no option claims: the one or two compare files, or the single upload
  // file.
  TCLAP::UnlabeledMultiArg<std::string> filesArg("", "multiple args", false, "", cmd);
  TCLAP::ValueArg<std::string> logModuleArg("", "logmodule", kLogModuleHelp, false, "all",
                                            &logTypeConstraint, cmd);
  TCLAP::SwitchArg uploadArg("", "upload", kUploadHelp, cmd, false);
  TCLAP::ValueArg<std::string> usernameArg("", "username", "Specify username when upload file\n",
                                           false, "", "username", cmd);
  TCLAP::ValueArg<std::string> passwordArg("", "password", "Specify password when upload file\n",
                                           false, "", "password", cmd);
  TCLAP::ValueArg<std::string> projectArg("", "project", "Specify project when upload file\n",
                                          false, "", "project", cmd);
  TCLAP::ValueArg<std::string> commentArg("", "comment", "Specify comment when upload file\n",
                                          false, "", "comment", cmd);
  TCLAP::ValueArg<std::string> pathArg("", "path", "Specify output path when collecting log\n",
                                       false, "", "path", cmd);
  TCLAP::SwitchArg dumpQueueArg("", "dump-queue",
                                "Collect process queue info(only supported in C-class device).",
                                cmd, false);

  // The either-of groups: each accepts at most one of its two options.
  struct Group {
    TCLAP::Arg* first;
    const QzMatchOrderVisitor* firstOrder;
    TCLAP::Arg* second;
    const QzMatchOrderVisitor* secondOrder;
  };
  // Each pair keeps its two visitors, so a clash can be reported against whichever option was
  // matched later.
  const Group groups[] = {
      {&showLogLevelArg, &showLevelOrder, &setLogLevelArg, &setLevelOrder},
      {&continueArg, &continueOrder, &clearArg, &clearOrder},
      {&showLogModuleArg, &showModuleOrder, &setLogModuleArg, &setModuleOrder},
  };
  // These six are added here, after all the others, because their constructors were given a
  // visitor instead of cmd.
  for (const Group& group : groups) {
    cmd.add(group.first);
    cmd.add(group.second);
  }

  try {
    // The nested try lets an ExitException thrown from failure() in the inner handler reach the
    // outer catch.
    try {
      cmd.parse(argc, argv);
      for (const Group& group : groups) {
        // parse treats the two options as independent, so the clash is checked afterwards.
        // Example: "--set-loglevel x --show-loglevel" reports --show-loglevel.
        if (group.first->isSet() && group.second->isSet()) {
          TCLAP::Arg* later =
              group.firstOrder->order > group.secondOrder->order ? group.first : group.second;
          throw TCLAP::CmdLineParseException("Mutually exclusive argument already set!",
                                             later->toString());
        }
      }
    } catch (TCLAP::ArgException& e) {
      cmd.getOutput()->failure(cmd, e);
      return 1;  // failure() always asks to exit
    }
  } catch (TCLAP::ExitException& e) {
    // Help, version and parse failures all leave here with the status the library chose.
    return e.getExitStatus();
  }

  Options options;
  options.list = listArg.getValue();
  options.continuous = continueArg.getValue();
  options.clear = clearArg.getValue();
  options.showLogLevel = showLogLevelArg.getValue();
  options.setLogLevelGiven = setLogLevelArg.isSet();
  options.setLogLevel = setLogLevelArg.getValue();
  options.indexGiven = indexArg.isSet();
  options.index = indexArg.getValue();
  // The long option name is kept so a later error can name --index.
  options.indexId = indexArg.longID();
  options.dieGiven = dieArg.isSet();
  options.die = dieArg.getValue();
  options.fwLogCapacityGiven = fwLogCapacityArg.isSet();
  options.fwLogCapacity = fwLogCapacityArg.getValue();
  options.packGiven = packArg.isSet();
  options.pack = packArg.getValue();
  options.pidGiven = pidArg.isSet();
  options.pid = pidArg.getValue();
  options.pidId = pidArg.longID();
  options.showLogModule = showLogModuleArg.getValue();
  options.setLogModuleGiven = setLogModuleArg.isSet();
  options.setLogModule = setLogModuleArg.getValue();
  options.getEnvInfo = getEnvInfoArg.getValue();
  options.compare = compareArg.getValue();
  options.files = filesArg.getValue();
  options.logModuleGiven = logModuleArg.isSet();
  options.logModule = logModuleArg.getValue();
  options.upload = uploadArg.getValue();
  // A credential counts as given only when its option was set; an explicitly empty value still
  // counts.
  for (TCLAP::ValueArg<std::string>* credential :
       {&usernameArg, &passwordArg, &projectArg, &commentArg}) {
    if (credential->isSet()) ++options.credentialsGiven;
  }
  // A partial set leaves credentials empty here, and RunParsed rejects it.
  if (options.credentialsGiven == 4) {
    options.credentials = {usernameArg.getValue(), passwordArg.getValue(), projectArg.getValue(),
                           commentArg.getValue()};
  }
  options.path = pathArg.getValue();
  options.dumpQueue = dumpQueueArg.getValue();

  try {
    // Errors raised while acting are printed in the tool's own "error:" form, not through the
    // library's usage output.
    return RunParsed(argc, argv, options);
  } catch (TCLAP::ArgException& e) {
    std::string line = "error: " + e.error();
    const std::string argument = e.argId();
    // An argId of a single space means the exception names no argument, so no suffix is added.
    if (argument != " ") line += " for arg " + argument;
    output->PrintError(line);
    return 1;
  } catch (const std::exception& e) {
    // Any other exception from a handler also ends the run with 1.
    output->PrintError(std::string("error: ") + e.what());
    return 1;
  }
}

int QzCommandLine::RunParsed(int argc, char** argv, const Options& options) {
  // The version line is printed before any check, so it comes before every error below.
  output->PrintVersion();

  // Mixing some credentials with prompts is refused; either none or all four must be given.
  if (options.credentialsGiven != 0 && options.credentialsGiven != 4) {
    throw TCLAP::ArgException("parameters username,password,project,comment must be set together");
  }

  // Compare and file upload need no devices, so they return before the library is started.
  if (options.compare) {
    if (options.files.empty() || options.files.size() > 2) {
      throw TCLAP::ArgException("invalid parameters, need 1 or 2 files");
    }
    return Compare(options.files);
  }

  if (options.upload && !options.files.empty()) {
    if (options.files.size() > 1) throw TCLAP::ArgException("invalid parameters, at most 1 file");
    return UploadFile(options.credentials, options.files.front());
  }

  // A failed start prints the library's text for the code and returns that code as the exit
  // status.
  const int code = qzSmlExInit();
  if (code != 0) {
    output->PrintInfo(qzSmlExGetErrorString(static_cast<QzSmlReturn>(code)));
    return code;
  }

  EnumerateDevices();

  if (options.indexGiven) {
    targetDevice = options.index;
    // Negative indexes stop here; an index that does not exist is caught when LoadDeviceInfo reads
    // it.
    if (targetDevice < 0) throw TCLAP::ArgException("Target device was not found", options.indexId);
  }
  LoadDeviceInfo();
  // SelectDies needs devices filled by LoadDeviceInfo, so the two must run in this order.
  SelectDies(options);

  if (options.dumpQueue) {
    if (!options.pidGiven) throw TCLAP::ArgException("Please target pid");
    // The pid is checked before it can become part of a path or file name.
    CheckProcessIdForPaths(options);
    return DumpQueues(options.pid);
  }

  // CreateLogCollector picks the collector type from the family stored by LoadDeviceInfo.
  CreateLogCollector(options.path);
  collector->SetDeviceDies(deviceDies, dieCounts);

  // An upload without a file returns here, after the collector and its dies are set up.
  if (options.upload) return UploadCollected(options.credentials);

  // The actions below run in this order. result keeps the last nonzero code, but a thrown
  // ArgException skips all that follow.
  int result = 0;
  if (options.list) ListDevices();
  if (options.fwLogCapacityGiven) SetFirmwareLogCapacity(options.fwLogCapacity);
  if (IsDefaultExport(argc, argv)) {
    if (collector->CreateOutputDir(devices, options.logModule) != 0) {
      throw TCLAP::ArgException("create log dir failed");
    }
    // Environment info is collected only when exporting all modules; CollectEnvInfo always returns
    // 0.
    if (!options.logModuleGiven) result = CollectEnvInfo();
    collector->Collect(false, devices, options.pid, targetDevice, options.logModule);
  }
  if (options.showLogLevel) {
    const int r = ShowLogLevel();
    if (r != 0) result = r;
  }
  if (options.setLogLevelGiven) {
    const std::string& value = options.setLogLevel;
    // The umd type name found anywhere in the value counts, not only as the module name.
    const bool namesUmd = value.find(kLogTypeUmd) != std::string::npos;
    int r = 0;
    if (IsCSeries(gDeviceFamily.load())) {
      // A missing pid only prints a notice and leaves result unchanged.
      if (namesUmd && !options.pidGiven) {
        output->PrintInfo("argument: --pid is need for set umd loglevel");
      } else {
        r = SetLogLevel(value, options.pid);
      }
    } else {
      if (namesUmd) throw TCLAP::ArgException("umd is not supported");
      r = SetLogLevel(value, options.pid);
    }
    if (r != 0) result = r;
  }
  if (options.continuous) {
    if (collector->CreateOutputDir(devices, options.logModule) != 0) {
      throw TCLAP::ArgException("create log dir failed");
    }
    if (!options.logModuleGiven) {
      const int r = CollectEnvInfo();
      if (r != 0) result = r;
      // Continuous umd collection is flagged for an all-module export and for a umd-only export.
      gUmdContinuous.store(true);
    } else if (options.logModule == kLogTypeUmd) {
      gUmdContinuous.store(true);
    }
    collector->Collect(true, devices, options.pid, targetDevice, options.logModule);
  }
  if (options.packGiven) {
    // Walked as the pack walks it; a refused link is the pack's to name.
    struct stat st;
    const int found = qzsml::platform::StatOutsidePath(options.pack, 0, &st);
    // Any other stat failure stops before packing; a failed PackLog only sets result to 1.
    if (found != 0 && found != qzsml::platform::kForeignLinkError) {
      throw TCLAP::ArgException("Target file folder was not found");
    }
    if (collector->PackLog(options.pack) != 0) result = 1;
  }
  if (options.clear) {
    // Clearing the umd log is refused with an exception on families other than C-series.
    if (!IsCSeries(gDeviceFamily.load())) throw TCLAP::ArgException("--clear is not supported");
    const int r = ClearUmdLog();
    if (r != 0) result = r;
  }
  if (options.showLogModule) {
    const int r = ShowLogModule();
    if (r != 0) result = r;
  } else if (options.setLogModuleGiven) {
    const int r = SetLogModule(options.setLogModule);
    if (r != 0) result = r;
  }
  if (options.getEnvInfo) {
    // Gets its own output folder with an empty module name, separate from any export above.
    if (collector->CreateOutputDir(devices, "") != 0) {
      throw TCLAP::ArgException("create log dir failed");
    }
    const int r = CollectEnvInfo();
    PrintCollectDone(collector->GetOutputDir(),
                     [this](const std::string& line) { output->PrintInfo(line); });
    if (r != 0) result = r;
  }
  return result;
}

void QzCommandLine::EnumerateDevices() {
  const auto count = qzSmlExGetDeviceCount();
  // Ordinary devices are numbered 0 to count - 1.
  for (int i = 0; i < static_cast<int>(count); ++i) deviceIds.insert(i);
  // Devices bound to the virtualisation driver are numbered from 100, or
  // after the last ordinary function (usable or not) on a machine with more
  // than 100 of those; they are told by their kind.
  const int gvmCount = qzSmlExGetGvmDeviceCount();
  const int first = std::max(100, static_cast<int>(count));
  // Example: count 3 and two virtualisation devices give first 100 and limit 100 + 2 + 65536. The
  // scan stops as soon as both are found, and the limit bounds it if they never are.
  const int limit = first + gvmCount + kMaxPciFunctions;
  int found = 0;
  for (int i = first; found < gvmCount && i < limit; ++i) {
    QzSmlDeviceInfo info{};
    if (qzSmlExGetDeviceInfo(i, &info) == QZ_SML_SUCCESS && info.kind == QZ_SML_DEVICE_KIND_GVM) {
      deviceIds.insert(i);
      ++found;
    }
  }
}

void QzCommandLine::LoadDeviceInfo() {
  // With targetDevice at -1, every enumerated id is read; otherwise only the target is read, and a
  // failed read is an error.
  if (targetDevice == -1) {
    for (int index : deviceIds) {
      QzSmlDeviceInfo& info = devices[index];
      info = QzSmlDeviceInfo{};
      qzSmlExGetDeviceInfo(index, &info);  // an unreadable device keeps its zeroed record
    }
  } else {
    QzSmlDeviceInfo& info = devices[targetDevice];
    info = QzSmlDeviceInfo{};
    if (qzSmlExGetDeviceInfo(targetDevice, &info) != 0) {
      throw TCLAP::ArgException("Target device was not found");
    }
  }
  if (!devices.empty()) {
    // The family of the first record in devices is stored for all later family checks.
    gDeviceFamily.store(static_cast<int>(devices.begin()->second.chipFamily));
  }
}

void QzCommandLine::SelectDies(const Options& options) {
  for (const auto& entry : devices) {
    const int device = entry.first;
    unsigned count = 1;
    if (qzSmlExGetDieCount(device, &count) != 0) count = 1;  // unreadable: one die
    dieCounts[device] = count;
    std::set<unsigned>& dies = deviceDies[device];
    if (options.dieGiven) {
      // The same --die applies to every selected device. Example: with a die count of 2, --die 2
      // throws.
      if (options.die >= count) throw TCLAP::ArgException("Target die id invalid");
      dies = {options.die};
    } else {
      dies.clear();
      for (unsigned die = 0; die < count; ++die) dies.insert(die);
    }
  }
}

void QzCommandLine::CreateLogCollector(const std::string& path) {
  // Returns at once when a collector already exists, so the first family choice stays.
  if (collector) return;
  if (IsNSeries(gDeviceFamily.load())) {
    collector = std::make_shared<QzLogForQzn>(kDriverParametersDir, path);
  } else {
    collector = std::make_shared<QzLogForQzc>(kDriverParametersDir, path);
  }
}

bool QzCommandLine::IsMultiDie(int device) const {
  auto found = dieCounts.find(device);
  // A device without a recorded die count is treated as single-die.
  return found != dieCounts.end() && found->second > 1;
}

void QzCommandLine::CheckProcessIdForPaths(const Options& options) const {
  if (!options.pidGiven) return;
  // A process id goes into paths and file names: a plain decimal number
  // within the range of a process id.
  const std::string problem = ProcessIdProblem(options.pid);
  if (!problem.empty()) {
    // The raw pid is passed through PrintableText before it goes into the message, and the error
    // names --pid.
    throw TCLAP::ArgException("Invalid process id " + PrintableText(options.pid) + ", " + problem, options.pidId);
  }
}

int QzCommandLine::ClearUmdLog() {
  // The umd pids are loaded before anything is deleted.
  collector->LoadUmdPids();
  const std::string home = HomeFolder();
  if (home.empty()) {
    output->PrintError("error: clear umd log: the user's home folder is unknown");
    return 1;
  }
  // Without the whole port file the live processes are not known.
  const std::string refusal = UmdClearingRefusal();
  if (!refusal.empty()) {
    output->PrintError(refusal);
    output->PrintResult("clear umd log", QZ_SML_ERROR_SYSFS);
    return QZ_SML_ERROR_SYSFS;
  }
  std::vector<std::string> failures;
  const int r = ClearHomeUmdLogDir(home, &failures);
  // Each failed entry is printed, and the overall code from ClearHomeUmdLogDir becomes both the
  // printed result and the return value.
  for (const std::string& failure : failures) output->PrintError(UmdClearingFailure(failure));
  output->PrintResult("clear umd log", r);
  return r;
}
