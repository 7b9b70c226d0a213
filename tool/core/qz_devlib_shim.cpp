/*
 * Answers the device library's start-up and device queries with no devices: start-up reports no
 * device, both counts are zero, and both lookups reject a null output pointer.
 */
#include "core/qz_devlib_shim.h"

extern "C" {
QzSmlReturn qzSmlExInit(void) { return QZ_SML_ERROR_NO_DEVICE; }
unsigned qzSmlExGetDeviceCount(void) { return 0; }
unsigned qzSmlExGetGvmDeviceCount(void) { return 0; }
QzSmlReturn qzSmlExGetDeviceInfo(int, QzSmlDeviceInfo* info) {
  return info == nullptr ? QZ_SML_ERROR_INVALID_ARGUMENT : QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
}
QzSmlReturn qzSmlExGetDieCount(int, unsigned* count) {
  return count == nullptr ? QZ_SML_ERROR_INVALID_ARGUMENT : QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
}
}
