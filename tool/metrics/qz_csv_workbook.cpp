#include "metrics/qz_csv_workbook.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "metrics/qz_utf8.h"
#include "metrics/qz_workbook_reader.h"

namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// ---- cell text ---------------------------------------------------------------

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when CellText would give the text back unchanged: ASCII without NUL
// and '_', not longer than the limit.
bool IsPlainText(const char* text, size_t length, size_t maxChars) {
  if (length > maxChars) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0 || c == '_' || c >= 0x80) return false;
  }
  return true;
}

// ---- CSV lines ---------------------------------------------------------------

// Calls `field`(start, length) for every field of the line, by the rule of
// SplitCsvLine.
template <class Field>
void ForEachCsvField(const char* line, size_t length, Field field) {
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || line[i] == ',') {
      if (i == length && i == start) break;  // no empty last field
      field(line + start, i - start);
      start = i + 1;
    }
  }
}

// ---- workbook ----------------------------------------------------------------

// `path` as messages name it: the shown name of the first folder of
// `shownFolders` that the path begins with, followed by the rest.
std::string ShownPath(const std::string& path, const std::vector<QzShownFolder>& shownFolders) {
  for (const QzShownFolder& folder : shownFolders) {
    const std::string& start = folder.path;
    if (start.empty() || path.compare(0, start.size(), start) != 0) continue;
    if (path.size() > start.size() && path[start.size()] != '/') continue;
    std::string rest = path.substr(start.size());
    if (!folder.shown.empty() && folder.shown.back() == '/' && !rest.empty()) rest.erase(0, 1);
    return folder.shown + rest;
  }
  return path;
}

// A character that can continue a file name (a path in a message ends before
// any other).
bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '-';
}

// `text` with every path in it that begins with the path of a folder of
// `shownFolders` (followed by '/' or by a character that cannot continue a
// name) named as ShownPath names it.
std::string ShownText(const std::string& text, const std::vector<QzShownFolder>& shownFolders) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const QzShownFolder* found = nullptr;
    for (const QzShownFolder& folder : shownFolders) {
      const std::string& start = folder.path;
      if (start.empty() || text.compare(i, start.size(), start) != 0) continue;
      const size_t end = i + start.size();
      if (end < text.size() && IsNameChar(text[end])) continue;
      found = &folder;
      break;
    }
    if (found == nullptr) {
      out += text[i++];
      continue;
    }
    out += found->shown;
    i += found->path.size();
    if (!found->shown.empty() && found->shown.back() == '/' && i < text.size() && text[i] == '/') ++i;
  }
  return out;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The writer library prints its own lines with fprintf(stderr, ...), naming
// the files by the /proc/self/fd paths it was given. While an object of this
// class lives, the C stderr stream of the process is a memory stream; then
// what was caught is printed to std::cerr with those paths named as shown.
// std::cerr keeps the stream it was made with, so the tool's own lines, of
// any thread, go out at once and in order; a line another thread prints with
// fprintf(stderr, ...) meanwhile comes out when the object ends. One at a
// time in the process. The run's end by a signal waits for the build that
// holds it (its lock on the workbook or on the joining of the environment
// files), so nothing caught is left unprinted.
class LibraryLines {
 public:
  explicit LibraryLines(const std::vector<QzShownFolder>& shownFolders)
      : lock_(Mutex()), shownFolders_(shownFolders) {
    stream_ = ::open_memstream(&data_, &size_);
    if (stream_ == nullptr) return;  // the library prints where it always does
    saved_ = stderr;
    stderr = stream_;
  }
  ~LibraryLines() {
    if (stream_ == nullptr) return;
    stderr = saved_;
    std::fclose(stream_);
    if (size_ > 0) {
      std::string text = ShownText(std::string(data_, size_), shownFolders_);
      if (text.back() != '\n') text += '\n';
      std::cerr << text << std::flush;
    }
    std::free(data_);
  }
  LibraryLines(const LibraryLines&) = delete;
  LibraryLines& operator=(const LibraryLines&) = delete;

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  std::lock_guard<std::mutex> lock_;
  const std::vector<QzShownFolder>& shownFolders_;
  FILE* stream_ = nullptr;
  FILE* saved_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0;
};

// An open descriptor, closed with the object.
struct Descriptor {
  Descriptor() = default;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd = -1;
};

// Names tried for the private folder while another user replaces each one
// the moment it is made.
constexpr int kPrivateFolderTries = 100;

