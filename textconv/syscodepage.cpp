// Locale codeset to code page, for the system converter and the default encoding name.
#include "textconv/syscodepage.h"

#include "runtime/buffer.h"

#include <atomic>
#include <langinfo.h>

namespace Vell::IMPL {

namespace {

struct CodesetRow {
    const char* codeset;
    int32_t codepage;
};

// Codesets of Linux locales whose encoding the registry has a page for. Codesets left out
// (ISO-8859-10/14/16, TCVN5712-1, ARMSCII-8, ...) have no page of their own there.
const CodesetRow CODESETS[] = {
    {"UTF-8", 65001},      {"UTF8", 65001},        {"ANSI_X3.4-1968", 65001},
    {"ISO-8859-1", 28591}, {"ISO-8859-2", 28592},  {"ISO-8859-3", 28593},
    {"ISO-8859-4", 28594}, {"ISO-8859-5", 28595},  {"ISO-8859-6", 28596},
    {"ISO-8859-7", 28597}, {"ISO-8859-8", 28598},  {"ISO-8859-9", 28599},
    {"ISO-8859-11", 874},  {"ISO-8859-13", 28603}, {"ISO-8859-15", 28605},
    {"TIS-620", 874},      {"KOI8-R", 20866},      {"KOI8-U", 21866},
    {"CP1250", 1250},      {"CP1251", 1251},       {"CP1252", 1252},
    {"CP1253", 1253},      {"CP1254", 1254},       {"CP1255", 1255},
    {"CP1256", 1256},      {"CP1257", 1257},       {"CP1258", 1258},
    {"GB2312", 936},       {"GBK", 936},           {"GB18030", 54936},
    {"BIG5", 950},         {"BIG5-HKSCS", 950},    {"EUC-JP", 51932},
    {"EUC-KR", 51949},     {"EUC-TW", 51950},      {"SHIFT_JIS", 932},
    {"SJIS", 932},         {"UHC", 949},           {"CP949", 949},
};

std::atomic<int32_t> cached{0};

} // namespace

int32_t CodesetToCodePage(const char* codeset) {
    if (codeset)
        for (const CodesetRow& row : CODESETS)
            if (equals_nocase(wrap(codeset), wrap(row.codeset)))
                return row.codepage;
    return 65001;
}

int32_t SystemCodePage() {
    int32_t page = cached.load(std::memory_order_relaxed);
    if (page == 0) {
        page = CodesetToCodePage(nl_langinfo(CODESET));
        cached.store(page, std::memory_order_relaxed);
    }
    return page;
}

} // namespace Vell::IMPL
