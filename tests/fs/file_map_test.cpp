// Mapped reading: the bytes are the file's from any offset, and a file cut short while mapped
// reads as zeros from its new end on, marked cut, instead of ending the process.
#include "fs/file_map.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace Vell;
using namespace fs_test;

namespace {

class FileMap : public Scratch {
protected:
    // Opens `rel`, holding `size` bytes of a repeating pattern, for reading and writing.
    int make(const std::string& rel, size_t size) {
        std::string s(size, ' ');
        for (size_t i = 0; i < size; ++i)
            s[i] = char('a' + i % 23);
        file(rel, s);
        return open(full(rel).c_str(), O_RDWR);
    }
};

TEST_F(FileMap, ViewHoldsTheFileFromTheOffset) {
    const int fd = make("f", 3 * 4096 + 100);
    ASSERT_GE(fd, 0);
    for (uint64_t offset : {uint64_t(0), uint64_t(16), uint64_t(4096 + 32)}) {
        const uint32_t bytes = uint32_t(3 * 4096 + 100 - offset);
        CFileMap map(fd, offset, bytes);
        ASSERT_TRUE(map.Mapped());
        EXPECT_EQ(str(map.View()), content("f").substr(offset)) << offset;
        EXPECT_FALSE(map.Cut());
    }
    close(fd);
}

TEST_F(FileMap, FileCutShortReadsAsZerosAndIsMarkedCut) {
    const size_t size = 5 * 4096 + 7;
    const int fd = make("f", size);
    ASSERT_GE(fd, 0);
    const std::string before = content("f");
    CFileMap map(fd, 0, uint32_t(size));
    ASSERT_TRUE(map.Mapped());
    const size_t kept = 4096 + 10;
    ASSERT_EQ(ftruncate(fd, off_t(kept)), 0);
    const std::string seen = str(map.View());
    ASSERT_EQ(seen.size(), size);
    // The page that holds the new end keeps the file's bytes, then zeros to its end.
    EXPECT_EQ(seen.substr(0, kept), before.substr(0, kept));
    EXPECT_EQ(seen.substr(2 * 4096), std::string(size - 2 * 4096, '\0'));
    EXPECT_TRUE(map.Cut());
    close(fd);
}

} // namespace
