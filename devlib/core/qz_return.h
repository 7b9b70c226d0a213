// Result-code message table.
#ifndef QZSML_CORE_QZ_RETURN_H
#define QZSML_CORE_QZ_RETURN_H

#include <string>
#include <unordered_map>

#include "qzsml_return.h"

namespace qzsml {

struct QzReturnMessage {
  int code;
  const char* text;
};

// The 27 {code, text} pairs in code order.
extern const QzReturnMessage kReturnMessageList[27];
// Code to text, built from kReturnMessageList before main.
extern const std::unordered_map<int, const char*> kReturnMessages;

}  // namespace qzsml

#endif
