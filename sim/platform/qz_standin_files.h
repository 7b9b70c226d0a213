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
#include <stdio.h>
#include <string.h>

/* The file `name` in the folder of the library that holds `symbol`; 0 when
 * the library's path is unknown or too long. */
static int QzStandinFile(const void* symbol, const char* name, char* out, size_t size) {
  Dl_info info;
  if (dladdr(symbol, &info) == 0 || info.dli_fname == NULL) return 0;
  const char* slash = strrchr(info.dli_fname, '/');
  const size_t dirLength = slash != NULL ? (size_t)(slash - info.dli_fname + 1) : 0;
  const int n = snprintf(out, size, "%.*s%s", (int)dirLength, info.dli_fname, name);
  return n > 0 && (size_t)n < size;
}

/* Appends one line to the calls file beside the library. */
static void QzStandinLogCall(const void* symbol, const char* callsFile, const char* line) {
  char path[4096];
  if (!QzStandinFile(symbol, callsFile, path, sizeof path)) return;
  FILE* f = fopen(path, "a");
  if (f == NULL) return;
  fprintf(f, "%s\n", line);
  fclose(f);
}

/* The first line of the answer file beside the library, without its line
 * end; 0 when there is none. */
static int QzStandinAnswer(const void* symbol, const char* answerFile, char* line, size_t size) {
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
