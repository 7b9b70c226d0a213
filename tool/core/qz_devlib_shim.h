// Temporary stand-in for the device library's start-up and device members
// until the library provides them; removed then.
#ifndef QZTOOL_CORE_QZ_DEVLIB_SHIM_H
#define QZTOOL_CORE_QZ_DEVLIB_SHIM_H

#include "qzsml.h"

#ifdef __cplusplus
extern "C" {
#endif
QzSmlReturn qzSmlExInit(void);
unsigned qzSmlExGetDeviceCount(void);
unsigned qzSmlExGetGvmDeviceCount(void);
QzSmlReturn qzSmlExGetDeviceInfo(int device, QzSmlDeviceInfo* info);
QzSmlReturn qzSmlExGetDieCount(int device, unsigned* count);
#ifdef __cplusplus
}
#endif

#endif
