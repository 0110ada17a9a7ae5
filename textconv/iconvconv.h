// CTextLibIConv: the converter that hands the work to glibc's iconv, the factory's first
// choice for a named encoding.
//
// Registry names are opened in the registry's meaning (a small alias table, then the name's
// "CP" number); the ISO-2022-CN names are refused, since glibc's decoder fails on valid text,
// and go to the code-page service. Every pass resets the descriptor and flushes it, so stateful
// encodings and decoders that hold back a character come out whole. Conversions of one object run
// one at a time under its own lock; different objects convert in parallel.
// Internal to textconv/: other folders get it from TTextConv::Create.
#pragma once

#include "textconv/textconv.h"

#include "runtime/sync.h"

#include <iconv.h>

namespace Vell {

namespace IMPL {
class CDbcsCodec;
class CSbcsCodec;
} // namespace IMPL

class CTextLibIConv : public TTextConv {
public:
    // For an encoding name: the name itself (or glibc's spelling of its registry meaning),
    // else "CP" + its code page. libiconvExp code 3 when iconv knows neither; tconvExp code 1
    // when the name is neither registered nor a "CP" name.
    explicit CTextLibIConv(const nbuffer& name);
    // For a code page: "CP" + the number, else its registry name. libiconvExp code 3.
    explicit CTextLibIConv(int32_t codepage);
    // libiconvExp code 5 when a descriptor fails to close (only when not unwinding).
    ~CTextLibIConv() noexcept(false) override;

    // The name under which the descriptors were opened.
    nbuffer GetName() const { return name; }

    TTextConv* NewByName(const nbuffer& name) const override;
    TTextConv* NewByCP(int32_t codepage) const override;
    TTextConv* Clone() const override;

    // Undecodable input and unencodable characters are skipped ("//IGNORE"), a sequence cut
    // off by the end of the input and lone surrogates included; libiconvExp code 4 only when
    // iconv stops for another reason.
    void MBtoWC(wbuffer& out, const nbuffer& in) override;
    wbuffer MBtoWC(const nbuffer& in) override;
    void WCtoMB(nbuffer& out, const wbuffer& in) override;
    nbuffer WCtoMB(const wbuffer& in) override;

    using TTextConv::MBtoWCStrict;
    using TTextConv::WCtoMBStrict;
    void MBtoWCStrict(wbuffer& out, const nbuffer& in) override;
    void WCtoMBStrict(nbuffer& out, const wbuffer& in) override;

    bool MapUnitsToBytes(const nbuffer& in, std::vector<UnitRange>& ranges) override;
    bool IsStrictUtf8() const noexcept override { return utf8; }
    // UTF-8 and the encodings with table lanes, whose tables hold only what iconv decodes.
    bool SurelyDecodes(const nbuffer& in) override;

private:
    void Decode(wbuffer& out, const nbuffer& in, bool strict);
    void Encode(nbuffer& out, const wbuffer& in, bool strict);
    iconv_t StrictDescriptor(iconv_t& slot, const char* to, const char* from);

    iconv_t decoder = iconv_t(-1);
    iconv_t encoder = iconv_t(-1);
    nbuffer name;
    // UTF-16/UTF-32 without a byte order in the name: a fresh descriptor for every pass.
    bool fresh_each_pass = false;
    CMutex lock;
    // Descriptors without "//IGNORE", opened on the first strict conversion.
    iconv_t strict_decoder = iconv_t(-1);
    iconv_t strict_encoder = iconv_t(-1);
    bool utf8 = false;
    // Units of 16 or 32 bits: their control bytes sit inside characters.
    bool wide = false;
    // The table lanes of a double-byte encoding; null for other encodings.
    IMPL::CDbcsCodec* dbcs = nullptr;
    IMPL::CSbcsCodec* sbcs = nullptr;
};

} // namespace Vell
