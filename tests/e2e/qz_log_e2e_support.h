// End-to-end runs of the log collection: qzreport-sim on a copy of the
// example machine with the user's home folder, the fake system commands and
// the platform tools stand-in in place.
#ifndef QZ_TESTS_E2E_QZ_LOG_E2E_SUPPORT_H
#define QZ_TESTS_E2E_QZ_LOG_E2E_SUPPORT_H

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/qz_test_async.h"
#include "support/qz_test_support.h"

namespace qzlog_e2e {

const std::string kBanner = "qz-report  version: 2.2.6\n";

// One ring of the machine's node file, as its table and text file lay it.
struct SimRing {
  std::string node;    // "/dev/qzcd"
  uint64_t offset = 0;  // in the node file
  uint32_t headerSize = 4;
  std::string text;    // the ring's text as laid at the first open
};

class LogMachine : public ::testing::Test {
 public:
  // Sorted names in a folder (empty when it does not exist).
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); ++it) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 protected:
  void SetUp() override {
    qztest::CopyTree(qztest::ExampleMachine(), root.path());
    qztest::WriteFile(root / "opt/zuna/lib/libzkToolsExt_lite.so", qztest::ReadFile(QZ_ZKTX_STAND_IN));
  }

  qztest::RunOptions Options() const {
    qztest::RunOptions options;
    options.env["QZ_SIM_ROOT"] = root.path();
    options.env["HOME"] = root / "home/qz";
    options.env["PATH"] = qztest::SourceDir() + "/sim/bin:" + std::string(std::getenv("PATH"));
    options.cwd = work.path();
    return options;
  }
  // Gives the home folder and everything in it to `uid`, with the folders
  // above it open to pass through (as root).
  void GiveHomeTo(uid_t uid) const {
    for (const std::string& folder : {root.path(), root / "home"}) {
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    const std::string owner = std::to_string(uid);
    ASSERT_EQ(qztest::RunProgram("/bin/chown", {"-R", owner + ":" + owner, root / "home/qz"}).status, 0);
  }
  qztest::ProcessResult Run(const std::vector<std::string>& args) const {
    return qztest::RunProgram(qztest::SimBinary(), args, Options());
  }
  std::unique_ptr<qztest::AsyncProcess> Start(const std::vector<std::string>& args) const {
    return std::make_unique<qztest::AsyncProcess>(qztest::SimBinary(), args, Options());
  }

  // The output folder named by the run's closing line ("" when none).
  static std::string FolderOf(const std::string& out) {
    const std::string mark = "collect Done, dir: ";
    const size_t at = out.rfind(mark);
    if (at == std::string::npos) return "";
    const size_t end = out.find('\n', at);
    return out.substr(at + mark.size(), end - at - mark.size());
  }
  // The one output folder a run made in the working folder ("" when none yet).
  std::string OutputFolder() const {
    for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("qzsim-node_", 0) == 0 && entry.is_directory()) return entry.path().string();
    }
    return "";
  }
  // Waits (polling) until `ready` holds; false after `seconds`.
  static bool WaitFor(const std::function<bool()>& ready, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
  }

  // The ring whose text file is `name` (as in the node's table).
  SimRing Ring(const std::string& node, const std::string& name) const {
    SimRing ring;
    ring.node = node;
    std::istringstream table(qztest::ReadFile(root.path() + node + ".rings"));
    std::string line;
    const std::string textField = "text=" + node.substr(node.rfind('/') + 1) + "-rings/" + name;
    while (std::getline(table, line)) {
      if (line.rfind("ring ", 0) != 0 || line.find(textField) == std::string::npos) continue;
      const size_t at = line.find("offset=") + 7;
      ring.offset = std::stoull(line.substr(at, line.find(' ', at) - at), nullptr, 0);
    }
    std::istringstream text(qztest::ReadFile(root.path() + node + "-rings/" + name));
    std::string pointer, header;
    std::getline(text, pointer);
    const std::streampos afterPointer = text.tellg();
    std::getline(text, header);
    if (header == "v01") {
      ring.headerSize = 8;
    } else {
      text.seekg(afterPointer);
    }
    ring.text.assign(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
    return ring;
  }
  // Writes `data` into the ring's data at `position` and then sets its write pointer.
  void FeedRing(const SimRing& ring, uint32_t position, const std::string& data, uint32_t writePointer) const {
    const int fd = ::open((root.path() + ring.node).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const uint32_t dataSize = 0x200000 - ring.headerSize;
    uint32_t done = 0;
    while (done < data.size()) {
      const uint32_t at = (position + done) % dataSize;
      const uint32_t piece = std::min<uint32_t>(static_cast<uint32_t>(data.size()) - done, dataSize - at);
      ASSERT_EQ(::pwrite(fd, data.data() + done, piece, static_cast<off_t>(ring.offset + ring.headerSize + at)),
                static_cast<ssize_t>(piece));
      done += piece;
    }
    ASSERT_EQ(::pwrite(fd, &writePointer, 4, static_cast<off_t>(ring.offset)), 4);
    ::close(fd);
  }

  qztest::TempDir root;
  qztest::TempDir work;
};

}  // namespace qzlog_e2e

#endif
