#include "log/qz_zktx.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "core/qz_platform.h"
#include "qzsml.h"

const char kZktxLibraryName[] = "libzkToolsExt_lite.so";
const char kZktxLibraryPath[] = "/opt/zuna/lib/libzkToolsExt_lite.so";

namespace {

std::atomic<const QzZktxFunctions*> gTestingTable{nullptr};

template <typename T>
bool Bind(void* handle, const char* name, T* function) {
  *function = reinterpret_cast<T>(::dlsym(handle, name));
  return *function != nullptr;
}

// Takes every function from an opened library; false (and the library
// closed) when one is missing.
bool BindAll(void* handle, QzZktxFunctions* table) {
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

QzZktxFunctions LoadZktxLibrary(std::ostream& err) {
  QzZktxFunctions table;
  // On the simulated platform a library of the real machine is never taken.
  if (!qzsml::platform::SimActive()) {
    if (void* handle = qzsml::platform::LoadLibrary(kZktxLibraryName)) {
      table.loaded = BindAll(handle, &table);
    }
  }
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
  static const QzZktxFunctions* loaded = new QzZktxFunctions(LoadZktxLibrary(std::cerr));
  return *loaded;
}

void SetZktxLibraryForTesting(const QzZktxFunctions* functions) { gTestingTable.store(functions); }

QzZktxSession::QzZktxSession(int port) : library_(ZktxLibrary()) {
  if (library_.loaded) connected_ = library_.rpcInit("127.0.0.1", port, 100, 3) == 0;
}

QzZktxSession::~QzZktxSession() {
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

bool TakeZktxReply(char* raw, std::string* reply) {
  if (raw == nullptr) return false;
  *reply = raw;
  std::free(raw);
  return true;
}

bool IsZktxSuccess(const std::string& reply) { return reply.compare(0, 4, "true") == 0; }
