// Files the tool opens itself: the files it writes, which never follow a
// symbolic link standing in their place, the folders it writes into, held by
// descriptor, and text files read line by line within fixed bounds, so a file
// that never ends cannot hold a run.
#ifndef QZTOOL_CORE_QZ_FILE_IO_H
#define QZTOOL_CORE_QZ_FILE_IO_H

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Opens a file the tool writes: made when missing (mode 0644 before the
// umask), never through a symbolic link in its place (that fails with
// ELOOP), only a regular file (a FIFO fails at once, without waiting for a
// reader: ENXIO, or EINVAL as anything else that is not a regular file), and
// not handed on to started programs. `flags`: the access mode and any of
// O_TRUNC, O_APPEND, O_SYNC. The descriptor, or -1 with errno set.
int OpenOutputFile(const std::string& path, int flags);
// Writes all `size` bytes, going on after short writes and interruptions;
// false with errno set when a write fails.
bool WriteWhole(int fd, const char* data, size_t size);

// "/proc/self/fd/<fd>": what the descriptor holds, for a call that takes a
// path (in this process; a started program finds the descriptors passed to
// it under the numbers it got them at).
std::string DescriptorPath(int fd);
// "/proc/<this process's id>/fd/<fd>": the same path for the programs this
// process starts (and what they start in turn), which reach this process's
// descriptor through it for as long as this process holds it.
std::string OwnDescriptorPath(int fd);

// A folder the tool writes into, held by an open descriptor for as long as
// any copy of the object lives. Everything below it is reached relative to
// that descriptor, never again by a path from the user's folder down: a user
// who renames the folder during the run, and puts a folder or a link of their
// own in its place, changes nothing of what the run writes or reads.
class QzFolder {
 public:
  QzFolder() = default;
  // Takes over `fd`, an open folder; `shown` names it in messages.
  QzFolder(int fd, std::string shown);

  bool IsOpen() const { return held_ != nullptr; }
  // The descriptor (-1 when none); valid while this object lives.
  int fd() const { return held_ ? held_->fd : -1; }
  // The folder as messages name it, and `name` below it.
  const std::string& shown() const;
  std::string Shown(const std::string& name) const;
  // A path to `name` below the folder ("" for the folder itself) for a
  // library that takes paths only: it leads through this process's
  // descriptor, so it stays valid only while the object lives and only in
  // this process (a started program gets the folder as its working folder).
  std::string ProcPath(const std::string& name = "") const;

 private:
  struct Held {
    Held(int descriptor, std::string name) : fd(descriptor), shown(std::move(name)) {}
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    int fd;
    std::string shown;
  };
  std::shared_ptr<const Held> held_;
};

// Opens a folder as the user named it, for search only (O_PATH): a folder the
// run's user may enter and write but not list serves as well. The path is
// walked one part at a time (qzsml::platform::WalkOutsidePath): the
// operator's links and root's are followed, another user's link only to a
// folder or file of that user. With `make`, missing folders on the way and
// the folder itself are made (0755 before the umask). 0, or the errno of the
// failure (qzsml::platform::kForeignLinkError for a refused link; its text:
// qzsml::platform::OutsidePathErrorText).
int OpenGivenFolder(const std::string& path, QzFolder* folder, bool make = false);
// Opens `name`, one part, in the folder `parent` (AT_FDCWD: the working
// folder) for search only, as `shown`. A link there is examined itself: its
// text is read from it and followed from `parent`, so what is followed is the
// link whose owner `linkOwner` gets (-1 when `name` is no link). What is
// opened must be a folder (else ENOTDIR). 0, or the errno of the failure.
int OpenFolderPart(int parent, const std::string& name, const std::string& shown, QzFolder* opened,
                   uid_t* linkOwner);
// Makes the folder `name` (one name, `mode` before the umask) in `parent`
// and holds it. What is opened must be a folder, not a link (a link or a
// file in its place: ENOTDIR), owned by the effective user (a folder put in
// its place by another user: EPERM). With `existingOk` a folder already there
// is taken under the same checks.
// 0, or the errno of the failure.
int MakeHeldFolder(const QzFolder& parent, const std::string& name, bool existingOk,
                   QzFolder* made, mode_t mode = 0755);
// The names in a held folder, without "." and "..", in the order the folder
// gives them. The listing reads through a descriptor of its own, so the held
// one stays as it is. 0, or the errno of the failure.
int ListFolder(const QzFolder& folder, std::vector<std::string>* names);
// Removes `name`, one name, from the held folder `parent`, never following a
// link: anything but a folder (a link too) goes as itself; a folder goes when
// it is empty, or, with `whole`, after everything in it was removed the same
// way, each folder below reached through a descriptor of its own. What can be
// removed is removed; a name already gone counts as removed. 0, or the errno
// of the first failure, with `failedAt` (when given) set to the path below
// `parent` of what could not be removed ("app.1/sub/x").
int RemoveEntryAt(const QzFolder& parent, const std::string& name, bool whole, std::string* failedAt = nullptr);
// Removes everything in the held folder, which itself stays: RemoveEntryAt
// with `whole` for each entry. 0, or the errno of the first failure, with
// `failedAt` as above ("" when the folder itself cannot be listed).
int EmptyHeldFolder(const QzFolder& folder, std::string* failedAt = nullptr);
// Opens a file the tool writes below a held folder, as OpenOutputFile does:
// `name` is relative to the folder, and its last part is never a link.
int OpenOutputFileAt(const QzFolder& folder, const std::string& name, int flags);

// Longest line a line reader takes: bytes before its line end.
constexpr size_t kMaxLineBytes = 4096;
// Most bytes a line reader reads from one file in all.
constexpr size_t kMaxLineFileBytes = size_t{1} << 20;

// Reads a text file line by line. A line longer than kMaxLineBytes, or a file
// longer than `maxBytes`, ends the reading as a failure as soon as the reader
// comes to it: a file that never ends (/dev/zero) ends the reading at once.
class QzLineReader {
 public:
  // `regularOnly`: the open never waits, and anything but a regular file (a
  // FIFO, a device) counts as a file that does not open (errno EINVAL:
  // qzsml::platform::OpenRegularFile).
  QzLineReader(const std::string& path, bool regularOnly, size_t maxBytes = kMaxLineFileBytes);
  ~QzLineReader();
  QzLineReader(const QzLineReader&) = delete;
  QzLineReader& operator=(const QzLineReader&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The next line without its '\n' (a last line without one counts too).
  // False at the end of the file, and when the reading failed.
  bool Next(std::string& line);
  // A line or the file was beyond the bounds, or a read failed.
  bool Failed() const { return failed_; }
  // Why the file did not open or the reading failed: the errno of the open
  // or read, EFBIG for a line or file beyond the bounds; 0 otherwise.
  int Error() const { return error_; }
  // Error() as a message: "not a regular file" for anything but a regular
  // file, the refusal of a link on the way (see OpenRegularFile), else the
  // system's text.
  std::string ErrorText() const;

 private:
  int fd_ = -1;
  size_t maxBytes_;
  size_t total_ = 0;
  std::string buffer_;
  size_t start_ = 0;  // first byte of buffer_ not yet handed out
  bool atEnd_ = false;
  bool failed_ = false;
  int error_ = 0;
  std::string openErrorText_;  // why the open failed, as it was known then
};

#endif
