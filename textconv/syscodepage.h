// The system code page: the Windows code page number that stands for the locale's codeset.
//
// Read from nl_langinfo(CODESET) on first use and cached for the process. UTF-8, the C locale
// and any codeset without a registry page of its own count as 65001 (UTF-8).
// Internal to textconv/: other folders convert through TTextConv.
#pragma once

#include <cstdint>

namespace Vell::IMPL {

// The cached code page of the locale's codeset; several threads asking at once compute the
// same value.
int32_t SystemCodePage();

// The code page of a codeset name as nl_langinfo gives it (any case); 65001 when unknown.
int32_t CodesetToCodePage(const char* codeset);

} // namespace Vell::IMPL
