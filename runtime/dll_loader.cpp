// CDllLoader on dlopen/dlsym/dlclose; dlerror() is the description of a failure.
#include "runtime/dll_loader.h"

#include "runtime/exceptions.h"
#include "runtime/text.h"

#include <cerrno>
#include <dlfcn.h>
#include <exception>

namespace Vell {

namespace {

// dlerror() gives null when no error is pending, and reading the text clears it, so it can be
// fetched only once for each failure.
nbuffer last_dl_error() {
    const char* text = dlerror();
    return nbuffer(text ? text : "");
}

void append_dl_error(nbuffer& m, int error) {
    AppendLine(m, "  sys error code = ", uint32_t(error));
    m.append("  sys error desc = ");
    m.append(last_dl_error());
}

} // namespace

CDllLoader::CDllLoader(const nbuffer& base, const nbuffer& name, const nbuffer& ext) {
    nbuffer path = base;
    path.append(name);
    if (!ext.empty()) {
        path.push_back('.');
        path.append(ext);
    }
    // Clears what earlier calls left behind, so that the report below describes this load alone.
    dlerror();
    errno = 0;
    handle = dlopen(path.terminated().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle)
        return;
    // Saved before the message is built, because the calls that build it may change errno.
    int error = errno;
    nbuffer m = "CDllLoader::CDllLoader - error loading dynamic library\n";
    AppendLine(m, "  dll path       = ", path);
    AppendLine(m, "  path hex code  = ", HexDump(as_bytes(path), nbuffer(), true));
    append_dl_error(m, error);
    // Thrown from the constructor, so the destructor does not run and dlclose never sees the null
    // handle.
    throw dlllExp(1, m);
}

CDllLoader::~CDllLoader() noexcept(false) {
    dlerror();
    errno = 0;
    // The unload is tried in either case, but its failure is dropped while another exception
    // unwinds the stack: a second throw would then end in std::terminate.
    if (dlclose(handle) == 0 || std::uncaught_exceptions() > 0)
        return;
    int error = errno;
    nbuffer m = "CDllLoader::~CDllLoader - error release dynamic library\n";
    append_dl_error(m, error);
    throw dlllExp(2, m);
}

void* CDllLoader::GetProc(const char* proc) const {
    dlerror();
    errno = 0;
    void* address = dlsym(handle, proc);
    // A null address counts as failure, which is why callers need not test the result.
    if (address)
        return address;
    int error = errno;
    nbuffer m = "CDllLoader::GetProc - error get the address of specific proc\n";
    AppendLine(m, "  proc name      = ", nbuffer(proc));
    append_dl_error(m, error);
    throw dlllExp(3, m);
}

} // namespace Vell
