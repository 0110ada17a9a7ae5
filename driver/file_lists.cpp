// Reading and splitting a file list.
#include "driver/file_lists.h"

#include "fs/std_streams.h"
#include "fs/sys_file.h"

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>

namespace Vell {

namespace {

// The whole content of a list file: a regular file, or a pipe such as a shell's "<(...)".
nbuffer read_list_file(const nbuffer& name) {
    CSysFile file;
    file.Open(name, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0);
    // A named FIFO opens without waiting for its writer; the list starts when the writer does.
    struct stat st;
    if (fstat(file.GetHandle(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        pollfd ready{file.GetHandle(), POLLIN, 0};
        while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
    }
    nbuffer text;
    char chunk[1 << 16];
    while (uint32_t n = file.Read(chunk, sizeof chunk))
        text.append(chunk, n);
    return text;
}

} // namespace

std::vector<nbuffer> ReadFileList(const FileListSource& source) {
    nbuffer text =
        source.name == wrap("-") ? as_text(ReadStandardInput()) : read_list_file(source.name);
    const char separator = source.nul_separated ? '\0' : '\n';
    std::vector<nbuffer> names;
    uint32_t start = 0;
    while (start < text.size()) {
        uint32_t end = text.find(separator, start);
        if (end == npos)
            end = text.size();
        if (end > start)
            names.push_back(nbuffer(text.c_str() + start, end - start));
        start = end + 1;
    }
    return names;
}

} // namespace Vell
