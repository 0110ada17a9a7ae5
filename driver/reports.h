// The wording of an input's failure report, shared by the pipeline and the recovery run, and
// the recovery run's way of writing a report line to standard error (the pipeline writes its
// lines through CInputReport). Standard output is flushed before each line, so that the two
// streams keep their order in one terminal or log.
#pragma once

#include "runtime/buffer.h"
#include "runtime/exceptions.h"

namespace Vell {

// Writes `line` (its own "\n" included) to standard error.
void WriteReport(const nbuffer& line);

// The failure report for one input: `what` + " file: " + path, or `what` + " standard input"
// when `path` is null, then "\n@ " + the error's text + "\n"; the path, also where the text
// quotes it, as ShownName shows it on standard error. A journal that was not trusted
// (journalExp) is "[ERROR] journal not trusted: " + its path + " (owner, links or checksum)\n".
nbuffer FailureReport(const char* what, const nbuffer* path, const vlExp& e);

// Says on standard error that the state folder is not used, when it is there but not private
// to the user: "[WARNING] state folder ignored: " + its path + " (owner or permissions)\n".
void ReportIgnoredStateFolder();

} // namespace Vell
