/*
 * Loads shared libraries on first request and keeps their handles for later lookups, with one
 * mutex guarding the table.
 */
#include "platform/sys_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/sys_log.h"

static constexpr char LOG_MODULE[] = "update";

void* SYS_LibrarySymbol(const char* soname, const char* symbol) {
    static std::mutex lock;
    static std::map<std::string, void*> loaded;  // nullptr: tried, and not to be had
    std::lock_guard<std::mutex> guard(lock);
    auto found = loaded.find(soname);
    if (found == loaded.end()) {
        // RTLD_NOW makes an unresolved function fail here, not in a later call.
        void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = dlerror();
            LOG_BOTH("cannot load %s: %s\n", soname, reason != nullptr ? reason : "unknown reason");
        }
        // Failures are stored too, so they are neither retried nor reported again.
        found = loaded.emplace(soname, handle).first;
    }
    return found->second != nullptr ? dlsym(found->second, symbol) : nullptr;
}
