// The encoding registry: 93 names with their code page, description, right-to-left flag and
// whether their converters keep a state between characters.
#include "textconv/syscodepage.h"
#include "textconv/textconv.h"

#include "runtime/sync.h"
#include "runtime/text.h"

#include <map>

namespace Vell {

namespace {

// STATELESS: each character decodes and encodes on its own and the byte 0x0A is always a line
// feed of its own, as in the single-byte pages and the double-byte ones whose trail bytes are
// all above 0x3F; bytes cut after a line feed then convert as the whole does. STATEFUL: shift
// states, 16-bit units, a converter that holds a letter back to join it with an accent that
// follows (the Vietnamese page when decoding, Big5-HKSCS when encoding), or one that takes a
// line feed with a sequence it cuts short at the end of its input (EUC-TW's four-byte forms).
enum State : bool { STATEFUL, STATELESS };

struct EncRow {
    const char* name;
    int32_t codepage;
    const char* description;
    bool rtl;
    State state;
};

// In the map's order (less_nocase), which is also the order of -listenc.
const EncRow ENCODINGS[] = {
    {"ANSI-Arabic", 1256, "Arabic - ANSI", true, STATELESS},
    {"ANSI-Baltic", 1257, "Baltic - ANSI", false, STATELESS},
    {"ANSI-CentralEuropean", 1250, "Central European - ANSI", false, STATELESS},
    {"ANSI-Cyrillic", 1251, "Cyrillic - ANSI", false, STATELESS},
    {"ANSI-Greek", 1253, "Greek - ANSI", false, STATELESS},
    {"ANSI-Hebrew", 1255, "Hebrew - ANSI", true, STATELESS},
    {"ANSI-LatinI", 1252, "Latin I - ANSI", false, STATELESS},
    {"ANSI-Thai", 874, "Thai - ANSI", false, STATELESS},
    {"ANSI-Turkish", 1254, "Turkish - ANSI", false, STATELESS},
    {"ANSI_x3.4-1968", 20127, "English - ASCII (x3.4-1968)", false, STATELESS},
    {"ARMSCII-8", 1254, "Armenian - ARMSCII", false, STATELESS},
    {"ASCII", 437, "English - ASCII (DOS OEM)", false, STATELESS},
    {"BIG5", 950, "Traditional Chinese - BIG5", false, STATELESS},
    {"BIG5-HKSCS", 950, "Traditional Chinese - BIG5-HKSCS", false, STATEFUL},
    {"BIG5-HKSCS:1999", 950, "Traditional Chinese - BIG5-HKSCS:1999", false, STATEFUL},
    {"BIG5-HKSCS:2001", 950, "Traditional Chinese - BIG5-HKSCS:2001", false, STATEFUL},
    {"BIG5-HKSCS:2004", 950, "Traditional Chinese - BIG5-HKSCS:2004", false, STATEFUL},
    {"EUC-CN", 51936, "Simplified Chinese - EUC", false, STATELESS},
    {"EUC-JP", 51932, "Japanese - EUC", false, STATELESS},
    {"EUC-KR", 51949, "Korean - EUC", false, STATELESS},
    {"EUC-TW", 51950, "Traditional Chinese - EUC", false, STATEFUL},
    {"GB18030", 54936, "Simplified Chinese - GB18030", false, STATELESS},
    {"GB2312", 20936, "Simplified Chinese - GB2312", false, STATELESS},
    {"GBK", 936, "Simplified Chinese - GBK", false, STATELESS},
    {"HZ", 52936, "Simplified Chinese - HZ-GB2312", false, STATEFUL},
    {"ISO-2022-CN", 50227, "Simplified Chinese - ISO-2022-CN", false, STATEFUL},
    {"ISO-2022-CN-EXT", 50227, "Simplified Chinese - ISO-2022-CN-EXT", false, STATEFUL},
    {"ISO-2022-JP", 50220, "Japanese - ISO-2022-JP", false, STATEFUL},
    {"ISO-2022-JP-1", 50221, "Japanese - ISO-2022-JP-1", false, STATEFUL},
    {"ISO-2022-JP-2", 50222, "Japanese - ISO-2022-JP-2", false, STATEFUL},
    {"ISO-2022-KR", 50225, "Korean - ISO-2022-KR", false, STATEFUL},
    {"ISO-646", 20127, "English - ASCII (ISO-646)", false, STATELESS},
    {"ISO-8859-1", 28591, "Latin 1 (West European) - ISO-8859-1", false, STATELESS},
    {"ISO-8859-10", 28594, "Latin 6 (Nordic) - ISO-8859-10", false, STATELESS},
    {"ISO-8859-11", 874, "Thai - ISO-8859-11", false, STATELESS},
    {"ISO-8859-13", 28603, "Latin 7 (Baltic Rim) - ISO-8859-13", false, STATELESS},
    {"ISO-8859-14", 28591, "Latin 8 (Celtic) - ISO-8859-14", false, STATELESS},
    {"ISO-8859-15", 28605, "Latin 9 (West European) - ISO-8859-15", false, STATELESS},
    {"ISO-8859-2", 28592, "Latin 2 (Central and East European) - ISO-8859-2", false, STATELESS},
    {"ISO-8859-3", 28593, "Latin 3 (South European) - ISO-8859-3", false, STATELESS},
    {"ISO-8859-4", 28594, "Latin 4 (North European / Baltic) - ISO-8859-4", false, STATELESS},
    {"ISO-8859-5", 28595, "Cyrillic - ISO-8859-5", false, STATELESS},
    {"ISO-8859-6", 28596, "Arabic - ISO-8859-6", true, STATELESS},
    {"ISO-8859-7", 28597, "Greek - ISO-8859-7", false, STATELESS},
    {"ISO-8859-8", 28598, "Hebrew - ISO-8859-8", true, STATELESS},
    {"ISO-8859-9", 28599, "Latin 5 (Turkish) - ISO-8859-9", false, STATELESS},
    {"JOHAB", 1361, "Korean - Johab", false, STATELESS},
    {"KOI8", 20866, "Russian - KOI8-R", false, STATELESS},
    {"KOI8-R", 20866, "Russian - KOI8-R", false, STATELESS},
    {"KOI8-U", 21866, "Ukrainian - KOI8-U", false, STATELESS},
    {"KSC", 949, "Korean - Unified Hangeul Code", false, STATELESS},
    {"MacArabic", 10004, "Arabic - MAC", true, STATELESS},
    {"MacCentralEurope", 10029, "Central Europe - MAC", false, STATELESS},
    {"MacCroatian", 10082, "Croatian - MAC", false, STATELESS},
    {"MacCyrillic", 10007, "Cyrillic - MAC", false, STATELESS},
    {"MacGreek", 10006, "Greek - MAC", false, STATELESS},
    {"MacHebrew", 10005, "Hebrew - MAC", true, STATELESS},
    {"MacIceland", 10079, "Iceland - MAC", false, STATELESS},
    {"Macintosh", 10029, "Macintosh - MAC", false, STATELESS},
    {"MacRoman", 10000, "Roman - MAC", false, STATELESS},
    {"MacRomania", 10010, "Romania - MAC", false, STATELESS},
    {"MacThai", 10021, "Thai - MAC", false, STATELESS},
    {"MacTurkish", 10081, "Turkish - MAC", false, STATELESS},
    {"MacUkraine", 10017, "Ukraine - MAC", false, STATELESS},
    {"OEM-Arabic", 864, "Arabic - OEM", true, STATELESS},
    {"OEM-Baltic", 775, "Baltic - OEM", false, STATELESS},
    {"OEM-CanadianFrench", 863, "Canadian French - OEM", false, STATELESS},
    {"OEM-Cyrillic", 855, "Cyrillic (primarily Russian) - OEM", false, STATELESS},
    {"OEM-Greek", 737, "Greek (formerly 437G) - OEM", false, STATELESS},
    {"OEM-Hebrew", 862, "Hebrew - OEM", true, STATELESS},
    {"OEM-Icelandic", 861, "Icelandic - OEM", false, STATELESS},
    {"OEM-LatinI", 850, "Latin 1 (West European) - OEM", false, STATELESS},
    {"OEM-LatinII", 852, "Latin 2 (Central and East European) - OEM", false, STATELESS},
    {"OEM-ModernGreek", 869, "Modern Greek - OEM", false, STATELESS},
    {"OEM-MultilingualLatinI", 850, "Multilingual Latin 1 - OEM", false, STATELESS},
    {"OEM-MultlingualLatinI+EuroSymbol", 858, "Multlingual Latin I + Euro symbol - OEM", false,
     STATELESS},
    {"OEM-Nordic", 865, "Nordic - OEM", false, STATELESS},
    {"OEM-Portuguese", 860, "Portuguese - OEM", false, STATELESS},
    {"OEM-Russian", 866, "Russian - OEM", false, STATELESS},
    {"OEM-Turkish", 857, "Turkish - OEM", false, STATELESS},
    {"SHIFT_JIS", 932, "Japanese - SHIFT-JIS", false, STATELESS},
    {"TCVN", 1258, "Vietnamese - TCVN", false, STATEFUL},
    {"TIS-620", 874, "Thai - TIS-620", false, STATELESS},
    {"UCS-2", 1200, "Unicode - UCS-2", false, STATEFUL},
    {"UCS-2BE", 1201, "Unicode - UCS-2 Big-Endian", false, STATEFUL},
    {"UCS-2LE", 1200, "Unicode - UCS-2 Little-Endian (BMP of ISO 10646)", false, STATEFUL},
    {"UHC", 949, "Korean - Unified Hangeul Code", false, STATELESS},
    {"UTF-16", 1200, "Unicode - UTF-16", false, STATEFUL},
    {"UTF-16BE", 1201, "Unicode - UTF-16 Big-Endian", false, STATEFUL},
    {"UTF-16LE", 1200, "Unicode - UTF-16 Little-Endian", false, STATEFUL},
    {"UTF-7", 65000, "Unicode - UTF-7", false, STATEFUL},
    {"UTF-8", 65001, "Unicode - UTF-8", false, STATELESS},
    {"VISCII", 1258, "Vietnamese - VISCII", false, STATELESS},
};

using EncMap = std::map<nbuffer, EncInfo, less_nocase_t>;

// The lock guards the filling only. Once filled, the map must not change, because callers keep
// references and iterators into it without holding the lock.
struct Registry {
    CMutex lock;
    EncMap map;
};

// A local static is built on the first call, so the registry can be used even while other files'
// static objects are being initialised.
Registry& registry_store() {
    static Registry store;
    return store;
}

// The filled registry; filled once under its lock, read without it afterwards.
const EncMap& registry() {
    Registry& store = registry_store();
    {
        // Taken on every call, also after the filling: this is what makes a map filled by one
        // thread visible to the next before it reads without the lock.
        CMutexLock guard(store.lock);
        // An empty map is the sign that filling is still due, so the table must keep at least one
        // row.
        if (store.map.empty()) {
            for (const EncRow& row : ENCODINGS) {
                EncInfo info;
                info.codepage = row.codepage;
                info.description = nbuffer(row.description);
                info.rtl = row.rtl;
                // Keys compare without case. If two rows had names differing only in case, the
                // later row's info would win here, while CPToEnc would still see both rows.
                store.map.insert_or_assign(nbuffer(row.name), info);
            }
        }
    }
    return store.map;
}

// This set is not quite that of isspace: a zero byte is skipped too, and a form feed (0x0C) is
// not, so it ends the number.
bool is_strtol_blank(char c) {
    return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0D || c == 0x20;
}

// The number after "CP", read as strtol reads a signed decimal, saturating at 32 bits.
int32_t parse_cp_number(const nbuffer& name) {
    // Skips the two letters of the prefix, which the caller must have checked. A bare "CP" leaves
    // nothing to read and gives 0.
    uint32_t i = 2;
    const uint32_t n = name.size();
    while (i < n && is_strtol_blank(name[i]))
        ++i;
    bool negative = false;
    // At most one sign is taken. In "CP--5" the second minus is no digit, so the result is 0.
    if (i < n && (name[i] == '+' || name[i] == '-')) {
        negative = name[i] == '-';
        ++i;
    }
    int64_t value = 0;
    // The negative side reaches one further, to 2147483648, so that INT32_MIN can be read exactly.
    const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : INT32_MAX;
    // Stops at the first character that is no digit without reporting it: "CP1252x" gives 1252 and
    // "CPabc" gives 0.
    for (; i < n && name[i] >= '0' && name[i] <= '9'; ++i) {
        value = value * 10 + (name[i] - '0');
        // Clamping at each digit keeps the value within 64 bits however long the number is, since
        // the next step starts from at most 2^31. "CP99999999999" ends as 2147483647.
        if (value > limit)
            value = limit;
    }
    // Negated while still 64 bits wide, because 2147483648 has no positive form in int32_t.
    return int32_t(negative ? -value : value);
}

} // namespace

int32_t TTextConv::EncToCP(const nbuffer& name) {
    // Tested before the registry, so such a name neither fills the map nor throws, whatever
    // follows the prefix. No registered name starts with "CP"; a row that did could never be found
    // here.
    if (starts_with_nocase(name, nbuffer("CP")))
        return parse_cp_number(name);
    const EncMap& map = registry();
    // The map's ordering ignores case, so "utf-8" finds the "UTF-8" row and gives 65001.
    auto found = map.find(name);
    if (found != map.end())
        return found->second.codepage;
    nbuffer message("TTextConv::EncToCP - can't convert the encoding to codepage\n"
                    "  corresponding mapping doesn't exist\n"
                    "  encoding name = ");
    message += name;
    // KeepsBytes catches this exception to recognise an unregistered name, so the type matters to
    // more than the message.
    throw tconvExp(1, message);
}

nbuffer TTextConv::CPToEnc(int32_t codepage) {
    // The first of the registry's names for the page, from the rows: filling the registry costs
    // more than a small run's own work, and most runs ask only for the default's name.
    const char* first = nullptr;
    // Takes the smallest matching name by less_nocase, which is the one the map would list first,
    // without relying on the rows being sorted. Page 20866 gives "KOI8", not "KOI8-R". The buffers
    // for the comparison are built only once a second row matches the page.
    for (const EncRow& row : ENCODINGS)
        if (row.codepage == codepage && (!first || less_nocase(nbuffer(row.name), nbuffer(first))))
            first = row.name;
    if (first)
        return nbuffer(first);
    // A page without a row gets a name that EncToCP can read back: 708 becomes "CP708", which
    // parses to 708 again.
    nbuffer out("CP");
    AppendUInt(out, uint32_t(codepage));
    return out;
}

namespace {

// The row of a registered name, read from the rows as CPToEnc reads them; none for any other.
const EncRow* find_row(const nbuffer& name) {
    for (const EncRow& row : ENCODINGS)
        if (equals_nocase(name, nbuffer(row.name)))
            return &row;
    return nullptr;
}

} // namespace

int32_t TTextConv::RegisteredCP(const nbuffer& name) {
    const EncRow* row = find_row(name);
    return row ? row->codepage : 0;
}

bool TTextConv::IsStateless(const nbuffer& name) {
    const EncRow* row = find_row(name);
    return row && row->state == STATELESS;
}

nbuffer TTextConv::GetDefaultEnc() {
    // Worked out on the first call and kept for the life of the process, so a later change of the
    // system's code page is not noticed.
    static const nbuffer name = CPToEnc(IMPL::SystemCodePage());
    return name;
}

// Gives one entry per call, in map order. The cursor holds an index rather than an iterator, and
// an unset position means the start, so a fresh cursor needs no preparation.
bool TTextConv::EnumEnc(EnumCursor& cursor, nbuffer& name, EncInfo& info) {
    const EncMap& map = registry();
    if (!cursor.position)
        cursor.position = 0;
    if (*cursor.position >= map.size()) {
        // Reaching the end clears the outputs and unsets the position, so calling again with the
        // same cursor starts a new round from the first name.
        cursor.position.reset();
        name = nbuffer();
        info = EncInfo();
        return false;
    }
    // Map iterators cannot jump, so each call walks from the beginning: giving the entry at index
    // 50 takes 50 steps. That is acceptable for a table this small.
    auto entry = std::next(map.begin(), *cursor.position);
    name = entry->first;
    info = entry->second;
    // Moved on only after both copies are made, so if a copy throws, the cursor still points at
    // the same entry.
    ++*cursor.position;
    return true;
}

} // namespace Vell
