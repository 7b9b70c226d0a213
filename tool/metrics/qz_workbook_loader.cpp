// WriteCsvWorkbook and MakeEnvWorkbookReader of the program: they load the
// workbook module from the program's own folder on first use and hand the
// call to it.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "metrics/qz_workbook_module.h"

namespace {

struct LoadedModule {
  const QzWorkbookModule* module = nullptr;
  std::string error;  // why it is not loaded
};

// The folder of the running program, from the kernel's link to its file (the
// program's own place, not a path of the machine: never mapped).
std::string ProgramFolder(std::string& error) {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) {
    error = std::string("cannot find the program's folder: ") + std::strerror(errno);
    return "";
  }
  const std::string program(path, static_cast<size_t>(length));
  return program.substr(0, program.rfind('/') + 1);
}

LoadedModule Load() {
  LoadedModule loaded;
  const std::string folder = ProgramFolder(loaded.error);
  if (folder.empty()) return loaded;
  const std::string file = folder + kWorkbookModuleFile;
  // Kept for the life of the process: readers it made may still be in use.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = ::dlerror();
    loaded.error = text != nullptr ? text : file + ": cannot be loaded";
    return loaded;
  }
  using Entry = const QzWorkbookModule* (*)();
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kWorkbookModuleEntry));
  const QzWorkbookModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr || module->version != kWorkbookModuleVersion ||
      module->size != sizeof(QzWorkbookModule) || module->optionsSize != sizeof(QzWorkbookOptions)) {
    loaded.error = file + ": not the workbook module of this program";
    return loaded;
  }
  loaded.module = module;
  return loaded;
}

const QzWorkbookModule& Module() {
  static const LoadedModule loaded = Load();
  if (loaded.module == nullptr) throw std::runtime_error("workbook module: " + loaded.error);
  return *loaded.module;
}

}  // namespace

void WriteCsvWorkbook(const std::string& folder, const std::string& name,
                      const std::vector<std::string>& paths, const QzWorkbookOptions& options) {
  Module().writeCsvWorkbook(folder, name, paths, options);
}

std::unique_ptr<QzEnvWorkbook> MakeEnvWorkbookReader() { return Module().makeEnvWorkbookReader(); }
