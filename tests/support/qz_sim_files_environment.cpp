// Files of the environment information and the upload: the operating system
// release, the tavren module's parameters, the first process's control
// groups, and stand-ins of the maker's information scripts (under
// /opt/zuna/bin/ and /opt/qzn410/bin/) and upload script (/opt/zuna/bin/).
// The stand-ins print nothing but their one upload line and send nothing
// anywhere.
#include <sys/stat.h>

#include <string>

#include "metrics/qz_compare.h"
#include "support/qz_sim_files.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

namespace {

const char kOsRelease[] =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
    "NAME=\"Debian GNU/Linux\"\n"
    "VERSION_ID=\"12\"\n"
    "VERSION=\"12 (bookworm)\"\n"
    "VERSION_CODENAME=bookworm\n"
    "ID=debian\n"
    "HOME_URL=\"https://www.debian.org/\"\n";

void WriteScript(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  ::chmod(path.c_str(), 0755);
}

std::string PythonList(const std::vector<std::string>& names) {
  std::string text = "[\n";
  for (const std::string& name : names) text += "    \"" + name + "\",\n";
  return text + "]";
}

// pip_info.csv from a fixed list; env_variable_info.csv with the compared
// variables that are set, and nothing else of the environment.
std::string AiInfoScript(const std::string& platform) {
  return "#!/usr/bin/env python3\n"
         "# Stand-in of " + platform + "bin/get_ai_info.py on the simulated machine: writes\n"
         "# pip_info.csv (a fixed package list) and env_variable_info.csv (the\n"
         "# compared environment variables that are set) into the folder it is given.\n"
         "import os\n"
         "import sys\n"
         "\n"
         "PACKAGES = [\n"
         "    (\"numpy\", \"1.26.4\"),\n"
         "    (\"pandas\", \"2.1.4\"),\n"
         "    (\"torch\", \"2.1.0+zuna\"),\n"
         "    (\"torchvision\", \"0.16.0+zuna\"),\n"
         "    (\"transformers\", \"4.36.2\"),\n"
         "    (\"zuna-runtime\", \"3.4.1\"),\n"
         "]\n"
         "\n"
         "NAMES = " + PythonList(kCompareEnvVariableNames) + "\n"
         "\n"
         "\n"
         "def main():\n"
         "    if len(sys.argv) != 2:\n"
         "        return 2\n"
         "    folder = sys.argv[1]\n"
         "    with open(os.path.join(folder, \"pip_info.csv\"), \"w\") as out:\n"
         "        for name, version in PACKAGES:\n"
         "            out.write(name + \",\" + version + \"\\n\")\n"
         "    with open(os.path.join(folder, \"env_variable_info.csv\"), \"w\") as out:\n"
         "        for name in NAMES:\n"
         "            if name in os.environ:\n"
         "                out.write(name + \",\" + os.environ[name] + \"\\n\")\n"
         "    return 0\n"
         "\n"
         "\n"
         "sys.exit(main())\n";
}

// server_info.csv (the mem_* rows change on a real server from one run to
// the next) and three of the text files.
std::string CommonInfoScript(const std::string& platform) {
  return "#!/bin/bash\n"
         "# Stand-in of " + platform + "bin/get_common_info.sh on the simulated machine:\n"
         "# server_info.csv and the topology, PCIe and power supply texts.\n"
         "folder=\"$1\"\n"
         "[ -n \"$folder\" ] || exit 2\n"
         "cat > \"$folder/server_info.csv\" <<'EOF'\n"
         "server_model,QS-8G2U GPU Server\n"
         "cpu_model,Intel(R) Xeon(R) Gold 6330 CPU @ 2.00GHz\n"
         "cpu_sockets,2\n"
         "numa_nodes,2\n"
         "mem_total,515577 MB\n"
         "mem_used,13842 MB\n"
         "mem_free,486550 MB\n"
         "mem_buff,15185 MB\n"
         "mem_available,499922 MB\n"
         "bios_version,2.3.7\n"
         "EOF\n"
         "cat > \"$folder/topo_info.txt\" <<'EOF'\n"
         "GPU topology reported by " + platform + "bin/get_common_info.sh\n"
         "        GPU0    GPU1    GPU2\n"
         "GPU0    X       QZLK    SYS\n"
         "GPU1    QZLK    X       SYS\n"
         "GPU2    SYS     SYS     X\n"
         "EOF\n"
         "cat > \"$folder/pcie_info.txt\" <<'EOF'\n"
         "PCIe devices reported by " + platform + "bin/get_common_info.sh\n"
         "0000:1a:00.0 7a31:4001 x16 32.0 GT/s\n"
         "0000:3b:00.0 7a31:4000 x16 32.0 GT/s\n"
         "0000:5c:00.0 7a31:0a01 x16 16.0 GT/s\n"
         "EOF\n"
         "cat > \"$folder/system_power_supply.txt\" <<'EOF'\n"
         "Power supplies reported by " + platform + "bin/get_common_info.sh\n"
         "PSU0: 2700 W, present, ok\n"
         "PSU1: 2700 W, present, ok\n"
         "EOF\n";
}

std::string UserInfoScript(const std::string& platform) {
  return "#!/bin/bash\n"
         "# Stand-in of " + platform + "bin/get_info_by_user.sh on the simulated machine.\n"
         "folder=\"$1\"\n"
         "[ -n \"$folder\" ] || exit 2\n"
         "cat > \"$folder/user_info.txt\" <<'EOF'\n"
         "User notes reported by " + platform + "bin/get_info_by_user.sh\n"
         "no notes\n"
         "EOF\n";
}

// Takes exactly the five option pairs, like the maker's script; prints one
// line; appends its script path and arguments, the password replaced by its
// SHA-256, as one JSON line to swvantor_upload_file.log beside itself.
const char kUploadScript[] =
    "#!/usr/bin/env python3\n"
    "# Stand-in of the maker's upload script on the simulated machine. It sends\n"
    "# nothing: it checks its options, prints one line and records its arguments\n"
    "# (the password as its SHA-256) in swvantor_upload_file.log beside itself.\n"
    "import hashlib\n"
    "import json\n"
    "import os\n"
    "import sys\n"
    "\n"
    "OPTIONS = (\"-name\", \"-password\", \"-filepath\", \"-project\", \"-comment\")\n"
    "\n"
    "\n"
    "def main():\n"
    "    args = sys.argv[1:]\n"
    "    values = {}\n"
    "    if len(args) == 2 * len(OPTIONS):\n"
    "        for i in range(0, len(args), 2):\n"
    "            if args[i] in OPTIONS and args[i] not in values:\n"
    "                values[args[i]] = args[i + 1]\n"
    "    if len(values) != len(OPTIONS):\n"
    "        print(\"usage: swvantor_upload_file.py -name N -password P -filepath F -project J -comment C\",\n"
    "              file=sys.stderr)\n"
    "        return 2\n"
    "    recorded = []\n"
    "    for i in range(0, len(args), 2):\n"
    "        value = args[i + 1]\n"
    "        if args[i] == \"-password\":\n"
    "            value = \"sha256:\" + hashlib.sha256(value.encode(\"utf-8\", \"surrogateescape\")).hexdigest()\n"
    "        recorded += [args[i], value]\n"
    "    log = os.path.join(os.path.dirname(os.path.abspath(__file__)), \"swvantor_upload_file.log\")\n"
    "    with open(log, \"a\") as out:\n"
    "        out.write(json.dumps({\"script\": sys.argv[0], \"args\": recorded}) + \"\\n\")\n"
    "    print(\"upload \" + values[\"-filepath\"] + \" to project \" + values[\"-project\"] + \": done\")\n"
    "    return 0\n"
    "\n"
    "\n"
    "sys.exit(main())\n";

}  // namespace

