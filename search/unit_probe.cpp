// The probe store: each probe pattern compiled and run once over every unit value.
#include "search/unit_probe.h"

#include <tcl.h>

namespace Vell::IMPL {

namespace {

constexpr uint32_t unit_values = 0x10000;

Tcl_Obj* unicode_object(const std::u16string& s) {
    return Tcl_NewUnicodeObj(reinterpret_cast<const Tcl_UniChar*>(s.data()), int(s.size()));
}

void run(Tcl_Obj* all, const std::u16string& pattern, uint32_t flags, UnitProbe& out) {
    Tcl_Obj* object = unicode_object(pattern);
    Tcl_IncrRefCount(object);
    Tcl_RegExp re = Tcl_GetRegExpFromObj(nullptr, object, int(flags));
    if (!re) {
        Tcl_DecrRefCount(object);
        return;
    }
    Tcl_RegExpInfo info;
    Tcl_RegExpGetInfo(re, &info);
    out.subs = uint32_t(info.nsubs);
    out.bits.assign(unit_values / 64, 0);
    for (int pos = 0;;) {
        const int found = Tcl_RegExpExecObj(nullptr, re, all, pos, 1, 0);
        if (found == 0) {
            out.ok = true;
            break;
        }
        if (found != 1)
            break;
        Tcl_RegExpGetInfo(re, &info);
        const int start = pos + int(info.matches[0].start), end = pos + int(info.matches[0].end);
        if (end <= start)
            break;
        for (int v = start; v < end; ++v)
            out.bits[size_t(v) >> 6] |= uint64_t(1) << (v & 63);
        pos = end;
    }
    Tcl_DecrRefCount(object);
}

} // namespace

CUnitProbes::CUnitProbes() = default;

CUnitProbes::~CUnitProbes() {
    if (all_)
        Tcl_DecrRefCount(all_);
}

const UnitProbe& CUnitProbes::Ask(const std::u16string& pattern, uint32_t flags) {
    auto key = std::make_pair(pattern, flags);
    auto found = asked_.find(key);
    if (found != asked_.end())
        return found->second;
    if (!all_) {
        std::u16string every(unit_values, u'\0');
        for (uint32_t v = 0; v < unit_values; ++v)
            every[v] = char16_t(v);
        all_ = unicode_object(every);
        Tcl_IncrRefCount(all_);
    }
    UnitProbe& answer = asked_[std::move(key)];
    run(all_, pattern, flags, answer);
    return answer;
}

} // namespace Vell::IMPL
