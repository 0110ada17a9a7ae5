// The refusal of special files.
#include "fs/special_files.h"

#include "runtime/exceptions.h"

#include <sys/stat.h>

namespace Vell {

// `title` must bring its own newline, as NOT_REGULAR does, or the file name field runs on from it.
void ThrowNotRegular(uint32_t code, const char* title, const nbuffer& name) {
    nbuffer m(title);
    m.append("  file name         = ");
    m.append(name);
    throw dirExp(code, m);
}

void RefuseSpecialName(const nbuffer& name, uint32_t code, const char* title) {
    struct stat st;
    nbuffer terminated(name.c_str(), name.size());
    // A directory passes here because CSysFile::Open refuses it itself, with EISDIR.
    if (stat(terminated.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        ThrowNotRegular(code, title, name);
}

} // namespace Vell
