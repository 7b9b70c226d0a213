// Files the tool writes itself: they never follow a symbolic link standing
// in their place.
#ifndef QZTOOL_CORE_QZ_FILE_IO_H
#define QZTOOL_CORE_QZ_FILE_IO_H

#include <cstddef>
#include <string>

// Opens a file the tool writes: made when missing (mode 0644 before the
// umask), never through a symbolic link in its place (that fails with
// ELOOP), and not handed on to started programs. `flags`: the access mode and
// any of O_TRUNC, O_APPEND, O_SYNC. The descriptor, or -1 with errno set.
int OpenOutputFile(const std::string& path, int flags);
// Writes all `size` bytes, going on after short writes and interruptions;
// false with errno set when a write fails.
bool WriteWhole(int fd, const char* data, size_t size);

#endif
