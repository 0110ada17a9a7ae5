// The probe store: each probe pattern compiled and run once over every unit value.
#include "search/unit_probe.h"
#include "search/tcl_library.h"

#include <algorithm>
#include <bit>

namespace Vell::IMPL {

namespace {

constexpr uint32_t unit_values = 0x10000;

Tcl_Obj* unicode_object(const std::u16string& s) {
    return Tcl().newUnicodeObj(reinterpret_cast<const Tcl_UniChar*>(s.data()), int(s.size()));
}

// Runs `pattern` over `text`, whose unit at each position is that of `values` (null: the
// position itself), and marks the units of its matches.
void run(Tcl_Obj* text, const char16_t* values, const std::u16string& pattern, uint32_t flags,
         UnitProbe& out) {
    Tcl_Obj* object = unicode_object(pattern);
    Tcl_IncrRefCount(object);
    Tcl_RegExp re = Tcl().getRegExpFromObj(nullptr, object, int(flags));
    if (!re) {
        DecrRefCount(object);
        return;
    }
    Tcl_RegExpInfo info;
    Tcl().regExpGetInfo(re, &info);
    out.subs = uint32_t(info.nsubs);
    out.bits.assign(unit_values / 64, 0);
    for (int pos = 0;;) {
        const int found = Tcl().regExpExecObj(nullptr, re, text, pos, 1, 0);
        if (found == 0) {
            out.ok = true;
            break;
        }
        if (found != 1)
            break;
        Tcl().regExpGetInfo(re, &info);
        const int start = pos + int(info.matches[0].start), end = pos + int(info.matches[0].end);
        if (end <= start)
            break;
        for (int at = start; at < end; ++at) {
            const uint32_t v = values ? values[at] : uint32_t(at);
            out.bits[v >> 6] |= uint64_t(1) << (v & 63);
        }
        pos = end;
    }
    DecrRefCount(object);
}

} // namespace

CUnitProbes::CUnitProbes() = default;

CUnitProbes::~CUnitProbes() {
    if (all_)
        DecrRefCount(all_);
}

Tcl_Obj* CUnitProbes::every_unit() {
    if (!all_) {
        std::u16string every(unit_values, u'\0');
        for (uint32_t v = 0; v < unit_values; ++v)
            every[v] = char16_t(v);
        all_ = unicode_object(every);
        Tcl_IncrRefCount(all_);
    }
    return all_;
}

const UnitProbe& CUnitProbes::Ask(const std::u16string& pattern, uint32_t flags) {
    auto key = std::make_pair(pattern, flags);
    auto found = asked_.find(key);
    if (found != asked_.end())
        return found->second;
    Tcl_Obj* all = every_unit();
    UnitProbe& answer = asked_[std::move(key)];
    run(all, nullptr, pattern, flags, answer);
    return answer;
}

uint32_t CUnitProbes::AskAtoms(const std::vector<std::u16string>& atoms, uint32_t flags) {
    std::vector<std::u16string> patterns;
    std::u16string any = u"(";
    for (const std::u16string& atom : atoms) {
        std::u16string pattern = u"(" + atom + u")+";
        if (asked_.count({pattern, flags}))
            continue;
        if (!patterns.empty())
            any += u'|';
        any += atom;
        patterns.push_back(std::move(pattern));
    }
    if (patterns.size() < 2)
        return uint32_t(patterns.size());
    any += u")+";
    UnitProbe some;
    run(every_unit(), nullptr, any, flags, some);
    if (!some.ok || some.subs != 1)
        return uint32_t(patterns.size()); // each is asked alone
    // A one-unit atom accepts a unit wherever it stands, and only units one of the atoms
    // accepts: each atom is asked on the text of those units alone.
    // Units that may pair with their neighbours are left to the text of every unit value.
    std::u16string values;
    for (uint32_t w = 0; w < some.bits.size(); ++w)
        for (uint64_t b = some.bits[w]; b; b &= b - 1)
            values.push_back(char16_t(w * 64 + uint32_t(std::countr_zero(b))));
    if (std::any_of(values.begin(), values.end(),
                    [](char16_t u) { return (u & 0xF800) == 0xD800; }))
        return uint32_t(patterns.size());
    Tcl_Obj* text = unicode_object(values);
    Tcl_IncrRefCount(text);
    uint32_t left = 0;
    for (const std::u16string& pattern : patterns) {
        UnitProbe answer;
        run(text, values.data(), pattern, flags, answer);
        if (answer.ok)
            asked_.emplace(std::make_pair(pattern, flags), std::move(answer));
        else
            ++left;
    }
    DecrRefCount(text);
    return left;
}

} // namespace Vell::IMPL
