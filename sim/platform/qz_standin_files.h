/* Shared by the platform library stand-ins: every stand-in keeps its files
 * beside itself, found through the path it was loaded from (dladdr), so a
 * copy in a simulated machine answers from that machine's files. No stand-in
 * reads the environment. */
#ifndef QZ_SIM_PLATFORM_QZ_STANDIN_FILES_H
#define QZ_SIM_PLATFORM_QZ_STANDIN_FILES_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* The file `name` in the folder of the library that holds `symbol`; 0 when
 * the library's path is unknown or too long. */
static inline int QzStandinFile(const void* symbol, const char* name, char* out, size_t size) {
  Dl_info info;
  if (dladdr(symbol, &info) == 0 || info.dli_fname == NULL) return 0;
  const char* slash = strrchr(info.dli_fname, '/');
  const size_t dirLength = slash != NULL ? (size_t)(slash - info.dli_fname + 1) : 0;
  const int n = snprintf(out, size, "%.*s%s", (int)dirLength, info.dli_fname, name);
  return n > 0 && (size_t)n < size;
}

/* Appends one line to the calls file beside the library, in one write on a
 * descriptor opened for appending, so lines of several threads never mix. */
static inline void QzStandinLogCall(const void* symbol, const char* callsFile, const char* line) {
  char path[4096];
  char text[4096];
  if (!QzStandinFile(symbol, callsFile, path, sizeof path)) return;
  const int n = snprintf(text, sizeof text, "%s\n", line);
  if (n <= 0 || (size_t)n >= sizeof text) return;
  /* A link in the file's place is not followed, a FIFO not waited for. */
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const ssize_t written = write(fd, text, (size_t)n);
  (void)written;
  close(fd);
}

/* The first line of the answer file beside the library, without its line
 * end; 0 when there is none. */
static inline int QzStandinAnswer(const void* symbol, const char* answerFile, char* line, size_t size) {
  char path[4096];
  if (!QzStandinFile(symbol, answerFile, path, sizeof path)) return 0;
  FILE* f = fopen(path, "r");
  if (f == NULL) return 0;
  const int ok = fgets(line, (int)size, f) != NULL;
  fclose(f);
  if (ok) line[strcspn(line, "\r\n")] = '\0';
  return ok;
}

#endif
