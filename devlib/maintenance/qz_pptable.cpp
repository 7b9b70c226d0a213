#include "maintenance/qz_pptable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/qz_attr_lock.h"
#include "core/qz_constants.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"

namespace qzsml {

namespace {

constexpr unsigned kDumpPptableId = 16;      // "dumppptable"
constexpr size_t kMaxCallerPathLength = 1024;  // a path of this length or more is refused

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Closes a descriptor (when there is one) at the end of its scope.
struct ClosesOnExit {
  int fd;
  ~ClosesOnExit() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies the open file `in` into a new temporary file beside `target` (a
// path as it lives now) and renames it over `target`. False, with nothing
// left behind, on any failure.
bool ReplaceFileWithCopy(int in, const std::string& target) {
  std::string tmpl = target + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int out = ::mkostemp(name.data(), O_CLOEXEC);  // O_EXCL: never follows a link
  if (out < 0) return false;
  bool ok = ::fchmod(out, 0644) == 0;
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = WriteAll(out, buf, static_cast<size_t>(n));
  }
  ok = ::fsync(out) == 0 && ok;
  ok = ::close(out) == 0 && ok;
  if (ok) ok = ::rename(name.data(), target.c_str()) == 0;
  if (!ok) ::unlink(name.data());
  return ok;
}

}  // namespace

QzSmlReturn QzPptable::DumpPptable(IQzDevice* device, void* buf) { return DumpPptableOnDie(device, 0, buf); }

QzSmlReturn QzPptable::ResetPptable(IQzDevice* device) { return ResetPptableOnDie(device, 0); }

QzSmlReturn QzPptable::InstallPptable(IQzDevice* device, const std::string& path) {
  return InstallPptableOnDie(device, 0, path);
}

QzSmlReturn QzPptable::DumpPptableOnDie(IQzDevice* device, unsigned die, void* buf) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string text;
  QzSmlReturn rc = device->ReadDriverData(static_cast<int>(die), kDumpPptableId, &text);
  if (rc != QZ_SML_SUCCESS) return rc;
  return FormatKeyValueList(text, static_cast<char*>(buf), kDumpSize);
}

QzSmlReturn QzPptable::ResetPptableOnDie(IQzDevice* device, unsigned die) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return WriteFileValue(device->GetDieDir(static_cast<int>(die)) + "resetprofile", 1);
}

QzSmlReturn QzPptable::InstallPptableOnDie(IQzDevice* device, unsigned die, const std::string& path) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  if (path.size() >= kMaxCallerPathLength || ::access(path.c_str(), F_OK) != 0) {
    return QZ_SML_ERROR_INVALID_ARGUMENT;
  }
  // Only a regular file is a table: a FIFO, a device or a folder is refused
  // before anything is written (opening it never blocks).
  bool notRegular = false;
  const int source = platform::OpenRegularFile(path, &notRegular);  // the caller's path as given
  if (notRegular) return QZ_SML_ERROR_INVALID_ARGUMENT;
  const ClosesOnExit closeSource{source};
  const std::string target = platform::ReplaceablePath(kLibraryPaths.pptableFile);
  const std::string folder = target.substr(0, target.rfind('/'));
  if (target.empty() || ::access(folder.c_str(), W_OK) != 0) return QZ_SML_ERROR_PERMISSION_DENIED;
  if (source < 0) return QZ_SML_ERROR_PERMISSION_DENIED;  // the copy cannot read it
  // One install at a time: the firmware file is one per machine, and the
  // driver must load the table that this call put there.
  auto hold = AttributeLock(kLibraryPaths.pptableFile);
  if (!ReplaceFileWithCopy(source, target)) return QZ_SML_ERROR_PERMISSION_DENIED;
  return WriteFileValue(device->GetDieDir(static_cast<int>(die)) + "updatepptable", 1);
}

}  // namespace qzsml
