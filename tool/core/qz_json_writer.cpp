#include "core/qz_json_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "core/qz_file_io.h"

std::string FormatJsonPretty(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 4);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

// Writes the whole text to a file just opened (fd < 0: the open failed) and
// closes it; `remove` takes away a file that was not written whole.
template <typename Remove>
bool WriteOpenedJson(int fd, const std::string& text, Remove remove) {
  if (fd < 0) return false;
  bool ok = WriteWhole(fd, text.data(), text.size());
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    remove();
    errno = error;
  }
  return ok;
}

}  // namespace

bool WriteJsonTextFile(const std::string& path, const std::string& text) {
  return WriteOpenedJson(OpenOutputFile(path, O_WRONLY | O_TRUNC), text,
                         [&path] { ::unlink(path.c_str()); });
}

bool WriteJsonTextFileAt(const QzFolder& folder, const std::string& name, const std::string& text) {
  return WriteOpenedJson(OpenOutputFileAt(folder, name, O_WRONLY | O_TRUNC), text,
                         [&folder, &name] { ::unlinkat(folder.fd(), name.c_str(), 0); });
}
