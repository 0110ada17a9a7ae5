// The Tcl library loaded on first use.
#include "search/tcl_library.h"

#include "runtime/dll_loader.h"

#include <new>

namespace Vell::IMPL {

namespace {

template <class F> void find(const CDllLoader& library, F& to, const char* name) {
    to = reinterpret_cast<F>(library.GetProc(name));
}

const TclLibrary* load() {
    // Never unloaded: workers may still be matching while the process exits. The loader lives
    // in static room, never destroyed, rather than as a heap block given up on.
    alignas(CDllLoader) static unsigned char room[sizeof(CDllLoader)];
    const CDllLoader& l = *new (room) CDllLoader("", "libtcl" TCL_VERSION, "so");
    static TclLibrary tcl;
    find(l, tcl.findExecutable, "Tcl_FindExecutable");
    find(l, tcl.getVersion, "Tcl_GetVersion");
    find(l, tcl.newObj, "Tcl_NewObj");
    find(l, tcl.newUnicodeObj, "Tcl_NewUnicodeObj");
    find(l, tcl.getUnicodeFromObj, "Tcl_GetUnicodeFromObj");
    find(l, tcl.attemptSetObjLength, "Tcl_AttemptSetObjLength");
    find(l, tcl.freeObj, "TclFreeObj");
    find(l, tcl.getRegExpFromObj, "Tcl_GetRegExpFromObj");
    find(l, tcl.regExpExecObj, "Tcl_RegExpExecObj");
    find(l, tcl.regExpGetInfo, "Tcl_RegExpGetInfo");
    find(l, tcl.createInterp, "Tcl_CreateInterp");
    find(l, tcl.deleteInterp, "Tcl_DeleteInterp");
    find(l, tcl.getStringResult, "Tcl_GetStringResult");
    // The allocator and thread data need the library's subsystems before any object is made.
    tcl.findExecutable(nullptr);
    return &tcl;
}

} // namespace

const TclLibrary& Tcl() {
    static const TclLibrary* const tcl = load();
    return *tcl;
}

} // namespace Vell::IMPL
