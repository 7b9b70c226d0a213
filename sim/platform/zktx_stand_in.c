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
 * is not part of the reply. Replies are allocated with malloc. The
 * connection belongs to the process: zktxRpcFree (no handle) ends it for
 * every thread. Every call is appended to ROOT/sim-zktx.log, one line of
 * tab-separated words: the function's name and its arguments (in request
 * texts a line end is written "\n", a tab "\t", a backslash "\\").
 *
 * Count data. zktxProfilerCountDataGet numbers the reads of each calling
 * thread 1, 2, 3, ... Its reply to read n is, in this order:
 *   - the line "<n> null" of countscript: a null reply;
 *   - the line "<n> reply <text>" of countscript: <text>;
 *   - the file countdata: its text;
 *   - with the file countsteps (lines "<block> <counter id> <step>"): every
 *     listed counter holds n * step in each of its values, two instance
 *     groups "dpcId0" and "dpcId1" of two values each, e.g.
 *     [{"CE":{"1":{"dpcId0":[400,400],"dpcId1":[400,400]}}}] for "CE 1 200"
 *     at read 2;
 *   - else a null reply.
 * So between two reads every counter grows by a fixed step and every ratio
 * of two counters is the ratio of their steps.
 *
 * All state is per thread or in files; log lines are single appending
 * writes, so the calls may come from many threads at once.
 */
#include "qz_standin_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The port of the connection of this process, -1 when there is none. */
static int connectedPort = -1;
/* Reads of zktxProfilerCountDataGet made by this thread. */
static __thread long countReads = 0;

static int ConnectedPort(void) { return __atomic_load_n(&connectedPort, __ATOMIC_SEQ_CST); }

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
  /* A link in the log's place is not followed, a FIFO not waited for. */
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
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
  const int port = ConnectedPort();
  if (port < 0) return NULL;
  char path[4096];
  ServicePath(port, name, path, sizeof path);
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
  if (result == 0) __atomic_store_n(&connectedPort, port, __ATOMIC_SEQ_CST);
  char line[4096];
  snprintf(line, sizeof line, "zktxRpcInit\t%s\t%d\t%d\t%d\t%d\n", host != NULL ? host : "(null)",
           port, retries, timeout, result);
  Log(line);
  return result;
}

void zktxRpcFree(void) {
  char line[64];
  snprintf(line, sizeof line, "zktxRpcFree\t%d\n", __atomic_exchange_n(&connectedPort, -1, __ATOMIC_SEQ_CST));
  Log(line);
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

/* Logs "<name>\t<request>" with the request's line ends, tabs and
 * backslashes escaped, so every call stays one line. */
static void LogRequest(const char* name, const char* request) {
  if (request == NULL) request = "(null)";
  const size_t length = strlen(request);
  char* line = malloc(strlen(name) + 2 * length + 3);
  if (line == NULL) return;
  char* out = line + sprintf(line, "%s\t", name);
  for (const char* in = request; *in != '\0'; ++in) {
    if (*in == '\n' || *in == '\t' || *in == '\\') {
      *out++ = '\\';
      *out++ = *in == '\n' ? 'n' : *in == '\t' ? 't' : '\\';
    } else {
      *out++ = *in;
    }
  }
  *out++ = '\n';
  *out = '\0';
  Log(line);
  free(line);
}

int zktxProfilerParamsSet(const char* request) {
  LogRequest("zktxProfilerParamsSet", request);
  return 0;
}

/* Text that grows as needed; `text` is NULL after a failed allocation. */
struct Text {
  char* text;
  size_t length, capacity;
};

static void Append(struct Text* t, const char* part) {
  if (t->text == NULL) return;
  const size_t n = strlen(part);
  if (t->length + n + 1 > t->capacity) {
    size_t capacity = t->capacity * 2;
    while (t->length + n + 1 > capacity) capacity *= 2;
    char* bigger = realloc(t->text, capacity);
    if (bigger == NULL) {
      free(t->text);
      t->text = NULL;
      return;
    }
    t->text = bigger;
    t->capacity = capacity;
  }
  memcpy(t->text + t->length, part, n + 1);
  t->length += n;
}

/* The scripted reply of read `read`: 1 with *reply set (NULL for "null"), 0
 * when countscript has no line for it. */
static int ScriptedReply(long read, char** reply) {
  char path[4096];
  ServicePath(ConnectedPort(), "countscript", path, sizeof path);
  FILE* file = fopen(path, "r");
  if (file == NULL) return 0;
  char line[4096];
  int found = 0;
  while (!found && fgets(line, (int)sizeof line, file) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    char* rest = NULL;
    const long listed = strtol(line, &rest, 10);
    if (rest == line || listed != read) continue;
    if (strcmp(rest, " null") == 0) {
      *reply = NULL;
      found = 1;
    } else if (strncmp(rest, " reply ", 7) == 0) {
      *reply = strdup(rest + 7);
      found = 1;
    }
  }
  fclose(file);
  return found;
}

/* The count-data model's reply of read `read`; NULL without countsteps. */
static char* ModelReply(long read) {
  char path[4096];
  ServicePath(ConnectedPort(), "countsteps", path, sizeof path);
  FILE* file = fopen(path, "r");
  if (file == NULL) return NULL;
  struct Text t = {malloc(256), 0, 256};
  Append(&t, "[{");
  char block[64] = "";
  char line[256];
  int blocks = 0;
  while (fgets(line, (int)sizeof line, file) != NULL) {
    char name[64];
    int id = 0;
    long long step = 0;
    if (sscanf(line, "%63s %d %lld", name, &id, &step) != 3) continue;
    char part[512];
    if (strcmp(name, block) != 0) {
      snprintf(part, sizeof part, "%s\"%s\":{", blocks > 0 ? "}," : "", name);
      snprintf(block, sizeof block, "%s", name);
      ++blocks;
    } else {
      snprintf(part, sizeof part, ",");
    }
    Append(&t, part);
    const long long value = read * step;
    snprintf(part, sizeof part, "\"%d\":{\"dpcId0\":[%lld,%lld],\"dpcId1\":[%lld,%lld]}", id, value, value,
             value, value);
    Append(&t, part);
  }
  fclose(file);
  Append(&t, blocks > 0 ? "}}]" : "}]");
  return t.text;
}

char* zktxProfilerCountDataGet(const char* request) {
  LogRequest("zktxProfilerCountDataGet", request);
  if (ConnectedPort() < 0) return NULL;
  const long read = ++countReads;
  char* reply = NULL;
  if (ScriptedReply(read, &reply)) return reply;
  reply = Reply("countdata");
  if (reply != NULL) return reply;
  return ModelReply(read);
}
