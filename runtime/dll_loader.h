// CDllLoader: one loaded dynamic library, unloaded when the object goes.
//
// Every failure is a dlllExp whose message shows what was asked for: code 1 the library did
// not load, 2 it did not unload, 3 it lacks the function asked for (the library stays loaded).
// qln loads no library itself (iconv comes with the C library): this is the runtime library's
// loader interface, which its tests exercise.
#pragma once

#include "runtime/buffer.h"

namespace Vell {

class CDllLoader {
public:
    // Loads `base` + `name` (+ "." + `ext` when `ext` is not empty); no separator is inserted,
    // so a directory `base` ends with "/". A path without "/" goes through the system's
    // library search. A failed load leaves nothing loaded.
    CDllLoader(const nbuffer& base, const nbuffer& name, const nbuffer& ext);
    // Unloads; throws only when no other exception is propagating.
    ~CDllLoader() noexcept(false);
    CDllLoader(const CDllLoader&) = delete;
    CDllLoader& operator=(const CDllLoader&) = delete;

    // The address of the exported function `proc` (zero-terminated); never null.
    void* GetProc(const char* proc) const;

private:
    void* handle;
};

} // namespace Vell
