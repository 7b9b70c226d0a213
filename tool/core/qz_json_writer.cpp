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

bool WriteJsonTextFile(const std::string& path, const std::string& text) {
  const int fd = OpenOutputFile(path, O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  bool ok = WriteWhole(fd, text.data(), text.size());
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(path.c_str());
  return ok;
}
