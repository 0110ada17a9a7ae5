// Building the list of inputs: patterns in command-line order, then the file lists, with the
// second and later names of one file dropped.
#include "driver/inputs.h"

#include "driver/file_lists.h"
#include "driver/reports.h"
#include "fs/dir.h"
#include "fs/journal.h"
#include "fs/walk_filter.h"
#include "fs/wildcard.h"
#include "runtime/exceptions.h"
#include "runtime/text.h"
#include "textconv/encoding_names.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unordered_set>

namespace Vell {

namespace {

// Which files the list already holds, so that a link, a hard link or a second pattern never
// gets a file rewritten twice. A name that could not be examined counts by its text.
class CSeenFiles {
public:
    bool FirstTime(const FoundFile& f) {
        if (!f.identity)
            return names.insert(std::string(f.path.c_str(), f.path.size())).second;
        return ids.insert(Id{f.identity->device, f.identity->inode}).second;
    }

private:
    struct Id {
        uint64_t dev, ino;
        bool operator==(const Id&) const = default;
    };
    struct IdHash {
        size_t operator()(const Id& id) const noexcept {
            return std::hash<uint64_t>()(id.ino * 0x9E3779B97F4A7C15ull ^ id.dev);
        }
    };
    std::unordered_set<Id, IdHash> ids;
    std::unordered_set<std::string> names;
};

bool is_name(const nbuffer& pattern) {
    return !pattern.empty() && !HasWildcards(pattern);
}

// A name without wildcards that names no file is an input that fails at reading, as a missing
// name of a list does: a typo must not pass as a run that found nothing to change. Only a name
// that does not exist is added (1 is returned): a FIFO or a device named here stays unopened.
size_t add_if_missing(const CDir& here, const nbuffer& name, std::vector<FoundFile>& files) {
    nbuffer full = CDir::IsAbsolutePath(name) ? name : concat(here.GetPath(), name);
    CDir::ConvToFullPath(full);
    struct stat st;
    if (stat(full.terminated().c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return 0;
    FoundFile f;
    f.path = std::move(full);
    f.named = true;
    files.push_back(std::move(f));
    return 1;
}

} // namespace

bool BinaryFilesSkipped(const RunOptions& o) {
    return !o.include_binary && !o.input_wide && !IsWideUnitName(o.input_encoding);
}

namespace {

// "[ERROR] can't enter folder: PATH (reason)" for each folder a walk passed over.
void report_unentered(const std::vector<UnenteredFolder>& folders) {
    for (const UnenteredFolder& f : folders) {
        nbuffer m("[ERROR] can't enter folder: ");
        m.append(f.path);
        m.append(" (");
        m.append(SysErrorText(f.error));
        m.append(")\n");
        WriteReport(m);
    }
}

} // namespace

bool ListInputs(const RunOptions& o, std::vector<Input>& inputs, uint32_t threads,
                bool& incomplete) {
    incomplete = false;
    if (o.use_stdio) {
        inputs.push_back(Input{});
        return true;
    }
    std::vector<FoundFile> files;
    ReportIgnoredStateFolder();
    IndexJournals();
    CDir here(wrap("."));
    std::unique_ptr<CWalkFilter> filter;
    if (o.ignore_files || !o.excludes.empty())
        filter = std::make_unique<CWalkFilter>(o.ignore_files, o.excludes, here.GetPath());
    size_t missing = 0;
    for (const nbuffer& pattern : o.file_patterns) {
        std::vector<UnenteredFolder> unentered;
        const size_t before = files.size();
        try {
            here.FindFiles(files, pattern, o.include_subfolders, true, threads, filter.get(),
                           &unentered);
        } catch (const dirExp& e) {
            // A name whose folder does not exist names no file either.
            if (!is_name(pattern) || e.GetCode() != 3)
                throw;
        }
        report_unentered(unentered);
        incomplete = incomplete || !unentered.empty();
        if (files.size() == before && is_name(pattern))
            missing += add_if_missing(here, pattern, files);
    }
    CListedFiles listed(here, filter.get());
    for (const FileListSource& list : o.file_lists)
        for (const nbuffer& name : ReadFileList(list))
            listed.Find(files, name);
    // Named files that do not exist alone are no file found at all.
    if (files.size() == missing)
        files.clear();
    CSeenFiles seen;
    inputs.reserve(files.size());
    for (FoundFile& f : files)
        if (seen.FirstTime(f))
            inputs.push_back(Input{std::move(f.path), !f.named, f.named ? std::nullopt : f.identity,
                                   f.journal_unlisted, std::move(f.folder), std::move(f.entry)});
    if (inputs.empty()) {
        std::fputs("[FATAL ERROR] can't find the file(s)!\n", stderr);
        return false;
    }
    return true;
}

} // namespace Vell
