// Result codes of the qzsml flat API.
#ifndef QZSML_RETURN_H
#define QZSML_RETURN_H

// An int-sized enumeration in both languages: C++ names the type, C takes
// one that holds every value (4 bytes on every ABI the library runs on).
#ifdef __cplusplus
typedef enum QzSmlReturn : int {
#else
typedef enum QzSmlReturn {
#endif
  QZ_SML_SUCCESS = 0,
  QZ_SML_ERROR_UNEXPECTED = 1,
  QZ_SML_ERROR_NO_DEVICE = 2,
  QZ_SML_ERROR_NOT_SUPPORTED = 3,
  QZ_SML_ERROR_SYSFS = 4,
  QZ_SML_ERROR_SYSFS_WRITE = 5,
  QZ_SML_ERROR_DEVICE_NOT_AVAILABLE = 6,
  QZ_SML_ERROR_INVALID_DIE = 7,
  QZ_SML_ERROR_PERMISSION_DENIED = 8,
  QZ_SML_ERROR_INVALID_ARGUMENT = 9,
  QZ_SML_ERROR_INSUFFICIENT_SIZE = 10,
  QZ_SML_ERROR_RESERVED3 = 11,
  QZ_SML_ERROR_IOCTL = 12,
  QZ_SML_ERROR_MMAP = 13,
  QZ_SML_ERROR_MUNMAP = 14,
  QZ_SML_ERROR_INVALID_MMAP_ARGUMENT = 15,
  QZ_SML_ERROR_RESERVED1 = 16,
  QZ_SML_ERROR_RESERVED2 = 17,
  QZ_SML_ERROR_VF_NOT_FOUND = 18,
  QZ_SML_ERROR_INVALID_FREQUENCY = 19,
  QZ_SML_ERROR_FLR_IN_PROGRESS = 20,
  QZ_SML_ERROR_OPEN_DEVICE_FILE = 21,
  QZ_SML_ERROR_CLOSE_DEVICE_FILE = 22,
  QZ_SML_ERROR_DEVICE_BUSY = 23,
  QZ_SML_ERROR_MMIO_SPACE_INSUFFICIENT = 24,
  QZ_SML_ERROR_PCI_BRIDGE = 25,
  QZ_SML_ERROR_LOAD_LIBRARY = 26
} QzSmlReturn;

#ifdef __cplusplus
extern "C" {
#endif
// Message of a result code; "Unknown error" for a value outside the table.
// The text is static and never freed by the caller.
const char* qzSmlExGetErrorString(QzSmlReturn code);
#ifdef __cplusplus
}
#endif

#endif
