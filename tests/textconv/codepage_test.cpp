// The code-page service's passes over texts and rooms larger than one ICU call takes (its sizes
// are 32-bit): they go through in pieces and give what one call over the whole would give.
// The large inputs are zero pages mapped without backing, so they cost address space, not
// memory.
#include "textconv/codepage.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>

using namespace Vell::IMPL;

namespace {

// `bytes` of address space that reads as zeros and may be written sparsely.
class CZeroPages {
public:
    explicit CZeroPages(size_t bytes) : bytes_(bytes) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : p;
        // The huge zero page, where there is one: far fewer faults to read it all.
        if (data_)
            madvise(data_, bytes, MADV_HUGEPAGE);
    }
    ~CZeroPages() {
        if (data_)
            munmap(data_, bytes_);
    }
    CZeroPages(const CZeroPages&) = delete;
    CZeroPages& operator=(const CZeroPages&) = delete;
    template <class T> T* as() const { return static_cast<T*>(data_); }

private:
    void* data_;
    size_t bytes_;
};

constexpr int32_t LATIN1 = 28591;

TEST(CodePagePieces, InputsBeyondOneIcuCallAreMeasuredWhole) {
    // 2 GiB and a little of bytes, and 1 Gi units and a little: more than ICU takes at once.
    const uint32_t nbytes = 0x80000010u;
    CZeroPages narrow(nbytes);
    ASSERT_TRUE(narrow.as<char>());
    narrow.as<char>()[nbytes - 1] = 'z';
    CodePageSession session(LATIN1);
    CodePageResult decoded = session.Decode(narrow.as<char>(), nbytes, nullptr, 0, false);
    EXPECT_EQ(decoded.error, 0);
    EXPECT_EQ(decoded.produced, nbytes);

    const uint32_t nunits = 0x40000010u;
    CZeroPages wide(size_t(nunits) * 2);
    ASSERT_TRUE(wide.as<char16_t>());
    wide.as<char16_t>()[nunits - 1] = u'\u4F60'; // not in Latin-1
    // The strict pass reaches the last piece and finds the character at its place.
    CodePageResult strict = session.Encode(wide.as<char16_t>(), nunits, nullptr, 0, true);
    EXPECT_TRUE(strict.invalid);
    EXPECT_EQ(strict.offset, nunits - 1);
}

TEST(CodePagePieces, RoomsBeyondOneIcuCallAreFilled) {
    // A room larger than ICU takes at once, of which the conversion uses a little.
    const uint32_t room = 0x50000000u;
    CZeroPages wide(size_t(room) * 2);
    CZeroPages narrow(room);
    ASSERT_TRUE(wide.as<char16_t>() && narrow.as<char>());
    CodePageSession session(936);
    const std::string gbk = "a\xC4\xE3z";
    CodePageResult decoded =
        session.Decode(gbk.data(), uint32_t(gbk.size()), wide.as<char16_t>(), room, true);
    ASSERT_EQ(decoded.error, 0);
    ASSERT_EQ(decoded.produced, 3u);
    EXPECT_EQ(std::u16string(wide.as<char16_t>(), 3), u"a\u4F60z");
    CodePageResult encoded = session.Encode(wide.as<char16_t>(), 3, narrow.as<char>(), room, true);
    ASSERT_EQ(encoded.error, 0);
    EXPECT_EQ(std::string(narrow.as<char>(), size_t(encoded.produced)), gbk);
}

TEST(CodePagePieces, CharactersAcrossPieceBoundariesStayWhole) {
    // A character whose bytes straddle the first piece boundary (1 GiB), and a surrogate pair
    // across the first piece of units (512 Mi units), are converted as one.
    const uint32_t nbytes = (1u << 30) + 2;
    CZeroPages narrow(nbytes);
    ASSERT_TRUE(narrow.as<char>());
    std::memcpy(narrow.as<char>() + (1u << 30) - 1, "\xE4\xBD\xA0", 3);
    CodePageSession utf8(65001);
    CodePageResult decoded = utf8.Decode(narrow.as<char>(), nbytes, nullptr, 0, true);
    EXPECT_FALSE(decoded.invalid);
    EXPECT_EQ(decoded.produced, nbytes - 2);

    const uint32_t nunits = (1u << 29) + 1;
    CZeroPages wide(size_t(nunits) * 2);
    ASSERT_TRUE(wide.as<char16_t>());
    wide.as<char16_t>()[(1u << 29) - 1] = 0xD83D;
    wide.as<char16_t>()[1u << 29] = 0xDE00;
    CodePageResult encoded = utf8.Encode(wide.as<char16_t>(), nunits, nullptr, 0, true);
    EXPECT_FALSE(encoded.invalid);
    EXPECT_EQ(encoded.produced, uint64_t(nunits) - 2 + 4);
}

} // namespace
