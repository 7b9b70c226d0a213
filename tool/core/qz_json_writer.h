// The one pretty-printed form of every JSON document the tool writes:
// 4 blanks per level, one member or element per line, ": " between a key
// and its value, integers in plain decimal, no line end after the closing
// brace. Also the writer of the files that hold such documents.
#ifndef QZTOOL_CORE_QZ_JSON_WRITER_H
#define QZTOOL_CORE_QZ_JSON_WRITER_H

#include <rapidjson/document.h>

#include <string>

#include "core/qz_file_io.h"

// The document (or any value) as pretty-printed text.
std::string FormatJsonPretty(const rapidjson::Value& value);

// Writes `text` to `path`, created with mode 0644 or truncated, opened as
// OpenOutputFile opens the tool's files (a link, a FIFO or anything but a
// regular file at `path` makes the open fail at once). A file that could not
// be written completely is removed again. True when the whole text was
// written; false with errno set.
bool WriteJsonTextFile(const std::string& path, const std::string& text);
// The same for the file `name` below a held folder.
bool WriteJsonTextFileAt(const QzFolder& folder, const std::string& name, const std::string& text);

#endif
