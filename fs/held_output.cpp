// Standard output held back for one input.
#include "fs/held_output.h"

#include "fs/std_streams.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vell {

CHeldOutput::CHeldOutput() {
    struct stat st;
    if (fstat(1, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Only text added at the end can be cut off again: bytes written over would be lost. A file
    // opened for appending may take other writers' lines after ours, which a cut would lose.
    const int flags = fcntl(1, F_GETFL);
    if (flags < 0 || (flags & O_APPEND))
        return;
    // Reports written before the text stay.
    std::fflush(stdout);
    const off_t at = lseek(1, 0, SEEK_CUR);
    if (at == off_t(st.st_size))
        start = at;
}

void CHeldOutput::Write(const uint8_t* p, uint32_t n) {
    if (start >= 0) {
        WriteStandardOutput(p, n);
        return;
    }
    while (n > 0) {
        if (last_used == BLOCK) {
            blocks.emplace_back(new uint8_t[BLOCK]);
            last_used = 0;
        }
        const uint32_t take = std::min(n, BLOCK - last_used);
        std::memcpy(blocks.back().get() + last_used, p, take);
        last_used += take;
        p += take;
        n -= take;
    }
}

void CHeldOutput::Release() {
    for (size_t i = 0; i < blocks.size(); ++i) {
        WriteStandardOutput(blocks[i].get(), i + 1 < blocks.size() ? BLOCK : last_used);
        blocks[i].reset();
    }
    blocks.clear();
    last_used = BLOCK;
}

void CHeldOutput::Discard() {
    blocks.clear();
    last_used = BLOCK;
    if (start >= 0 && ftruncate(1, start) == 0)
        lseek(1, start, SEEK_SET);
}

} // namespace Vell
