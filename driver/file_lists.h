// File lists given with -files and -files0: names that other tools chose (git ls-files, fd,
// rg -l), one per line or NUL-separated, read from a file or from standard input.
#pragma once

#include "runtime/buffer.h"

#include <vector>

namespace Vell {

// Where a list comes from ("-" is standard input) and how its names are separated.
struct FileListSource {
    nbuffer name;
    bool nul_separated = false;
};

// The names of the list in their order, each taken literally (no wildcards, no quoting, no
// trimming); empty names are left out. A list that cannot be read throws a sysfileExp.
std::vector<nbuffer> ReadFileList(const FileListSource& source);

} // namespace Vell
