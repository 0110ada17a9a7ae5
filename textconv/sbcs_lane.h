// Table lanes for the single-byte code pages that glibc's iconv serves (ISO-8859-*, the
// Windows and DOS pages, KOI8, ...): the fast lane of CTextLibIConv for them.
//
// Each table is built once per process from iconv itself and holds only what iconv was seen to
// do: bytes that decode to one unit, the units they give that encode to one byte. On any
// other data the lanes refuse the whole text and the caller converts it through iconv, so the
// result (and every error it reports) is what iconv alone gives.
// Internal to textconv/: other folders convert through TTextConv.
#pragma once

#include "runtime/buffer.h"
#include "runtime/sync.h"
#include "textconv/build_once.h"

#include <cstdint>

namespace Vell::IMPL {

// The mark of a table entry that iconv was not seen to convert on its own.
constexpr char16_t SBCS_NONE = 0xFFFF;

struct SbcsTables {
    // The unit of each byte, or SBCS_NONE.
    char16_t decode[256];
    // The byte of each unit in the low half, or SBCS_NONE.
    uint16_t encode[65536];
    // Every byte below 0x80 is the same unit, and back.
    bool ascii = false;
    // Every byte decodes: any text does.
    bool total = false;
};

// The lanes of one encoding name. The tables are built on first need, under a lock, and read
// without it afterwards.
class CSbcsCodec {
public:
    // The lanes for the name a converter opened (compared ignoring case); null for a name
    // that is not one of the served pages.
    static CSbcsCodec* Find(const nbuffer& iconv_name);

    // The tables when worth using for `size` more bytes or units: once built they always are;
    // before that, building waits until the data seen by this name reaches a threshold below
    // which iconv alone is quicker. Null when not (yet) worth it or when iconv refuses the name.
    const SbcsTables* TablesFor(uint32_t size);
    // The tables, built now if not yet; null when iconv cannot open the name.
    const SbcsTables* Tables();

    // Turns every single-byte lane of the process on or off (on at start); off, the
    // converters use iconv alone, which is what the differential tests compare the lanes with.
    static void SetEnabled(bool enabled);

    explicit CSbcsCodec(const char* name) : name(name) {}
    CSbcsCodec(const CSbcsCodec&) = delete;
    CSbcsCodec& operator=(const CSbcsCodec&) = delete;

private:
    const char* name;
    CMutex lock;
    CBuildOnce<SbcsTables> tables;
};

// Decodes `in` into `out` (zero-terminated) through the table, into `out`'s own block where it
// is private and large enough; false, with `out`'s content lost, when `in` holds a byte the
// table lacks.
bool DecodeSbcs(wbuffer& out, const nbuffer& in, const SbcsTables& table);

// Whether DecodeSbcs takes every byte of `in`; converts nothing.
bool CoversSbcs(const nbuffer& in, const SbcsTables& table);

// Encodes `in` into `out` through the table, as the decoder writes; false, with `out`'s content
// lost, when `in` holds a unit the table lacks (unmapped characters, surrogates).
bool EncodeSbcs(nbuffer& out, const wbuffer& in, const SbcsTables& table);

} // namespace Vell::IMPL
