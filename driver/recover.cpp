// The recovery run: find journals, apply each under its file's lock, report.
#include "driver/recover.h"

#include "driver/interrupt.h"
#include "driver/reports.h"
#include "driver/shown_names.h"
#include "fs/backup.h"
#include "fs/dir.h"
#include "fs/journal.h"
#include "fs/open_file.h"
#include "runtime/exceptions.h"

#include <vector>

namespace Vell {

nbuffer RecoveredLine(const nbuffer& path) {
    nbuffer m("[RECOVERED] ");
    m.append(ShownName(path, stderr));
    m.push_back('\n');
    return m;
}

void ReportRecovered(const nbuffer& path) {
    WriteReport(RecoveredLine(path));
}

int RunRecover(const RunOptions& o) {
    std::vector<nbuffer> folders = o.file_patterns;
    if (folders.empty())
        folders.push_back(nbuffer("."));
    std::vector<FolderEntry> files, leftovers;
    ReportIgnoredStateFolder();
    for (const nbuffer& f : folders) {
        if (CDir::IsDir(f)) {
            FindJournaledFiles(CDir(f).GetPath(), o.include_subfolders, files, &leftovers);
            continue;
        }
        // A file named by itself is looked at alone.
        nbuffer path(f.c_str(), f.size());
        CDir::ConvToFullPath(path);
        if (HasJournal(path))
            files.push_back(FolderEntry{path, nullptr, nbuffer()});
    }
    // A backup copy cut short is a copy of a file that is still whole: it goes without a word.
    for (const FolderEntry& l : leftovers)
        if (const CFolder::CLease in = l.folder->Hold())
            RemoveBackupLeftover(in.Get(), l.entry);
    bool recovered = false, failed = false;
    for (const FolderEntry& f : files) {
        const nbuffer& path = f.path;
        try {
            COpenFile file;
            {
                CInterruptDeferral defer;
                // A journal beside a link is never applied through it: whoever could make the
                // link could make the journal.
                if (!file.Open(f.folder, f.entry, path, true, o.sync, false)) {
                    const nbuffer journal = FindJournal(f.folder, f.entry, path);
                    throw journalExp(journal.empty() ? JournalName(path) : journal, "links");
                }
            }
            if (file.Recovery() == JournalFinding::Recovered) {
                ReportRecovered(path);
                recovered = true;
            }
        } catch (const vlExp& e) {
            WriteReport(FailureReport("[ERROR] failed reading", &path, e));
            failed = true;
        }
        if (InterruptRequested()) {
            ReportInterrupted();
            return -1;
        }
    }
    if (failed)
        return -1;
    return recovered ? 0 : 1;
}

} // namespace Vell
