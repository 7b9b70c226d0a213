/*
 * Holds the texts of the result codes: a fixed 27-row array in code order is copied into a hash
 * map during static initialisation, and the C entry point looks a code up there.
 */
#include "core/qz_return.h"

namespace qzsml {

// Codes must stay unique, and the row count must match the size 27 that the header also declares,
// so adding a code changes both places.
const QzReturnMessage kReturnMessageList[27] = {
    {0, "Done"},
    {1, "Any unexpected failure"},
    {2, "No available devices were discovered"},
    {3, "Operation not support in target device"},
    {4, "Sysfs error"},
    {5, "Sysfs write error"},
    {6, "Target device is not available"},
    {7, "Invalid die id"},
    {8, "Permission denied"},
    {9, "Invalid input value"},
    {10, "An input argument is not large enough"},
    {11, "Reserved3"},
    {12, "Ioctl failed"},
    {13, "Mmap failure, please get detailed error from errno"},
    {14, "Unmmap failure, please get detailed error from errno"},
    {15, "Invalid input for mmap"},
    {16, "Reserved1"},
    {17, "Reserved2"},
    {18, "Target Vf not found"},
    {19, "Specified frequency is not valid"},
    {20, "FLR is processing"},
    {21, "Open device file failed"},
    {22, "Close device file failed"},
    {23, "Device is busy"},
    {24, "Mmio address space is not enough for vf-vbios"},
    {25, "Get pci bridge failed"},
    {26, "Load dynamic library failed"},
};

namespace {
std::unordered_map<int, const char*> BuildReturnMessages() {
  std::unordered_map<int, const char*> table;
  for (const auto& entry : kReturnMessageList) table.emplace(entry.code, entry.text);
  return table;
}
}  // namespace

const std::unordered_map<int, const char*> kReturnMessages = BuildReturnMessages();

}  // namespace qzsml

// A code without a row, such as -1 or 27, gives "Unknown error"; every result is a string literal
// with static lifetime, so a caller may keep the pointer and never frees it.
extern "C" const char* qzSmlExGetErrorString(QzSmlReturn code) {
  auto it = qzsml::kReturnMessages.find(static_cast<int>(code));
  return it == qzsml::kReturnMessages.end() ? "Unknown error" : it->second;
}
