// Compiled as C11: the public headers serve C callers as they serve C++.
#include "devlib/core/qz_c_header_types.h"

#define QZ_C_LAYOUT(type) {#type, sizeof(type), _Alignof(type)},
const QzTypeLayout kQzCTypeLayouts[] = {QZ_PUBLIC_TYPES(QZ_C_LAYOUT)};
#undef QZ_C_LAYOUT
const size_t kQzCTypeLayoutCount = sizeof kQzCTypeLayouts / sizeof kQzCTypeLayouts[0];

const char* QzCInsufficientSizeMessage(void) { return qzSmlExGetErrorString(QZ_SML_ERROR_INSUFFICIENT_SIZE); }