void EnvironmentMachineFiles(SimMachineBuilder& sim) {
  const std::string& root = sim.root();
  WriteFile(root + "/etc/os-release", kOsRelease);
  WriteFile(root + "/sys/module/tavren/parameters/ycore_page_size", "14\n");
  WriteFile(root + "/sys/module/tavren/parameters/runpm", "1\n");
  // The first process runs on the host: no docker control group, no /.dockerenv.
  WriteFile(root + "/proc/1/cgroup", "0::/init.scope\n");
  for (const std::string platform : {"/opt/zuna/", "/opt/qzn410/"}) {
    WriteScript(root + platform + "bin/get_ai_info.py", AiInfoScript(platform));
    WriteScript(root + platform + "bin/get_common_info.sh", CommonInfoScript(platform));
    WriteScript(root + platform + "bin/get_info_by_user.sh", UserInfoScript(platform));
  }
  WriteScript(root + "/opt/zuna/bin/swvantor_upload_file.py", kUploadScript);
}

void EnvironmentBoardFiles(const SimBoard& /*board*/, const SimBoardDirs& /*dirs*/) {}

// Device 1 carries a newer VBIOS than device 0 (their board texts differ in
// the serial number already), so the devices of the example machine's
// environment workbook differ in a compared value.
void EnvironmentExampleFiles(SimMachineBuilder& sim) {
  WriteFile(sim.PciDir("0000:3b:00.0") + "/smi/showvbios", "vbios version: 017.004.000.031\n");
}

}  // namespace simfiles
}  // namespace qztest
