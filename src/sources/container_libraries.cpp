// SPDX-License-Identifier: GPL-3.0-or-later
#include "container_libraries.h"

#include <dlfcn.h>

namespace tarnwick::sources {

namespace {

// Both strings are used as given: `soname` goes straight to dlopen, and both are quoted in every
// error text the loader writes.
struct Library {
    const char* soname;  // the versioned name of the one the build found
    const char* package; // the Debian package that installs it
};

// A table of entry points plus the first failure; callers look at `error` (through ready) before
// using `calls`, whose members start as nullptr.
template <typename Calls> struct Loaded {
    Calls calls;
    std::string error; // empty once every call is found
};

// Opens the library; on failure, `error` says which and why.
void* openLibrary(const Library& library, std::string& error) {
    // RTLD_NOW resolves the library's own dependencies here, so a broken install fails at load
    // rather than at a first call; RTLD_LOCAL keeps its symbols from binding later libraries.
    void* handle = ::dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may return null, hence the fallback text.
        const char* why = ::dlerror();
        error = std::string(library.soname) + " (package " + library.package +
                ") cannot be loaded: " + (why ? why : "unknown error");
    }
    // A null handle always comes with `error` set.
    return handle;
}

// Once a call is missing, the rest are skipped, so `error` names only the first missing symbol.
template <typename Call>
void find(void* handle, const Library& library, const char* name, Call& call, std::string& error) {
    if (!error.empty()) {
        return;
    }
    void* at = ::dlsym(handle, name);
    if (!at) {
        error = std::string(library.soname) + " (package " + library.package + ") lacks " + name;
        return;
    }
    // Call is the member's own type, decltype(&::name), so the cast gives the exact prototype the
    // header declares.
    call = reinterpret_cast<Call>(at);
}

// Finds every call of `Calls` that `findCalls` names in one more library;
// nothing once a library before it failed. A library that lacks a call is
// let go again.
template <typename Calls, typename FindCalls>
void load(Loaded<Calls>& out, const Library& library, FindCalls findCalls) {
    // This keeps the first reason when a second library (libbfio after libvmdk) follows a failed
    // one.
    if (!out.error.empty()) {
        return;
    }
    // A handle that succeeds is never closed, so its calls stay valid for the rest of the process.
    if (void* handle = openLibrary(library, out.error)) {
        findCalls(handle, library, out);
        if (!out.error.empty()) {
            ::dlclose(handle);
        }
    }
}

// A fresh table filled from a single library.
template <typename Calls, typename FindCalls>
Loaded<Calls> loaded(const Library& library, FindCalls findCalls) {
    Loaded<Calls> out;
    load(out, library, findCalls);
    return out;
}

// `#name` makes the dlsym string and `out.calls.name` the member, so each list entry yields both
// from one spelling; TARNWICK_FIND_CALLS wraps a whole list in the lambda `load` takes.
#define TARNWICK_FIND_CALL(name) find(handle, library, #name, out.calls.name, out.error);
#define TARNWICK_FIND_CALLS(Calls, list)                                                           \
    [](void* handle, const Library& library, Loaded<Calls>& out) { list(TARNWICK_FIND_CALL) }

// Each library loads once per process, for whichever thread asks first.
const Loaded<EwfCalls>& loadedEwf() {
    // A function-local static is initialised once, and concurrent first callers wait for it; a
    // failure is cached too, so a library installed later is not seen until restart.
    static const auto once = loaded<EwfCalls>({TARNWICK_LIBEWF_SONAME, "libewf2"},
                                              TARNWICK_FIND_CALLS(EwfCalls, TARNWICK_EWF_CALLS));
    return once;
}

const Loaded<VhdiCalls>& loadedVhdi() {
    static const auto once = loaded<VhdiCalls>({TARNWICK_LIBVHDI_SONAME, "libvhdi1"},
                                               TARNWICK_FIND_CALLS(VhdiCalls, TARNWICK_VHDI_CALLS));
    return once;
}

const Loaded<VmdkCalls>& loadedVmdk() {
    // libvmdk is loaded first, then libbfio into the same table; libbfio is not tried if libvmdk
    // failed.
    static const auto once = [] {
        auto both = loaded<VmdkCalls>({TARNWICK_LIBVMDK_SONAME, "libvmdk1"},
                                      TARNWICK_FIND_CALLS(VmdkCalls, TARNWICK_VMDK_CALLS));
        load(both, {TARNWICK_LIBBFIO_SONAME, "libbfio1"},
             TARNWICK_FIND_CALLS(VmdkCalls, TARNWICK_VMDK_BFIO_CALLS));
        return both;
    }();
    return once;
}

const Loaded<QcowCalls>& loadedQcow() {
    static const auto once = loaded<QcowCalls>({TARNWICK_LIBQCOW_SONAME, "libqcow1"},
                                               TARNWICK_FIND_CALLS(QcowCalls, TARNWICK_QCOW_CALLS));
    return once;
}

// Same two-step load; libbfio may also be opened for VMDK, and dlopen then returns the same,
// reference-counted library.
const Loaded<VshadowCalls>& loadedVshadow() {
    static const auto once = [] {
        auto both = loaded<VshadowCalls>({TARNWICK_LIBVSHADOW_SONAME, "libvshadow1"},
                                         TARNWICK_FIND_CALLS(VshadowCalls, TARNWICK_VSHADOW_CALLS));
        load(both, {TARNWICK_LIBBFIO_SONAME, "libbfio1"},
             TARNWICK_FIND_CALLS(VshadowCalls, TARNWICK_BFIO_CALLS));
        return both;
    }();
    return once;
}

#undef TARNWICK_FIND_CALLS
#undef TARNWICK_FIND_CALL

// `error` is left untouched on success.
template <typename Calls> bool ready(const Loaded<Calls>& library, std::string& error) {
    if (!library.error.empty()) {
        error = library.error;
        return false;
    }
    return true;
}

} // namespace

// The first call of each does the actual loading.
bool loadEwf(std::string& error) {
    return ready(loadedEwf(), error);
}
bool loadVhdi(std::string& error) {
    return ready(loadedVhdi(), error);
}
bool loadVmdk(std::string& error) {
    return ready(loadedVmdk(), error);
}
bool loadQcow(std::string& error) {
    return ready(loadedQcow(), error);
}
bool loadVshadow(std::string& error) {
    return ready(loadedVshadow(), error);
}

// These also trigger the load but report nothing, so they are used after the matching loadX
// returned true.
const EwfCalls& ewf() {
    return loadedEwf().calls;
}
const VhdiCalls& vhdi() {
    return loadedVhdi().calls;
}
const VmdkCalls& vmdk() {
    return loadedVmdk().calls;
}
const QcowCalls& qcow() {
    return loadedQcow().calls;
}
const VshadowCalls& vshadow() {
    return loadedVshadow().calls;
}

} // namespace tarnwick::sources
