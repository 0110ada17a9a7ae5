// The table of conversions that keep all information: 18 named groups of registry names.
#include "textconv/textconv.h"

#include "runtime/sync.h"

#include <initializer_list>
#include <vector>

namespace Vell {

namespace {

// Answers whether text can go from one encoding to another without loss, and lists the groups that
// decide it. Constant rows of plain strings are copied on first need into a shared table of name
// sets, which then stays unchanged. The yes-or-no query brings both names to registry form before
// searching that table, while the enumeration hands out its entries in row order, with the
// caller's cursor holding the place between calls.
struct GroupRow {
    const char* name;
    bool mutual;
    std::initializer_list<const char*> from; // empty: any encoding
    std::initializer_list<const char*> to;   // empty: any encoding (always empty when mutual)
};

// In the order groups are tried and listed.
const GroupRow GROUPS[] = {
    {"Unicode Charset",
     false,
     {},
     {"GB18030", "UCS-2", "UCS-2BE", "UCS-2LE", "UTF-16", "UTF-16BE", "UTF-16LE", "UTF-7",
      "UTF-8"}},
    {"Standard English", false, {"ANSI_x3.4-1968", "ASCII", "ISO-646"}, {}},
    {"West European",
     true,
     {"ANSI-LatinI", "ISO-8859-1", "ISO-8859-14", "ISO-8859-15", "ISO-8859-9", "MacIceland",
      "MacRoman", "OEM-CanadianFrench", "OEM-Icelandic", "OEM-LatinI", "OEM-MultilingualLatinI",
      "OEM-MultlingualLatinI+EuroSymbol", "OEM-Portuguese"},
     {}},
    {"Central and East European",
     true,
     {"ANSI-CentralEuropean", "ISO-8859-2", "MacCentralEurope", "MacCroatian", "MacRomania",
      "OEM-LatinII"},
     {}},
    {"South European",
     true,
     {"ANSI-Turkish", "ARMSCII-8", "ISO-8859-3", "ISO-8859-9", "MacTurkish", "OEM-Turkish"},
     {}},
    {"North European",
     true,
     {"ANSI-Baltic", "ISO-8859-10", "ISO-8859-13", "ISO-8859-4", "OEM-Baltic", "OEM-Nordic"},
     {}},
    {"Cyrillic",
     true,
     {"ISO-8859-5", "KOI8", "KOI8-R", "KOI8-U", "MacCyrillic", "MacUkraine", "OEM-Cyrillic",
      "OEM-Russian"},
     {}},
    {"Greek", true, {"ANSI-Greek", "ISO-8859-7", "MacGreek", "OEM-Greek", "OEM-ModernGreek"}, {}},
    {"Arabic", true, {"ANSI-Arabic", "ISO-8859-6", "MacArabic", "OEM-Arabic"}, {}},
    {"Hebrew", true, {"ANSI-Hebrew", "ISO-8859-8", "MacHebrew", "OEM-Hebrew"}, {}},
    {"Simplified Chinese",
     true,
     {"EUC-CN", "GB18030", "GB2312", "GBK", "HZ", "ISO-2022-CN", "ISO-2022-CN-EXT"},
     {}},
    {"Traditional Chinese",
     true,
     {"BIG5", "BIG5-HKSCS", "BIG5-HKSCS:1999", "BIG5-HKSCS:2001", "BIG5-HKSCS:2004", "EUC-TW"},
     {}},
    {"Korean", true, {"EUC-KR", "ISO-2022-KR", "JOHAB", "KSC", "UHC"}, {}},
    {"Japanese",
     true,
     {"EUC-JP", "ISO-2022-JP", "ISO-2022-JP-1", "ISO-2022-JP-2", "SHIFT_JIS"},
     {}},
    {"Thai", true, {"ANSI-Thai", "MacThai", "TIS-620"}, {}},
    {"Vietnamese", true, {"TCVN", "VISCII"}, {}},
    {"GB Special",
     false,
     {"ANSI-Greek",      "EUC-CN",      "EUC-JP",     "GB2312",     "ISO-2022-JP",  "ISO-2022-JP-1",
      "ISO-2022-JP-2",   "ISO-8859-1",  "ISO-8859-5", "ISO-8859-7", "KOI8",         "KOI8-R",
      "KOI8-U",          "MacCyrillic", "MacGreek",   "MacUkraine", "OEM-Cyrillic", "OEM-Greek",
      "OEM-ModernGreek", "OEM-Russian", "SHIFT_JIS"},
     {"GB18030", "GB2312", "GBK"}},
    {"CJK Charset",
     false,
     {"BIG5", "BIG5-HKSCS", "BIG5-HKSCS:1999", "BIG5-HKSCS:2001", "BIG5-HKSCS:2004", "EUC-CN",
      "EUC-KR", "EUC-TW", "GB18030", "GB2312", "GBK", "HZ", "ISO-2022-CN", "ISO-2022-CN-EXT",
      "ISO-2022-KR", "JOHAB", "KSC", "UHC"},
     {"GB18030", "GBK"}},
};

// An empty `groups` doubles as the "not filled yet" mark, so it is tested and filled only with
// `lock` held.
struct CompatTable {
    CMutex lock;
    std::vector<CompatGroup> groups;
};

CompatTable& table_store() {
    static CompatTable store;
    return store;
}

// The filled table; filled once under its lock, read without it afterwards.
const std::vector<CompatGroup>& table() {
    CompatTable& store = table_store();
    {
        // Every call takes the lock for the emptiness test. It is released before the return,
        // which is sound because nothing changes the vector once it is filled, so the returned
        // reference stays good.
        CMutexLock guard(store.lock);
        if (store.groups.empty()) {
            store.groups.reserve(std::size(GROUPS));
            for (const GroupRow& row : GROUPS) {
                CompatGroup group;
                group.name = nbuffer(row.name);
                group.mutual = row.mutual;
                for (const char* member : row.from)
                    group.from.insert(nbuffer(member));
                for (const char* member : row.to)
                    group.to.insert(nbuffer(member));
                store.groups.push_back(std::move(group));
            }
        }
    }
    return store.groups;
}

// A "CP" name becomes the registry name of its code page (or the plain "CP" number).
nbuffer normalise(const nbuffer& name) {
    if (starts_with_nocase(name, nbuffer("CP")))
        return TTextConv::CPToEnc(TTextConv::EncToCP(name));
    return name;
}

// An empty set stands for any encoding here, which is what lets a one-way row leave a side open.
bool admits(const EncNameSet& set, const nbuffer& name) {
    return set.empty() || set.count(name) != 0;
}

} // namespace

bool TTextConv::IsCompatible(const nbuffer& from, const nbuffer& to) {
    nbuffer f, t;
    // Normalising a "CP" name can throw. That turns into a plain "no", even when both arguments
    // are the same name, since the equality test comes later.
    try {
        f = normalise(from);
        t = normalise(to);
    } catch (const vlExp&) {
        return false;
    }
    // Converting an encoding to itself loses nothing, whether or not a group lists it.
    if (equals_nocase(f, t))
        return true;
    // One matching group is enough, and groups don't chain: ISO-8859-9 shares one with MacRoman
    // and another with ANSI-Turkish, yet ANSI-Turkish to MacRoman is false.
    for (const CompatGroup& group : table()) {
        // A mutual group needs both names in `from`, so direction doesn't matter. One-way groups
        // depend on it: KOI8-R to GBK passes through "GB Special", while GBK to KOI8-R finds no
        // group.
        if (group.mutual) {
            if (group.from.count(f) && group.from.count(t))
                return true;
        } else if (admits(group.from, f) && admits(group.to, t)) {
            return true;
        }
    }
    return false;
}

// An unset position starts at the first group. With 18 groups, calls 1 to 18 return true, and call
// 19 returns false, empties `group` and unsets the position, so call 20 starts over.
bool TTextConv::EnumCompat(EnumCursor& cursor, CompatGroup& group) {
    const std::vector<CompatGroup>& groups = table();
    if (!cursor.position)
        cursor.position = 0;
    if (*cursor.position >= groups.size()) {
        cursor.position.reset();
        group = CompatGroup();
        return false;
    }
    // The caller gets its own copy, so changing it leaves the shared table intact.
    group = groups[*cursor.position];
    ++*cursor.position;
    return true;
}

} // namespace Vell
