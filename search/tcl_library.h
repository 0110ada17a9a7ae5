// The Tcl library's functions, from the library loaded the first time a run needs the regex
// engine: a literal or conversion run pays neither its loading nor its relocation, which are
// most of a small run's start-up. Case mappings and letter classes come from unit_tables.h.
// Internal to search/: other folders reach the engine through regex.h.
#pragma once

#include <tcl.h>

namespace Vell::IMPL {

struct TclLibrary {
    decltype(&Tcl_FindExecutable) findExecutable;
    decltype(&Tcl_GetVersion) getVersion;
    decltype(&Tcl_NewObj) newObj;
    decltype(&Tcl_NewUnicodeObj) newUnicodeObj;
    decltype(&Tcl_GetUnicodeFromObj) getUnicodeFromObj;
    decltype(&Tcl_AttemptSetObjLength) attemptSetObjLength;
    decltype(&TclFreeObj) freeObj;
    decltype(&Tcl_GetRegExpFromObj) getRegExpFromObj;
    decltype(&Tcl_RegExpExecObj) regExpExecObj;
    decltype(&Tcl_RegExpGetInfo) regExpGetInfo;
    decltype(&Tcl_CreateInterp) createInterp;
    decltype(&Tcl_DeleteInterp) deleteInterp;
    decltype(&Tcl_GetStringResult) getStringResult;
};

// Loads the Tcl of the headers' version on the first call (any thread; concurrent first calls
// load it once) and sets up its allocator and thread data; throws dlllExp when it cannot be
// loaded or lacks a function.
const TclLibrary& Tcl();

// Tcl_DecrRefCount, freeing through the loaded library: drops one reference to `object` and
// frees it when that was the last.
inline void DecrRefCount(Tcl_Obj* object) {
    if (object->refCount-- <= 1)
        Tcl().freeObj(object);
}

} // namespace Vell::IMPL
