// The plain byte converter, the converter factory, the system converter and the per-thread
// converter.
#include "textconv/textconv.h"

#include "textconv/iconvconv.h"
#include "textconv/ostextconv.h"
#include "textconv/syscodepage.h"
#include "textconv/utf8fast.h"

#include "runtime/sync.h"
#include "runtime/thread_exit.h"

#include <memory>

namespace Vell {

namespace {

// What a thread owns through the converter slot.
struct ThreadRecord {
    // Holds one reference to the thread's converter; deleting the record drops it.
    counted_ptr<TTextConv> current;
};

CTlsSlot& thread_slot() {
    static CTlsSlot slot;
    return slot;
}

} // namespace

TTextConv* TTextConv::NewByName(const nbuffer&) const {
    return new TTextConv;
}

TTextConv* TTextConv::NewByCP(int32_t) const {
    return new TTextConv;
}

TTextConv* TTextConv::Clone() const {
    return new TTextConv;
}

bool TTextConv::IsStrictUtf8() const noexcept {
    return false;
}

bool TTextConv::IsValidUtf8(const nbuffer& bytes) {
    return IMPL::IsStrictUtf8(bytes);
}

bool TTextConv::DecodeValidUtf8(wbuffer& out, const nbuffer& bytes) {
    return IMPL::DecodeUtf8Reusing(out, bytes);
}

bool TTextConv::EncodeValidUtf8(nbuffer& out, const wbuffer& text) {
    return IMPL::EncodeUtf8Reusing(out, text);
}

void TTextConv::MBtoWC(wbuffer& out, const nbuffer& in) {
    widen(out, in);
}

// Goes through the virtual two-argument form, so a derived class that overrides only that one
// changes this result too.
wbuffer TTextConv::MBtoWC(const nbuffer& in) {
    wbuffer out;
    MBtoWC(out, in);
    return out;
}

void TTextConv::WCtoMB(nbuffer& out, const wbuffer& in) {
    // Undoes the sign extension of MBtoWC: byte 0xE9 widens to 0xFFE9, and its low 8 bits give
    // 0xE9 again.
    out = narrow_truncate(in);
}

nbuffer TTextConv::WCtoMB(const wbuffer& in) {
    nbuffer out;
    WCtoMB(out, in);
    return out;
}

// Every byte decodes and every unit it produced encodes back: nothing to refuse.
void TTextConv::MBtoWCStrict(wbuffer& out, const nbuffer& in) {
    // The qualified call bypasses virtual dispatch: a derived class that overrides MBtoWC but not
    // this method still gets the plain conversion here.
    TTextConv::MBtoWC(out, in);
}

wbuffer TTextConv::MBtoWCStrict(const nbuffer& in) {
    wbuffer out;
    MBtoWCStrict(out, in);
    return out;
}

void TTextConv::WCtoMBStrict(nbuffer& out, const wbuffer& in) {
    TTextConv::WCtoMB(out, in);
}

nbuffer TTextConv::WCtoMBStrict(const wbuffer& in) {
    nbuffer out;
    WCtoMBStrict(out, in);
    return out;
}

bool TTextConv::MapUnitsToBytes(const nbuffer& in, std::vector<UnitRange>& ranges) {
    // Unit offsets already are byte offsets, so the ranges stay as they are. They ascend, so
    // checking the last end covers them all: with 5 bytes, a last range of [3, 5) passes and [3,
    // 6) fails.
    return ranges.empty() || ranges.back().to <= in.size();
}

bool TTextConv::SurelyDecodes(const nbuffer&) {
    return true;
}

counted_ptr<TTextConv> TTextConv::Create(const nbuffer& name) {
    if (!name.empty()) {
        try {
            return counted_ptr<TTextConv>(new CTextLibIConv(name));
        } catch (const tconvExp&) {
        }
        try {
            // EncToCP throws tconvExp for a name it cannot resolve, so the handler below covers
            // that as well as a failing constructor, and both end at the plain converter.
            return counted_ptr<TTextConv>(new COSTextConv(EncToCP(name)));
        } catch (const tconvExp&) {
        }
    }
    return counted_ptr<TTextConv>(new TTextConv);
}

counted_ptr<TTextConv> TTextConv::GetSysConv() {
    // Built once per process; later calls only clone it, so callers never share a converter.
    static const std::unique_ptr<COSTextConv> prototype(new COSTextConv(IMPL::SystemCodePage()));
    try {
        return counted_ptr<TTextConv>(prototype->Clone());
    } catch (const tconvExp&) {
        return counted_ptr<TTextConv>(new TTextConv);
    }
}

TTextConv* TTextConv::GetThreadConv() {
    CTlsSlot& slot = thread_slot();
    auto* record = static_cast<ThreadRecord*>(slot.GetValue());
    if (!record) {
        // A runtime thread frees its record as it ends.
        SetThreadExitCleanup(THREAD_EXIT_CONVERTER, &TTextConv::ReleaseThreadConv);
        auto fresh = std::make_unique<ThreadRecord>();
        // The unique_ptr keeps ownership until the slot has the pointer, so a throwing SetValue
        // leaks nothing.
        slot.SetValue(fresh.get());
        record = fresh.release();
    }
    // Tested apart from the record: if GetSysConv threw on an earlier call, the record is there
    // with no converter, and this call tries again.
    if (!record->current)
        record->current = GetSysConv();
    return record->current.get();
}

void TTextConv::ReleaseThreadConv() {
    CTlsSlot& slot = thread_slot();
    auto* record = static_cast<ThreadRecord*>(slot.GetValue());
    if (!record)
        return;
    // Emptied before the delete, so the slot never holds a pointer to a destroyed record; a later
    // GetThreadConv starts afresh.
    slot.SetValue(nullptr);
    delete record;
}

nbuffer TTextConv::ConvArg(const nbuffer& arg) {
    try {
        // Called only to have the thread's converter made; its result plays no part in the
        // returned text.
        GetThreadConv();
    } catch (...) {
        // The argument is kept as it came whatever the converter does.
    }
    return arg;
}

} // namespace Vell
