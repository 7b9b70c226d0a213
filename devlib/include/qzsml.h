// qzsml: the device-management library's flat API for outside callers.
#ifndef QZSML_H
#define QZSML_H

#include "qzsml_return.h"

#endif
