// WriteCsvWorkbook and MakeEnvWorkbookReader of the program: they load the
// workbook module from the program's own folder on first use and hand the
// call to it.
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/qz_file_io.h"
#include "core/qz_platform.h"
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

// The module is code the program runs (as root): it is taken only as a
// regular file that no one but root or the program's owner can have made or
// changed, opened without waiting (a FIFO in its place must not hold the
// run). The descriptor, or -1 with the reason in `error`.
int OpenModuleFile(const std::string& file, std::string& error) {
  bool notRegular = false;
  const int fd = qzsml::platform::OpenRegularFile(file, &notRegular);
  if (fd < 0) {
    error = file + (notRegular ? std::string(": not a regular file")
                               : std::string(": cannot open shared object file: ") + std::strerror(errno));
    return -1;
  }
  struct stat module;
  struct stat program;
  if (::fstat(fd, &module) != 0) {
    error = file + ": " + std::strerror(errno);
  } else if ((module.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = file + ": writable by group or others";
  } else if (module.st_uid != 0 &&
             (::stat("/proc/self/exe", &program) != 0 || module.st_uid != program.st_uid)) {
    error = file + ": owned by user " + std::to_string(module.st_uid) + ", neither root nor the program's owner";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

LoadedModule Load() {
  LoadedModule loaded;
  const std::string folder = ProgramFolder(loaded.error);
  if (folder.empty()) return loaded;
  const std::string file = folder + kWorkbookModuleFile;
  const int fd = OpenModuleFile(file, loaded.error);
  if (fd < 0) return loaded;
  // Loaded through the checked descriptor: the file checked is the file
  // loaded, whatever is put in its place meanwhile. Kept for the life of the
  // process: readers it made may still be in use.
  const std::string checked = DescriptorPath(fd);
  void* handle = ::dlopen(checked.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (handle == nullptr) {
    const char* text = ::dlerror();
    std::string why = text != nullptr ? text : checked + ": cannot be loaded";
    if (why.compare(0, checked.size(), checked) == 0) why.replace(0, checked.size(), file);
    loaded.error = why;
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
