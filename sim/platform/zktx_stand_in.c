/*
 * Stand-in of the platform tools library libzkToolsExt_lite.so for the
 * simulated platform (tests and the demo only). A copy at a machine's
 * /opt/zuna/lib/ answers from that machine: ROOT below is the folder that
 * holds "opt/zuna/lib/" (for a copy elsewhere, the library's own folder); the
 * environment is not read.
 *
 * The platform tools service of a port is the folder ROOT/zktx/<port>/:
 * without it zktxRpcInit fails (returns 1). Its files are the replies:
 *   logdir       reply of zktxLogDirGetC
 *   loglevel     reply of zktxLogLevelGetC
 *   loglevelset  reply of zktxLogLevelSet
 *   countdata    reply of zktxProfilerCountDataGet
 * A missing reply file gives a null reply; one line end at the end of a file
 * is not part of the reply. Replies are allocated with malloc. The connection
 * is per thread. Every call is appended to ROOT/sim-zktx.log, one line
 * of tab-separated words: the function's name and its arguments.
 */
#include "qz_standin_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static __thread int connectedPort = -1;

/* ROOT without its trailing '/'. */
static const char* Root(void) {
  static __thread char root[4096];
  char path[4096];
  if (!QzStandinFile((const void*)&Root, "", path, sizeof path)) return "";
  const char* tail = "/opt/zuna/lib/";
  const size_t length = strlen(path), tailLength = strlen(tail);
  size_t keep = length > 0 ? length - 1 : 0; /* the library's folder, without its '/' */
  if (length >= tailLength && strcmp(path + length - tailLength, tail) == 0) keep = length - tailLength;
  snprintf(root, sizeof root, "%.*s", (int)keep, path);
  return root;
}

static void Log(const char* line) {
  char path[4096];
  snprintf(path, sizeof path, "%s/sim-zktx.log", Root());
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  size_t length = strlen(line);
  ssize_t written = write(fd, line, length);
  (void)written;
  close(fd);
}

static void ServicePath(int port, const char* name, char* path, size_t size) {
  snprintf(path, size, "%s/zktx/%d%s%s", Root(), port, name[0] != '\0' ? "/" : "", name);
}

static char* Reply(const char* name) {
  if (connectedPort < 0) return NULL;
  char path[4096];
  ServicePath(connectedPort, name, path, sizeof path);
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  size_t capacity = 256, length = 0;
  char* text = malloc(capacity);
  for (;;) {
    if (text == NULL) break;
    size_t got = fread(text + length, 1, capacity - length - 1, file);
    length += got;
    if (got == 0) break;
    if (capacity - length - 1 == 0) {
      capacity *= 2;
      char* bigger = realloc(text, capacity);
      if (bigger == NULL) {
        free(text);
        text = NULL;
        break;
      }
      text = bigger;
    }
  }
  fclose(file);
  if (text == NULL) return NULL;
  if (length > 0 && text[length - 1] == '\n') --length;
  text[length] = '\0';
  return text;
}

int zktxRpcInit(const char* host, int port, int retries, int timeout) {
  char path[4096];
  ServicePath(port, "", path, sizeof path);
  struct stat st;
  int result = stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : 1;
  if (result == 0) connectedPort = port;
  char line[4096];
  snprintf(line, sizeof line, "zktxRpcInit\t%s\t%d\t%d\t%d\t%d\n", host != NULL ? host : "(null)",
           port, retries, timeout, result);
  Log(line);
  return result;
}

void zktxRpcFree(void) {
  char line[64];
  snprintf(line, sizeof line, "zktxRpcFree\t%d\n", connectedPort);
  Log(line);
  connectedPort = -1;
}

char* zktxLogDirGetC(void) {
  Log("zktxLogDirGetC\n");
  return Reply("logdir");
}

char* zktxLogLevelGetC(void) {
  Log("zktxLogLevelGetC\n");
  return Reply("loglevel");
}

char* zktxLogLevelSet(const char* module, const char* level) {
  char line[4096];
  snprintf(line, sizeof line, "zktxLogLevelSet\t%s\t%s\n", module != NULL ? module : "(null)",
           level != NULL ? level : "(null)");
  Log(line);
  return Reply("loglevelset");
}

int zktxProfilerParamsSet(const char* request) {
  size_t length = request != NULL ? strlen(request) : 0;
  char* line = malloc(length + 32);
  if (line == NULL) return 1;
  snprintf(line, length + 32, "zktxProfilerParamsSet\t%s\n", request != NULL ? request : "(null)");
  Log(line);
  free(line);
  return 0;
}

char* zktxProfilerCountDataGet(const char* request) {
  size_t length = request != NULL ? strlen(request) : 0;
  char* line = malloc(length + 32);
  if (line != NULL) {
    snprintf(line, length + 32, "zktxProfilerCountDataGet\t%s\n", request != NULL ? request : "(null)");
    Log(line);
    free(line);
  }
  return Reply("countdata");
}
