// ICU's converter functions, from the library loaded the first time a run needs one: a run
// that converts through no ICU converter pays neither its loading nor its relocation, which
// are most of a small run's start-up.
// Internal to textconv/: other folders convert through TTextConv.
#pragma once

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uversion.h>

namespace Vell::IMPL {

struct IcuLibrary {
    decltype(&ucnv_open) open;
    decltype(&ucnv_close) close;
    decltype(&ucnv_toUnicode) toUnicode;
    decltype(&ucnv_fromUnicode) fromUnicode;
    decltype(&ucnv_setToUCallBack) setToUCallBack;
    decltype(&ucnv_setFromUCallBack) setFromUCallBack;
    decltype(&ucnv_resetToUnicode) resetToUnicode;
    decltype(&ucnv_resetFromUnicode) resetFromUnicode;
    decltype(&ucnv_getInvalidChars) getInvalidChars;
    decltype(&ucnv_getInvalidUChars) getInvalidUChars;
    decltype(&u_errorName) errorName;
    decltype(&u_getVersion) getVersion;
    decltype(&u_versionToString) versionToString;
    UConverterToUCallback toUStop;
    UConverterToUCallback toUSubstitute;
    UConverterFromUCallback fromUStop;
    UConverterFromUCallback fromUSubstitute;
};

// Loads the ICU of the headers' major version on the first call (any thread); throws dlllExp
// when it cannot be loaded or lacks a function.
const IcuLibrary& Icu();

} // namespace Vell::IMPL
