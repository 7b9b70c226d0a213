// Outside programs started by the library (lspci): an argument list, never a
// shell, so nothing in a bus id or a reply can change what runs.
#ifndef QZSML_CORE_QZ_PROGRAM_H
#define QZSML_CORE_QZ_PROGRAM_H

#include <cstddef>
#include <string>
#include <vector>

namespace qzsml {

// Runs argv[0] (searched on PATH when it holds no '/') with argv as its
// arguments, standard input and error on /dev/null, and collects at most
// `maxOutput` bytes of its standard output into *out (the rest is read and
// dropped). The exit status, 128 + signal when it was killed, -1 when it
// cannot be started or waited for.
int RunProgramCapture(const std::vector<std::string>& argv, std::string* out, size_t maxOutput = 1 << 20);

}  // namespace qzsml

#endif
