// The one door between the library (and the tool) and the fixed paths of the
// machine: sysfs, procfs, /dev nodes, system logs, platform folders.
//
// Every fixed absolute path the code names is written as it stands on a real
// machine ("/sys/bus/pci/devices/..."). Only the functions in this header turn
// such a path into the place it lives now (MapPath). On a real machine that is
// the path itself. The simulated platform (qzreport-sim and the tests) sets a
// root folder in-process; there is no environment variable, option or file
// that redirects the product.
//
// Paths that the user gives (--path, -o, ...) and paths taken from the
// environment (HOME, ZUNA_PATH, ...) are never passed through MapPath.
#ifndef QZSML_CORE_QZ_PLATFORM_H
#define QZSML_CORE_QZ_PLATFORM_H

#include <sys/types.h>

struct stat;

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qzsml {
namespace platform {

// ---- path mapping --------------------------------------------------------
// Where the fixed absolute path `path` lives now. Relative paths and every
// path when no simulated root is set come back unchanged.
std::string MapPath(const std::string& path);
// A path returned by the system (realpath, readlink of an absolute link) as it
// would read on a real machine: the simulated root is removed when it leads.
std::string UnmapPath(const std::string& path);
// True when a simulated root is set.
bool SimActive();
// The simulated root ("" when none).
std::string SimRoot();
// Test-only: sets the simulated root ("" clears it). The program qzreport
// never calls this; qzreport-sim calls it once at start-up.
void SetSimRootForTesting(const std::string& root);

// ---- file system calls on fixed paths (each maps its path) ----------------
bool Access(const std::string& path, int mode);
bool IsDirectory(const std::string& path);         // follows links
bool IsSymlink(const std::string& path);           // does not follow links
// Names in a folder without "." and ".."; sorted; empty when it cannot be read.
std::vector<std::string> ListDir(const std::string& path);
// Canonical path as on a real machine; "" when it cannot be resolved.
std::string RealPath(const std::string& path);
// Target of a link ("" on failure). An absolute target is unmapped.
std::string ReadLink(const std::string& path);
// Largest text a read through this layer takes (a sysfs attribute is at most
// one page); a longer file reads as its first kMaxReadBytes bytes.
constexpr size_t kMaxReadBytes = size_t{1} << 20;
// Whole content of a (small) file, at most kMaxReadBytes; false when it
// cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* out);
// An input stream over a file's content; the stream is in fail state when the
// file cannot be opened.
std::unique_ptr<std::istream> OpenInput(const std::string& path);
// Opens the file at `path` (used as it stands, not mapped; walked as a path
// from outside, see WalkOutsidePath) for reading when it is a regular file: the type is checked before
// the file is opened, so a FIFO, a device, a folder or a socket is never
// opened, and nothing waits. The descriptor, or -1 with errno from the open,
// or EINVAL when it is something else (then *notRegular, when given, is
// true), or kForeignLinkError. Needs /proc.
int OpenRegularFile(const std::string& path, bool* notRegular = nullptr);
// The same for `path` walked from the folder `dirFd` (WalkOutsidePathAt).
int OpenRegularFileAt(int dirFd, const std::string& shownDir, const std::string& path,
                      bool* notRegular = nullptr);
// The text of the errno of a failed OpenRegularFile: "not a regular file" for
// EINVAL, else OutsidePathErrorText.
std::string OpenRegularFileErrorText(int error);
// The first `limit` bytes of the regular file at `path` (OpenRegularFile),
// which is used as it stands (not mapped). False when it cannot be opened or read, or is no
// regular file (a FIFO, a device, a folder): nothing waits, nothing grows.
bool ReadRegularFile(const std::string& path, size_t limit, std::string* out);

// ---- paths taken from outside ----------------------------------------------
// A path named on the command line or by the environment (HOME, a folder a
// service names, ...) is walked one part at a time, from "/" or the working
// folder, and never handed whole to the system. Each symbolic link met on the
// way is examined itself: a link of root's or of the effective user's (the
// operator's own choice) leads anywhere, and so does, in a run whose real
// user is root, one of the user SUDO_UID names (who started the run through
// sudo, and may name the same place outright); a link of any other user leads
// only to a folder or file of that user, else the walk is refused. A link's
// text is read from the very link examined and walked by the same rules, so
// the link followed is the one whose owner was checked (in /proc, whose links
// stand for open descriptors rather than paths, the system follows them). A
// "." or ".." is opened from the folder reached, so the system checks the
// search permission there as its own lookup does.
//
// The errno of a walk refused at another user's link; its text names the link
// (OutsidePathErrorText). It is no error number of the system.
constexpr int kForeignLinkError = 0x4c4b;
// How WalkOutsidePath treats the path's end.
enum OutsideWalkFlags : unsigned {
  kWalkFolder = 1u << 0,       // it must be a folder (else ENOTDIR)
  // Missing folders of the path, its end too, are made (0755 before the umask);
  // when the walk then fails they are removed again, the last made first,
  // each while its name still leads to it and it is empty.
  kWalkMakeFolders = 1u << 1,
  kWalkLastNoLink = 1u << 2,   // its last part must not be a link (else ELOOP), as O_NOFOLLOW
};
// An O_PATH descriptor (close-on-exec) of what `path` names, or -1 with errno.
int WalkOutsidePath(const std::string& path, unsigned flags = 0);
// The same for `path` below the folder `dirFd` (its parts, and the text of a
// relative link in it, are walked from there), `shownDir` naming that folder
// in the text of a refusal.
int WalkOutsidePathAt(int dirFd, const std::string& shownDir, const std::string& path, unsigned flags = 0);
// What `path` leads to, walked as WalkOutsidePath walks it (`flags` the
// same) and examined, not opened: 0 with `st` filled, or the errno of the walk.
int StatOutsidePath(const std::string& path, unsigned flags, struct stat* st);
// The walk's own steps, for a walk with rules of its own: opens the part
// `name` of the folder `dirFd` without following a link there (O_PATH), as a
// folder first (an automount point is mounted so), else as what it is (the
// descriptor, or -1 with errno); and reads the text of the link open at `fd`
// (O_PATH | O_NOFOLLOW): 0, or the errno.
int OpenPathPart(int dirFd, const std::string& name);
int ReadOpenedLink(int fd, std::string* text);
// The text of an errno of a walk or of an open of a path from outside: for
// kForeignLinkError what this thread's last refused walk met ("a link of
// another user to a folder not theirs: \"<link>\""), else the system's text.
std::string OutsidePathErrorText(int error);

// ---- driver attributes ---------------------------------------------------
// Every attribute read and write of the library goes through these.
//
// Reads an attribute's whole text. False when it cannot be opened or read.
bool ReadAttribute(const std::string& path, std::string* out);
// Writes `text` as one write to an existing attribute, with truncation and
// without creating it (on a simulated machine, only a file whose real path
// lies below the root: anything else is missing). 0 on success, 4 when it cannot be opened for writing,
// 5 when the write or the close fails. errno is kept from the failing call.
int WriteAttribute(const std::string& path, const std::string& text);
// Request and reply on one open file: writes `request`, moves back to the
// start and reads the reply. 0, 4 (open), 5 (write); a failed read leaves
// *reply empty and returns 4.
int WriteReadAttribute(const std::string& path, const std::string& request,
                       std::string* reply);

// ---- attributes at a path taken from outside -----------------------------
// A folder named by an environment variable (the register dump's
// ROOT_PATH_REG_DUMP) is used as it stands: never mapped, walked as a path
// from outside (WalkOutsidePath) and held, and a symlink in place of the file
// is refused (O_NOFOLLOW); files are never created. On the
// simulated platform such a file must still lie below the root (else 4), and
// its writes meet the reply layer and are logged relative to the root.
int WriteOutsideAttribute(const std::string& path, const std::string& text);
bool ReadOutsideAttribute(const std::string& path, std::string* out);

// ---- files the library replaces at fixed paths ---------------------------
// Where the fixed path `path` lives for replacing the file there (a new file
// is made beside it and renamed over it): MapPath(path). On a simulated
// machine its folder is resolved, and a folder whose real path leaves the
// root acts as missing, as for attribute writes: "" (errno ENOENT).
std::string ReplaceablePath(const std::string& path);

// ---- device nodes --------------------------------------------------------
// Open, ioctl, mmap, read, write and close of /dev/qzcd, /dev/qzgvm, /dev/mem,
// /proc/<pid>/mem and PCI configuration spaces. The default makes the system
// calls (with MapPath on open); unit tests install a scripted one. On a
// simulated machine the default opens only files whose real path lies below
// the root, and maps a regular file only within its size (ENXIO otherwise).
class IQzDeviceOps {
 public:
  virtual ~IQzDeviceOps() = default;
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) = 0;
  virtual int Munmap(void* addr, size_t length) = 0;
  virtual ssize_t Pread(int fd, void* buf, size_t count, off_t offset) = 0;
  virtual int Close(int fd) = 0;
  // Positioned write (a word of a PCI configuration space). Scripted
  // implementations that do not write fail with ENOSYS.
  virtual ssize_t Pwrite(int fd, const void* buf, size_t count, off_t offset);
};
IQzDeviceOps& DeviceOps();
// Test-only: installs `ops` (not owned); nullptr restores the system calls.
void SetDeviceOpsForTesting(IQzDeviceOps* ops);

// ---- closed platform libraries -------------------------------------------
// dlopen (RTLD_LOCAL): a name containing '/' is a fixed path and is mapped,
// a bare name goes through the loader's search. nullptr when absent.
// kNow resolves every symbol at load (RTLD_NOW), kLazy on first use
// (RTLD_LAZY). The caller unloads the library with dlclose.
enum class Binding { kNow, kLazy };
void* LoadLibrary(const std::string& pathOrName, Binding binding = Binding::kNow);

}  // namespace platform
}  // namespace qzsml

#endif
