#include "log/qz_zktx.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>

#include "core/qz_file_io.h"
#include "core/qz_platform.h"
#include "core/qz_utils.h"
#include "qzsml.h"

const char kZktxLibraryName[] = "libzkToolsExt_lite.so";
const char kZktxLibraryPath[] = "/opt/zuna/lib/libzkToolsExt_lite.so";

namespace {

// A table set here replaces the loaded library in ZktxLibrary; it is atomic so it can be read from
// any thread.
std::atomic<const QzZktxFunctions*> gTestingTable{nullptr};

// Looks up one exported symbol and casts it to the function pointer type; false when the library
// does not export it.
template <typename T>
bool Bind(void* handle, const char* name, T* function) {
  *function = reinterpret_cast<T>(::dlsym(handle, name));
  return *function != nullptr;
}

// Takes every function from an opened library; false (and the library
// closed) when one is missing.
bool BindAll(void* handle, QzZktxFunctions* table) {
  // The && chain stops at the first missing symbol and leaves later fields unbound, which is why
  // the whole table is reset below.
  const bool all = Bind(handle, "zktxRpcInit", &table->rpcInit) &&
                   Bind(handle, "zktxRpcFree", &table->rpcFree) &&
                   Bind(handle, "zktxLogLevelGetC", &table->logLevelGetC) &&
                   Bind(handle, "zktxLogLevelSet", &table->logLevelSet) &&
                   Bind(handle, "zktxLogDirGetC", &table->logDirGetC) &&
                   Bind(handle, "zktxProfilerParamsSet", &table->profilerParamsSet) &&
                   Bind(handle, "zktxProfilerCountDataGet", &table->profilerCountDataGet);
  if (!all) {
    ::dlclose(handle);
    *table = QzZktxFunctions{};
  }
  return all;
}

}  // namespace

// Tries the bare library name through the platform loader first, then the fixed install path; when
// both fail it returns a table with loaded false and writes one line to err.
QzZktxFunctions LoadZktxLibrary(std::ostream& err) {
  QzZktxFunctions table;
  // On the simulated platform a library of the real machine is never taken.
  if (!qzsml::platform::SimActive()) {
    if (void* handle = qzsml::platform::LoadLibrary(kZktxLibraryName)) {
      table.loaded = BindAll(handle, &table);
    }
  }
  // This is the only attempt on the simulated platform, because the bare-name lookup is skipped
  // there.
  if (!table.loaded) {
    if (void* handle = qzsml::platform::LoadLibrary(kZktxLibraryPath)) {
      table.loaded = BindAll(handle, &table);
    }
  }
  if (!table.loaded) {
    err << (std::string(kZktxLibraryName) + ": " +
            qzSmlExGetErrorString(QZ_SML_ERROR_LOAD_LIBRARY) + "\n")
        << std::flush;
  }
  return table;
}

const QzZktxFunctions& ZktxLibrary() {
  if (const QzZktxFunctions* testing = gTestingTable.load()) return *testing;
  // The table is loaded on the first call that finds no testing table, and the function-local
  // static makes that load happen once even under concurrent calls. It is never freed, so it
  // outlives any session still alive at exit.
  static const QzZktxFunctions* loaded = new QzZktxFunctions(LoadZktxLibrary(std::cerr));
  return *loaded;
}

void SetZktxLibraryForTesting(const QzZktxFunctions* functions) { gTestingTable.store(functions); }

QzZktxSession::QzZktxSession(int port) : library_(ZktxLibrary()) {
  // The session counts as connected only when rpcInit returns 0; without a loaded library or a
  // connection, every query below returns false.
  if (library_.loaded) connected_ = library_.rpcInit("127.0.0.1", port, 100, 3) == 0;
}

QzZktxSession::~QzZktxSession() {
  // rpcFree is called only to match an rpcInit that succeeded.
  if (connected_) library_.rpcFree();
}

bool QzZktxSession::LogDir(std::string* reply) {
  return connected_ && TakeZktxReply(library_.logDirGetC(), reply);
}

bool QzZktxSession::LogLevels(std::string* reply) {
  return connected_ && TakeZktxReply(library_.logLevelGetC(), reply);
}

bool QzZktxSession::SetLogLevel(const std::string& module, const std::string& level,
                                std::string* reply) {
  return connected_ && TakeZktxReply(library_.logLevelSet(module.c_str(), level.c_str()), reply);
}

// Takes ownership of a string the library allocated: it copies the string into reply and releases
// it with free. A null pointer means no reply, and reply is left untouched.
bool TakeZktxReply(char* raw, std::string* reply) {
  if (raw == nullptr) return false;
  *reply = raw;
  std::free(raw);
  return true;
}

// Only the first four characters are compared: "true" and "true: ok" count as success, while "tru"
// or "" do not.
bool IsZktxSuccess(const std::string& reply) { return reply.compare(0, 4, "true") == 0; }

