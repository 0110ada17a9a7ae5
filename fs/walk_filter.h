// CWalkFilter: the entries that -ignore and -exclude keep out of the walks (wildcards, -s and
// file lists); the walks ask it about each entry they find, never about a name given outright.
//
// -exclude globs match an entry's name, or with a "/" its path relative to the base folder.
// The ignore files are those of git: .gitignore in every folder and the work tree's
// info/exclude and excludes file, plus .ignore files, which count outside work trees too and
// win over the .gitignore beside them. A folder left out is not entered, so nothing below it
// can be taken back in.
#pragma once

#include "runtime/buffer.h"
#include "runtime/sync.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vell {

class CIgnoreRules;

class CWalkFilter {
public:
    // `base`: the full path of the folder (ending in "/") that the -exclude `globs` are
    // relative to; `ignore_files`: also what the ignore files leave out.
    CWalkFilter(bool ignore_files, const std::vector<nbuffer>& globs, const nbuffer& base);
    ~CWalkFilter();
    CWalkFilter(const CWalkFilter&) = delete;
    CWalkFilter& operator=(const CWalkFilter&) = delete;

    // True when the entry `name` of the folder `dir_path` (full, ending in "/") is left out.
    // A folder's ignore files are read the first time it is asked about; safe on any thread.
    bool Skips(const nbuffer& dir_path, const nbuffer& name, bool is_dir) const;
    // True when the file `full_path` is left out, or one of the folders that lead to it from
    // `top` (full, ending in "/"; the folders above it count as given outright).
    bool SkipsPath(const nbuffer& top, const nbuffer& full_path) const;

private:
    struct Folder;
    const Folder& folder(const std::string& dir_path) const;
    bool skips(const std::string& dir_path, const std::string& name, bool is_dir) const;

    const bool ignore_files;
    std::unique_ptr<CIgnoreRules> excludes;
    std::string base;
    mutable CMutex lock;
    mutable std::unordered_map<std::string, std::unique_ptr<Folder>> folders;
};

} // namespace Vell
