// The ICU library loaded on first use, by the names its headers give its functions.
#include "textconv/icu_library.h"

#include "runtime/dll_loader.h"

#include <new>

// ICU's headers rename every function after the library's version (ucnv_open_72); the
// expanded name is the one the library exports.
#define VELL_ICU_EXPORT(function) VELL_ICU_QUOTE(function)
#define VELL_ICU_QUOTE(name) #name

namespace Vell::IMPL {

namespace {

template <class F> void find(const CDllLoader& library, F& to, const char* name) {
    to = reinterpret_cast<F>(library.GetProc(name));
}

const IcuLibrary* load() {
    // Never unloaded: workers may still be converting while the process exits. The loader
    // lives in static room, never destroyed, rather than as a heap block given up on.
    alignas(CDllLoader) static unsigned char room[sizeof(CDllLoader)];
    const CDllLoader& l = *new (room) CDllLoader("", "libicuuc.so", U_ICU_VERSION_SHORT);
    static IcuLibrary icu;
    find(l, icu.open, VELL_ICU_EXPORT(ucnv_open));
    find(l, icu.close, VELL_ICU_EXPORT(ucnv_close));
    find(l, icu.toUnicode, VELL_ICU_EXPORT(ucnv_toUnicode));
    find(l, icu.fromUnicode, VELL_ICU_EXPORT(ucnv_fromUnicode));
    find(l, icu.setToUCallBack, VELL_ICU_EXPORT(ucnv_setToUCallBack));
    find(l, icu.setFromUCallBack, VELL_ICU_EXPORT(ucnv_setFromUCallBack));
    find(l, icu.resetToUnicode, VELL_ICU_EXPORT(ucnv_resetToUnicode));
    find(l, icu.resetFromUnicode, VELL_ICU_EXPORT(ucnv_resetFromUnicode));
    find(l, icu.getInvalidChars, VELL_ICU_EXPORT(ucnv_getInvalidChars));
    find(l, icu.getInvalidUChars, VELL_ICU_EXPORT(ucnv_getInvalidUChars));
    find(l, icu.errorName, VELL_ICU_EXPORT(u_errorName));
    find(l, icu.getVersion, VELL_ICU_EXPORT(u_getVersion));
    find(l, icu.versionToString, VELL_ICU_EXPORT(u_versionToString));
    find(l, icu.toUStop, VELL_ICU_EXPORT(UCNV_TO_U_CALLBACK_STOP));
    find(l, icu.toUSubstitute, VELL_ICU_EXPORT(UCNV_TO_U_CALLBACK_SUBSTITUTE));
    find(l, icu.fromUStop, VELL_ICU_EXPORT(UCNV_FROM_U_CALLBACK_STOP));
    find(l, icu.fromUSubstitute, VELL_ICU_EXPORT(UCNV_FROM_U_CALLBACK_SUBSTITUTE));
    return &icu;
}

} // namespace

const IcuLibrary& Icu() {
    static const IcuLibrary* const icu = load();
    return *icu;
}

} // namespace Vell::IMPL