// The target folder, opened once, and a private folder made inside it for
// the new workbook and the writer's temporary files, held from the moment it
// is made. Everything in the private folder (the writer's files, through its
// /proc/self/fd path; their removal; the rename of the workbook into the
// target folder) goes through the two descriptors: a folder or link another
// user puts in place of either name changes nothing of the build. The private
// folder is removed with whatever it still holds while its name is its own.
class PrivateFolder {
 public:
  // `shown`: the target folder as messages name it.
  PrivateFolder(const std::string& folder, const std::string& name, const std::string& shown) {
    auto failed = [&shown] {
      return std::runtime_error(SystemError("cannot make a temporary folder in " + shown));
    };
    target_.fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (target_.fd < 0) throw failed();
    for (int tries = 1;; ++tries) {
      std::string pattern = DescriptorPath(target_.fd) + "/." + name + ".XXXXXX";
      if (::mkdtemp(&pattern[0]) == nullptr) throw failed();
      name_ = pattern.substr(pattern.rfind('/') + 1);
      // What stands under the made name now must be a folder of this user,
      // not a link: another user may have renamed it away and put their own
      // in its place. Such a name is passed over for a new one; neither what
      // stands there nor the folder moved away is the build's.
      own_.fd = ::openat(target_.fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat st;
      if (own_.fd >= 0 && ::fstat(own_.fd, &st) != 0) throw failed();
      if (own_.fd >= 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return;
      const int error = own_.fd >= 0 ? EPERM : errno;
      if (own_.fd >= 0) ::close(own_.fd);
      own_.fd = -1;
      const bool replaced = error == EPERM || error == ENOTDIR || error == ELOOP || error == ENOENT;
      if (!replaced || tries == kPrivateFolderTries) {
        errno = error;
        throw failed();
      }
    }
  }
  ~PrivateFolder() {
    const int listFd = ::openat(own_.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd)) {
      while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
          ::unlinkat(own_.fd, entry->d_name, 0);
        }
      }
      ::closedir(dir);
    } else if (listFd >= 0) {
      ::close(listFd);
    }
    // The folder itself only while its name still leads to it: renamed away,
    // it stays (empty) where it was moved.
    struct stat held;
    struct stat named;
    if (::fstat(own_.fd, &held) == 0 &&
        ::fstatat(target_.fd, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      ::unlinkat(target_.fd, name_.c_str(), AT_REMOVEDIR);
    }
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // The private folder's name in the target folder.
  const std::string& name() const { return name_; }
  // The private folder, or `entry` in it, for a library that takes paths.
  std::string ProcPath(const std::string& entry = "") const {
    return DescriptorPath(own_.fd) + (entry.empty() ? "" : "/" + entry);
  }
  // Renames `entry` over the same name in the target folder; false with
  // errno set when that fails.
  bool MoveToTarget(const std::string& entry) const {
    return ::renameat(own_.fd, entry.c_str(), target_.fd, entry.c_str()) == 0;
  }
  // Opens `entry` of the private folder for reading; -1 with errno set.
  int OpenForReading(const std::string& entry) const {
    return ::openat(own_.fd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }

 private:
  Descriptor target_;
  Descriptor own_;
  std::string name_;
};

// In streaming mode the writer gives every worksheet a temporary file for its
// rows and closes it only when it copies the rows into the saved workbook:
// the file of a worksheet without any cell (an empty or missing CSV file),
// and every such file of a workbook that is never saved, would stay open for
// the rest of the process. Closes those of worksheets without any cell, or
// with `all` every one still open.
void CloseRowFiles(lxw_workbook* workbook, bool all) {
  lxw_worksheet* sheet = nullptr;
  LXW_FOREACH_WORKSHEET(sheet, workbook) {
    if (sheet->optimize_tmpfile != nullptr && (all || sheet->dim_rowmin == LXW_ROW_MAX)) {
      std::fclose(sheet->optimize_tmpfile);
      sheet->optimize_tmpfile = nullptr;
    }
  }
}

// Frees a workbook that is not saved.
struct WorkbookDeleter {
  void operator()(lxw_workbook* workbook) const {
    CloseRowFiles(workbook, true);
    lxw_workbook_free(workbook);
  }
};

struct LineBuffer {
  ~LineBuffer() { std::free(data); }
  char* data = nullptr;
  size_t capacity = 0;
};

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Opens a CSV file for reading when it is a regular file. A FIFO, a device
// or a folder in its place is taken as missing: the open never waits for a
// writer and nothing is read from a source that never ends.
FILE* OpenCsvFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  FILE* file = ::fdopen(fd, "r");
  if (file == nullptr) ::close(fd);
  return file;
}

// Streams one CSV file into one worksheet, row by row. `csvPath` is opened;
// messages name the file `shownCsv`. Returns the number of cells written.
uint64_t WriteSheet(lxw_worksheet* sheet, const std::string& sheetName, const std::string& csvPath,
                    const std::string& shownCsv, const QzWorkbookOptions& options,
                    const std::string& workbookName) {
  std::unique_ptr<FILE, FileCloser> file(OpenCsvFile(csvPath));
  if (!file) return 0;  // a missing file gives an empty worksheet
  LineBuffer line;
  std::vector<std::pair<const char*, size_t>> fields;
  bool columnsCut = false;
  bool textCut = false;
  uint32_t row = 0;
  uint64_t cells = 0;
  for (;;) {
    ssize_t length = ::getline(&line.data, &line.capacity, file.get());
    if (length < 0) break;
    if (row >= options.maxRows) {
      std::cerr << workbookName << ": worksheet " << sheetName << " stops at row "
                << options.maxRows << ", later rows of " << shownCsv << " are left out" << std::endl;
      break;
    }
    if (length > 0 && line.data[length - 1] == '\n') --length;
    fields.clear();
    ForEachCsvField(line.data, static_cast<size_t>(length),
                    [&](const char* start, size_t size) { fields.emplace_back(start, size); });
    for (size_t column = 0; column < fields.size(); ++column) {
      if (column >= options.maxColumns) {
        if (!columnsCut) {
          std::cerr << workbookName << ": worksheet " << sheetName << " stops at column "
                    << options.maxColumns << ", later fields of " << shownCsv << " are left out"
                    << std::endl;
          columnsCut = true;
        }
        break;
      }
      const size_t size = fields[column].second;
      if (size == 0) continue;  // an empty field leaves its cell absent
      // The field ends at a ',', the line end or the buffer's NUL: end it in
      // place when it can go to the writer as it is.
      char* start = line.data + (fields[column].first - line.data);
      const char* cell = start;
      std::string text;
      if (IsPlainText(start, size, options.maxCellChars)) {
        start[size] = '\0';
      } else {
        bool cut = false;
        text = CellText(start, size, options.maxCellChars, &cut);
        cell = text.c_str();
        if (cut && !textCut) {
          std::cerr << workbookName << ": worksheet " << sheetName << " row " << (row + 1)
                    << " column " << (column + 1) << ": text cut to " << options.maxCellChars
                    << " characters" << std::endl;
          textCut = true;
        }
        // Nothing left of the text (a cut before its first character): the
        // writer would leave the cell out, so it is not counted either.
        if (text.empty()) continue;
      }
      const lxw_error error =
          worksheet_write_string(sheet, row, static_cast<lxw_col_t>(column), cell, nullptr);
      if (error != LXW_NO_ERROR) {
        throw std::runtime_error("write worksheet " + sheetName +
                                 " failed: " + lxw_strerror(error));
      }
      ++cells;
    }
    ++row;
  }
  if (std::ferror(file.get())) {
    std::cerr << workbookName << ": reading " << shownCsv << " failed, later rows are left out"
              << std::endl;
  }
  return cells;
}

// ---- the saved workbook, read back -----------------------------------------------

// Follows one XML part as it is inflated, a piece at a time: the name of its
// root element (the first start tag that is not a declaration, processing
// instruction or comment), its last bytes, and the number of cell elements
// ("<c ") it holds.
class XmlPartScan {
 public:
  void Add(const char* data, size_t size) {
    if (head_.size() < kHeadBytes) {
      head_.append(data, std::min(size, kHeadBytes - head_.size()));
    }
    CountCells(data, size);
    if (size >= kTailBytes) {
      tail_.assign(data + size - kTailBytes, kTailBytes);
    } else {
      tail_.append(data, size);
      if (tail_.size() > kTailBytes) tail_.erase(0, tail_.size() - kTailBytes);
    }
  }
  // True when the part ends with its root element's closing tag (and
  // nothing but white space after it).
  bool EndsWithRootClose() const {
    const std::string root = RootName();
    if (root.empty()) return false;
    size_t end = tail_.size();
    while (end > 0 && IsXmlSpace(tail_[end - 1])) --end;
    const std::string close = "</" + root + ">";
    return end >= close.size() && tail_.compare(end - close.size(), close.size(), close) == 0;
  }
  uint64_t cells() const { return cells_; }

