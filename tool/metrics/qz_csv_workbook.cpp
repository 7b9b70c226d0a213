#include "metrics/qz_csv_workbook.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "metrics/qz_utf8.h"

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

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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
    std::string pattern = DescriptorPath(target_.fd) + "/." + name + ".XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) throw failed();
    name_ = pattern.substr(pattern.rfind('/') + 1);
    // What stands under the made name now must be a folder of this user, not
    // a link: another user may have put their own in its place.
    own_.fd = ::openat(target_.fd, name_.c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (own_.fd < 0) throw failed();
    struct stat st;
    if (::fstat(own_.fd, &st) != 0) throw failed();
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      errno = EPERM;
      throw failed();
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

  // The private folder, or `entry` in it, for a library that takes paths.
  std::string ProcPath(const std::string& entry = "") const {
    return DescriptorPath(own_.fd) + (entry.empty() ? "" : "/" + entry);
  }
  // Renames `entry` over the same name in the target folder; false with
  // errno set when that fails.
  bool MoveToTarget(const std::string& entry) const {
    return ::renameat(own_.fd, entry.c_str(), target_.fd, entry.c_str()) == 0;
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
// messages name the file `shownCsv`.
void WriteSheet(lxw_worksheet* sheet, const std::string& sheetName, const std::string& csvPath,
                const std::string& shownCsv, const QzWorkbookOptions& options,
                const std::string& workbookName) {
  std::unique_ptr<FILE, FileCloser> file(OpenCsvFile(csvPath));
  if (!file) return;  // a missing file gives an empty worksheet
  LineBuffer line;
  std::vector<std::pair<const char*, size_t>> fields;
  bool columnsCut = false;
  bool textCut = false;
  uint32_t row = 0;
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
      }
      const lxw_error error =
          worksheet_write_string(sheet, row, static_cast<lxw_col_t>(column), cell, nullptr);
      if (error != LXW_NO_ERROR) {
        throw std::runtime_error("write worksheet " + sheetName +
                                 " failed: " + lxw_strerror(error));
      }
    }
    ++row;
  }
  if (std::ferror(file.get())) {
    std::cerr << workbookName << ": reading " << shownCsv << " failed, later rows are left out"
              << std::endl;
  }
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
  lxw_workbook_options workbookOptions;
  std::memset(&workbookOptions, 0, sizeof workbookOptions);
  workbookOptions.constant_memory = options.sharedStrings ? 0 : 1;
  workbookOptions.tmpdir = &tmpdir[0];
  workbookOptions.use_zip64 = 1;
  std::unique_ptr<lxw_workbook, WorkbookDeleter> workbook(
      workbook_new_opt(temporary.c_str(), &workbookOptions));
  if (!workbook) throw std::runtime_error(name + ": cannot create the workbook");
  for (const std::string& path : paths) {
    const std::string sheetName = WorksheetNameOf(path);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), sheetName.c_str());
    if (sheet == nullptr) {
      throw std::runtime_error(name + ": worksheet name \"" + sheetName +
                               "\" is invalid or already in use");
    }
    const std::string csvPath = !path.empty() && path[0] == '/' ? path : folder + "/" + path;
    WriteSheet(sheet, sheetName, csvPath, ShownPath(csvPath, options.shownFolders), options, name);
  }
  CloseRowFiles(workbook.get(), false);
  // workbook_close frees the workbook whatever it returns.
  const lxw_error error = workbook_close(workbook.release());
  if (error != LXW_NO_ERROR) {
    throw std::runtime_error("save " + name + " failed: " + lxw_strerror(error));
  }
  if (!privateFolder.MoveToTarget(name)) {
    throw std::runtime_error(SystemError("save " + ShownPath(target, options.shownFolders) + " failed"));
  }
}
