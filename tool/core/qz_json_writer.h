// The one pretty-printed form of every JSON document the tool writes:
// 4 blanks per level, one member or element per line, ": " between a key
// and its value, integers in plain decimal, no line end after the closing
// brace. Also the writer of the files that hold such documents.
#ifndef QZTOOL_CORE_QZ_JSON_WRITER_H
#define QZTOOL_CORE_QZ_JSON_WRITER_H

#include <rapidjson/document.h>

#include <string>

// The document (or any value) as pretty-printed text.
std::string FormatJsonPretty(const rapidjson::Value& value);

// Writes `text` to `path`, created with mode 0644 or truncated. A symbolic
// link at `path` is not followed (the open fails). A file that could not be
// written completely is removed again. True when the whole text was written.
bool WriteJsonTextFile(const std::string& path, const std::string& text);

#endif
