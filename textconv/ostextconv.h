// COSTextConv: the converter of the system's code-page service for one Windows code page.
//
// Holds nothing but its code page, so one object may convert on several threads at once.
// A code page the service does not know is accepted here and fails at the first conversion
// (ostxtconvExp code 4). Code page 65001 decodes and encodes valid text without the library.
// Internal to textconv/: other folders get it from TTextConv::Create.
#pragma once

#include "textconv/textconv.h"

namespace Vell {

class COSTextConv : public TTextConv {
public:
    explicit COSTextConv(int32_t codepage) noexcept : codepage(codepage) {}
    // tconvExp code 1 for a name that is neither registered nor a "CP" name.
    explicit COSTextConv(const nbuffer& name) : codepage(EncToCP(name)) {}

    int32_t GetCodePage() const noexcept { return codepage; }

    TTextConv* NewByName(const nbuffer& name) const override;
    TTextConv* NewByCP(int32_t codepage) const override;
    TTextConv* Clone() const override;

    // ostxtconvExp code 4 when the service cannot convert at all (unknown code page).
    void MBtoWC(wbuffer& out, const nbuffer& in) override;
    wbuffer MBtoWC(const nbuffer& in) override;
    void WCtoMB(nbuffer& out, const wbuffer& in) override;
    nbuffer WCtoMB(const wbuffer& in) override;

    using TTextConv::MBtoWCStrict;
    using TTextConv::WCtoMBStrict;
    void MBtoWCStrict(wbuffer& out, const nbuffer& in) override;
    void WCtoMBStrict(nbuffer& out, const wbuffer& in) override;

    bool MapUnitsToBytes(const nbuffer& in, std::vector<UnitRange>& ranges) override;
    // Code page 65001.
    bool IsStrictUtf8() const noexcept override;
    // UTF-8 alone: the system service is asked nothing.
    bool SurelyDecodes(const nbuffer& in) override;

private:
    void Decode(wbuffer& out, const nbuffer& in, bool strict);
    void Encode(nbuffer& out, const wbuffer& in, bool strict);

    int32_t codepage;
};

} // namespace Vell
