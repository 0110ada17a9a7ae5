// Writing and wording the report lines.
#include "driver/reports.h"

#include "driver/shown_names.h"
#include "fs/journal.h"

#include <cstdio>

namespace Vell {

// Flushes stdout first, so that output still buffered there comes out ahead of the report when
// both streams go to the same place.
void WriteReport(const nbuffer& line) {
    std::fflush(stdout);
    std::fwrite(line.c_str(), 1, line.size(), stderr);
}

// A null `path` means standard input. "[ERROR] failed reading" with a path gives "[ERROR] failed
// reading file: " and the shown name, then a second line of "@ " and the exception's text.
nbuffer FailureReport(const char* what, const nbuffer* path, const vlExp& e) {
    // Whichever step met it, a journal refused leaves its file alone for the same reason.
    if (const auto* untrusted = dynamic_cast<const journalExp*>(&e)) {
        // `what` and `path` go unused here: the line names the journal carried by the exception.
        nbuffer m("[ERROR] journal not trusted: ");
        m.append(ShownName(untrusted->Journal(), stderr));
        m.append(" (owner, links or checksum)\n");
        return m;
    }
    nbuffer m(what);
    if (path) {
        m.append(" file: ");
        m.append(ShownName(*path, stderr));
    } else {
        m.append(" standard input");
    }
    m.append("\n@ ");
    m.append(path ? WithShownName(e.GetText(), *path, stderr) : e.GetText());
    m.push_back('\n');
    return m;
}

void ReportIgnoredStateFolder() {
    const nbuffer folder = IgnoredStateFolder();
    if (folder.empty())
        return;
    nbuffer m("[WARNING] state folder ignored: ");
    m.append(ShownName(folder, stderr));
    m.append(" (owner or permissions)\n");
    WriteReport(m);
}

} // namespace Vell