 private:
  static constexpr size_t kHeadBytes = 4096;
  static constexpr size_t kTailBytes = 256;

  static bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  std::string RootName() const {
    for (size_t at = head_.find('<'); at != std::string::npos; at = head_.find('<', at + 1)) {
      if (at + 1 < head_.size() && (head_[at + 1] == '?' || head_[at + 1] == '!')) continue;
      const size_t end = head_.find_first_of(" \t\r\n/>", at + 1);
      if (end == std::string::npos) return "";
      return head_.substr(at + 1, end - at - 1);
    }
    return "";
  }
  // "<c " across the pieces: `match_` is how much of it the last piece ended with.
  void CountCells(const char* data, size_t size) {
    static const char kCell[] = "<c ";
    for (size_t i = 0; i < size;) {
      if (match_ == 0) {
        const void* next = std::memchr(data + i, '<', size - i);
        if (next == nullptr) return;
        i = static_cast<size_t>(static_cast<const char*>(next) - data) + 1;
        match_ = 1;
        continue;
      }
      if (data[i] == kCell[match_]) {
        if (++match_ == 3) {
          ++cells_;
          match_ = 0;
        }
        ++i;
      } else {
        match_ = 0;  // a '<' here is taken up by the search above
      }
    }
  }

  std::string head_;
  std::string tail_;
  uint64_t cells_ = 0;
  size_t match_ = 0;
};

bool EndsWith(const std::string& text, const char* end) {
  const size_t size = std::strlen(end);
  return text.size() >= size && text.compare(text.size() - size, size, end) == 0;
}

struct ZipCloser {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Why the saved workbook at `fd` (taken over) is not whole, or "" when it
// is. The writer does not see its own files fail (a full disk or a
// file-size limit cuts them short without an error): the archive's
// directory must be readable, every member must inflate to its end with its
// checksum right, every XML part must end with its root element's closing
// tag, and worksheet <n> (xl/worksheets/sheet<n>.xml) must hold as many
// cells as were written to the n-th worksheet. Streamed, a piece at a time:
// nothing of the workbook is kept.
std::string WorkbookFault(int fd, const std::vector<uint64_t>& sheetCells) {
  // Without libzip's consistency check: it refuses every ZIP64 archive the
  // writer makes (its local headers carry sizes the central directory does
  // not); reading every member to its end checks what matters here.
  std::string why;
  std::unique_ptr<zip_t, ZipCloser> zip(OpenArchiveDescriptor(fd, &why));
  if (!zip) return "the written file is not a whole archive: " + why;
  std::vector<bool> sheetSeen(sheetCells.size(), false);
  std::vector<char> buffer(65536);
  const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t index = 0; index < entries; ++index) {
    const char* entryName = zip_get_name(zip.get(), static_cast<zip_uint64_t>(index), 0);
    if (entryName == nullptr) return "the written archive cannot be read";
    const std::string part = entryName;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) return "part " + part + " of the written file cannot be read";
    const bool xml = EndsWith(part, ".xml") || EndsWith(part, ".rels");
    XmlPartScan scan;
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
      if (n < 0) return "part " + part + " of the written file is damaged";
      if (n == 0) break;
      if (xml) scan.Add(buffer.data(), static_cast<size_t>(n));
    }
    if (xml && !scan.EndsWithRootClose()) return "part " + part + " of the written file is cut short";
    static const char kSheetPrefix[] = "xl/worksheets/sheet";
    const size_t prefix = sizeof kSheetPrefix - 1;
    if (part.compare(0, prefix, kSheetPrefix) == 0 && EndsWith(part, ".xml")) {
      const std::string number = part.substr(prefix, part.size() - prefix - 4);
      char* end = nullptr;
      const unsigned long n = std::strtoul(number.c_str(), &end, 10);
      if (!number.empty() && *end == '\0' && n >= 1 && n <= sheetCells.size()) {
        if (scan.cells() != sheetCells[n - 1]) {
          return "part " + part + " of the written file holds " + std::to_string(scan.cells()) +
                 " of its " + std::to_string(sheetCells[n - 1]) + " cells";
        }
        sheetSeen[n - 1] = true;
      }
    }
  }
  for (size_t n = 0; n < sheetSeen.size(); ++n) {
    if (!sheetSeen[n]) {
      return "part xl/worksheets/sheet" + std::to_string(n + 1) + ".xml is missing from the written file";
    }
  }
  return "";
}

}  // namespace

