// The platform tools library libzkToolsExt_lite.so: a closed library that
// talks to the platform tools service of a process on this machine. It is
// loaded at run time, never linked, so the tool runs on a server without it.
#ifndef QZTOOL_LOG_QZ_ZKTX_H
#define QZTOOL_LOG_QZ_ZKTX_H

#include <sys/types.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// The library's functions. Replies are texts that the library allocates and
// the caller releases with free; a reply that begins with "true" is success.
struct QzZktxFunctions {
  bool loaded = false;
  int (*rpcInit)(const char* host, int port, int, int) = nullptr;  // 0: connected
  void (*rpcFree)() = nullptr;
  char* (*logLevelGetC)() = nullptr;
  char* (*logLevelSet)(const char* module, const char* level) = nullptr;
  char* (*logDirGetC)() = nullptr;
  int (*profilerParamsSet)(const char* request) = nullptr;
  char* (*profilerCountDataGet)(const char* request) = nullptr;
};

extern const char kZktxLibraryName[];  // "libzkToolsExt_lite.so"
extern const char kZktxLibraryPath[];  // "/opt/zuna/lib/libzkToolsExt_lite.so"

// Loads the library: by name through the loader's search, then from its
// fixed path (on the simulated platform only the fixed path, below the
// simulated root). When it is absent, writes one line with the message of
// "Load dynamic library failed" to `err` and returns a table that is not
// loaded.
QzZktxFunctions LoadZktxLibrary(std::ostream& err);
// The library of this process, loaded once (on first use).
const QzZktxFunctions& ZktxLibrary();
// Test-only: the table ZktxLibrary hands out (nullptr: the loaded one).
void SetZktxLibraryForTesting(const QzZktxFunctions* functions);

// One connection to the platform tools service at 127.0.0.1:port, freed when
// the session ends. Without the library every session fails as a refused
// zktxRpcInit does.
class QzZktxSession {
 public:
  explicit QzZktxSession(int port);
  ~QzZktxSession();
  QzZktxSession(const QzZktxSession&) = delete;
  QzZktxSession& operator=(const QzZktxSession&) = delete;

  bool connected() const { return connected_; }
  // The replies of the library's calls, copied and released; false when the
  // library answered with a null pointer.
  bool LogDir(std::string* reply);
  bool LogLevels(std::string* reply);
  bool SetLogLevel(const std::string& module, const std::string& level, std::string* reply);

 private:
  const QzZktxFunctions& library_;
  bool connected_ = false;
};

// Copies a reply of the library into `reply` and releases it; false when
// the library answered with a null pointer.
bool TakeZktxReply(char* raw, std::string* reply);

// True when a reply of the library begins with "true".
bool IsZktxSuccess(const std::string& reply);

// A socket listening for connections: its inode and its owner.
struct QzListener {
  uint64_t inode = 0;
  uid_t uid = 0;
};
// The sockets that listen on `port` where a connection to 127.0.0.1:port may
// reach them: the LISTEN entries of /proc/net/tcp bound to 127.0.0.1 or to
// any address, and of /proc/net/tcp6 bound to ::1, to any address or to the
// IPv4 forms of those, read through the platform layer (a table that is not
// there holds none). 0, or the errno of a table that cannot be read whole.
int FindLocalListeners(int port, std::vector<QzListener>* listeners);
// Test-only: answers FindLocalListeners instead of the tables (nullptr: the
// tables again).
using QzListenerFinder = int (*)(int port, std::vector<QzListener>* listeners);
void SetLocalListenersForTesting(QzListenerFinder finder);

// Who answers at 127.0.0.1:port: the listeners found before a connection and
// again after its reply. The owner is known when both findings name the same
// sockets, at least one, all of one user; else `why` says what is not known.
bool ServiceOwner(const std::vector<QzListener>& before, int beforeError, const std::vector<QzListener>& after,
                  int afterError, int port, uid_t* owner, std::string* why);

#endif
