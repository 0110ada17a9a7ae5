// The run's inputs: standard input, or the files that the patterns and the file lists reach,
// each file once (by device and inode, under the first name that reached it).
#pragma once

#include "driver/run_options.h"
#include "fs/file_identity.h"
#include "fs/folder.h"

#include <optional>
#include <vector>

namespace Vell {

// One input: a file (path set) or standard input (path empty). A found file was reached by a
// wildcard, by -s or through a list, and so is held to the walks' rules (binary files skipped
// unless -binary) and opened only as the file the listing saw there (`listed`); a named one is
// a name given without wildcards, opened wherever its link leads. `journal_unlisted`: the
// listing saw no journal name beside it. A file a walk or a list reached is opened as `entry`
// in its `folder`, never by its path again.
struct Input {
    nbuffer path;
    bool found = false;
    std::optional<FileIdentity> listed;
    bool journal_unlisted = false;
    FolderRef folder;
    nbuffer entry;
    bool is_stdin() const { return path.empty(); }
};

// True when found files holding a NUL byte are skipped: without -binary, and unless the input
// is read as UTF-16 units or its encoding's name is a wide-unit one (IsWideUnitName: UTF-16,
// UTF-32, UCS-2, UCS-4 and their kin), where NUL bytes are ordinary text.
bool BinaryFilesSkipped(const RunOptions& o);

// Fills `inputs` for the run, the walks searching folders on up to `threads` threads; false
// (after the fatal report) when no file was found. A folder that a walk cannot enter is
// reported and passed over, and `incomplete` set; other walk failures and unreadable lists
// throw.
bool ListInputs(const RunOptions& o, std::vector<Input>& inputs, uint32_t threads,
                bool& incomplete);

} // namespace Vell