void SplitCsvLine(const std::string& line, QzCsvRow& fields) {
  ForEachCsvField(line.data(), line.size(),
                  [&](const char* start, size_t size) { fields.emplace_back(start, size); });
}

void ReadCsvRows(const std::string& path, QzCsvRows& rows) {
  std::ifstream file(path);
  if (!file.is_open()) return;
  std::string line;
  while (std::getline(file, line)) {
    QzCsvRow row;
    SplitCsvLine(line, row);
    rows.push_back(std::move(row));
  }
}

std::string WorksheetNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base.substr(0, base.find(".csv"));
}

std::string CellText(const char* text, size_t length, size_t maxChars, bool* cut) {
  std::string out;
  out.reserve(length < maxChars ? length : maxChars);
  size_t chars = 0;
  *cut = false;
  // Appends one unit of `unitChars` characters, unless it would pass the limit.
  auto append = [&](const char* unit, size_t bytes, size_t unitChars) {
    if (chars + unitChars > maxChars) {
      *cut = true;
      return false;
    }
    out.append(unit, bytes);
    chars += unitChars;
    return true;
  };
  for (size_t i = 0; i < length;) {
    const char c = text[i];
    bool ok = true;
    if (c == '\0') {
      ok = append("_x0000_", 7, 7);  // the writer takes C strings
      ++i;
    } else if (c == '_' && i + 6 < length && text[i + 1] == 'x' && IsHex(text[i + 2]) &&
               IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5]) &&
               (text[i + 6] == '_' || static_cast<unsigned char>(text[i + 6]) < 0x20)) {
      // Also before a control character: it reaches the file as an escape
      // starting with '_', which would complete this one.
      ok = append("_x005F_", 7, 7);
      ++i;
    } else {
      bool allowed = true;
      const size_t n = Utf8CharLength(text, length, i, &allowed);
      if (n == 0 || !allowed) {
        ok = append(kUtf8Replacement, 3, 1);
        i += n == 0 ? 1 : n;
      } else {
        ok = append(text + i, n, 1);
        i += n;
      }
    }
    if (!ok) break;
  }
  return out;
}