namespace {

// When set, this replaces the reading of the /proc tables for testing.
std::atomic<QzListenerFinder> gListenerFinder{nullptr};

// Most bytes read of one socket table: some hundred thousand sockets.
constexpr size_t kMaxSocketTableBytes = size_t{256} << 20;
// The kernel's hexadecimal code for the TCP LISTEN state in the st column.
constexpr char kListenState[] = "0A";

// Not empty and only hexadecimal digits.
bool IsHex(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The address bytes of a table's hexadecimal address field: each group of
// eight digits is one 32-bit word as the system holds it in memory.
bool AddressBytes(const std::string& hex, std::vector<unsigned char>* bytes) {
  if (hex.size() % 8 != 0 || !IsHex(hex)) return false;
  for (size_t at = 0; at < hex.size(); at += 8) {
    const uint32_t word = static_cast<uint32_t>(std::strtoul(hex.substr(at, 8).c_str(), nullptr, 16));
    unsigned char raw[4];
    std::memcpy(raw, &word, sizeof raw);
    bytes->insert(bytes->end(), raw, raw + 4);
  }
  return true;
}

// Whether a connection to 127.0.0.1 may reach a socket bound to `address`
// (4 or 16 bytes): 127.0.0.1 or any address, or their IPv6 forms.
bool ReachesLoopback(const std::vector<unsigned char>& address) {
  static const unsigned char kLoopback4[] = {127, 0, 0, 1};
  static const unsigned char kAny4[] = {0, 0, 0, 0};
  auto is4 = [](const unsigned char* bytes) {
    return std::equal(bytes, bytes + 4, kLoopback4) || std::equal(bytes, bytes + 4, kAny4);
  };
  if (address.size() == 4) return is4(address.data());
  if (address.size() != 16) return false;
  // ::1 and ::
  if (std::all_of(address.begin(), address.begin() + 15, [](unsigned char b) { return b == 0; }) &&
      (address[15] == 0 || address[15] == 1)) {
    return true;
  }
  // ::ffff:127.0.0.1 and ::ffff:0.0.0.0
  return std::all_of(address.begin(), address.begin() + 10, [](unsigned char b) { return b == 0; }) &&
         address[10] == 0xff && address[11] == 0xff && is4(address.data() + 12);
}

// The LISTEN entries for `port` of one socket table (the columns of
// /proc/net/tcp: "sl local_address rem_address st queues timer retrnsmt uid
// timeout inode ..."). 0, or the errno of a table that cannot be read whole
// (ENOENT: no table, no entries).
int ReadSocketTable(const std::string& table, int listenPort, std::vector<QzListener>* listeners) {
  QzLineReader file(qzsml::platform::MapPath(table), true, kMaxSocketTableBytes);
  // A missing table yields no entries rather than an error.
  if (!file.IsOpen()) return file.Error() == ENOENT ? 0 : file.Error();
  std::string line;
  bool header = true;
  while (file.Next(line)) {
    // The first line holds the column titles.
    if (header) {
      header = false;
      continue;
    }
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // A line with fewer than ten fields makes the whole table count as unreadable.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      return EBADMSG;
    }
    const size_t colon = local.find(':');
    std::vector<unsigned char> address;
    if (colon == std::string::npos || !AddressBytes(local.substr(0, colon), &address)) return EBADMSG;
    const std::string port = local.substr(colon + 1);
    if (!IsHex(port)) return EBADMSG;
    // Lines with another state, port or bound address are skipped before uid and inode are
    // checked, so only matching lines need those fields to be numeric.
    if (state != kListenState || std::strtoul(port.c_str(), nullptr, 16) != static_cast<unsigned long>(listenPort) ||
        !ReachesLoopback(address)) {
      continue;
    }
    if (!IsNumber(uid) || !IsNumber(inode)) return EBADMSG;
    errno = 0;
    const unsigned long long owner = std::strtoull(uid.c_str(), nullptr, 10);
    QzListener listener;
    listener.inode = std::strtoull(inode.c_str(), nullptr, 10);
    // errno covers overflow of both strtoull calls; a uid that does not fit uid_t also rejects the
    // table.
    if (errno != 0 || owner != static_cast<uid_t>(owner)) return EBADMSG;
    listener.uid = static_cast<uid_t>(owner);
    listeners->push_back(listener);
  }
  // A read that failed partway reports its error instead of returning a partial list.
  return file.Failed() ? file.Error() : 0;
}

}  // namespace

int FindLocalListeners(int port, std::vector<QzListener>* listeners) {
  if (const QzListenerFinder finder = gListenerFinder.load()) return finder(port, listeners);
  // Entries from both tables are appended to the same vector; the first error ends the search and
  // is returned, and entries already added stay in the vector.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const int error = ReadSocketTable(table, port, listeners);
    if (error != 0) return error;
  }
  return 0;
}

void SetLocalListenersForTesting(QzListenerFinder finder) { gListenerFinder.store(finder); }

// For example, before {inode 5, uid 1000} and after {inode 5, uid 1000} gives owner 1000; an after
// reading of {inode 9} is a change; IPv4 and IPv6 listeners with different uids count as several
// users.
bool ServiceOwner(const std::vector<QzListener>& before, int beforeError, const std::vector<QzListener>& after,
                  int afterError, int port, uid_t* owner, std::string* why) {
  const std::string where = "port " + std::to_string(port);
  // An error in the before reading is reported in preference to one in the after reading.
  const int error = beforeError != 0 ? beforeError : afterError;
  if (error != 0) {
    *why = "the sockets listening on " + where + " cannot be read, " + std::strerror(error);
    return false;
  }
  if (before.empty() || after.empty()) {
    *why = "no socket listens on " + where;
    return false;
  }
  std::set<uint64_t> first;
  std::set<uint64_t> second;
  std::set<uid_t> owners;
  for (const QzListener& listener : before) {
    first.insert(listener.inode);
    owners.insert(listener.uid);
  }
  for (const QzListener& listener : after) {
    second.insert(listener.inode);
    owners.insert(listener.uid);
  }
  // Only the sets of inodes are compared, so the order of entries and duplicate entries do not
  // matter.
  if (first != second) {
    *why = "the socket listening on " + where + " changed while the service answered";
    return false;
  }
  if (owners.size() != 1) {
    *why = "sockets of several users listen on " + where;
    return false;
  }
  *owner = *owners.begin();
  return true;
}
