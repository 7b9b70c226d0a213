// Members of the qzsml flat API (included by qzsml.h).
#ifndef QZSML_API_H
#define QZSML_API_H

#endif