void WriteCsvWorkbook(const std::string& folder, const std::string& name,
                      const std::vector<std::string>& paths, const QzWorkbookOptions& options) {
  if (paths.empty()) throw std::runtime_error(name + ": no worksheet to write");
  const std::string target = folder + "/" + name;
  PrivateFolder privateFolder(folder, name, ShownPath(folder, options.shownFolders));
  const std::string temporary = privateFolder.ProcPath(name);
  std::string tmpdir = privateFolder.ProcPath();
  // The library's own lines name the private folder where it stands.
  std::vector<QzShownFolder> shownFolders{
      {tmpdir, ShownPath(folder + "/" + privateFolder.name(), options.shownFolders)}};
  shownFolders.insert(shownFolders.end(), options.shownFolders.begin(), options.shownFolders.end());
  lxw_workbook_options workbookOptions;
  std::memset(&workbookOptions, 0, sizeof workbookOptions);
  workbookOptions.constant_memory = options.sharedStrings ? 0 : 1;
  workbookOptions.tmpdir = &tmpdir[0];
  workbookOptions.use_zip64 = 1;
  std::unique_ptr<lxw_workbook, WorkbookDeleter> workbook;
  {
    LibraryLines lines(shownFolders);
    workbook.reset(workbook_new_opt(temporary.c_str(), &workbookOptions));
  }
  if (!workbook) throw std::runtime_error(name + ": cannot create the workbook");
  std::vector<uint64_t> sheetCells;
  for (const std::string& path : paths) {
    const std::string sheetName = WorksheetNameOf(path);
    const std::string csvPath = !path.empty() && path[0] == '/' ? path : folder + "/" + path;
    LibraryLines lines(shownFolders);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), sheetName.c_str());
    if (sheet == nullptr) {
      throw std::runtime_error(name + ": worksheet name \"" + sheetName +
                               "\" is invalid or already in use");
    }
    sheetCells.push_back(
        WriteSheet(sheet, sheetName, csvPath, ShownPath(csvPath, options.shownFolders), options, name));
  }
  CloseRowFiles(workbook.get(), false);
  lxw_error error;
  {
    LibraryLines lines(shownFolders);
    // workbook_close frees the workbook whatever it returns.
    error = workbook_close(workbook.release());
  }
  if (error != LXW_NO_ERROR) {
    throw std::runtime_error("save " + name + " failed: " + lxw_strerror(error));
  }
  // Only a whole workbook takes the place of the previous one.
  const int saved = privateFolder.OpenForReading(name);
  if (saved < 0) throw std::runtime_error(SystemError("save " + name + " failed"));
  const std::string fault = WorkbookFault(saved, sheetCells);
  if (!fault.empty()) throw std::runtime_error("save " + name + " failed: " + fault);
  if (!privateFolder.MoveToTarget(name)) {
    throw std::runtime_error(SystemError("save " + ShownPath(target, options.shownFolders) + " failed"));
  }
}
