// The recovery run (-recover): every file under the given folders that has a journal left by an
// interrupted rewrite gets its original back, reported as "[RECOVERED] " + path.
#pragma once

#include "driver/run_options.h"
#include "runtime/buffer.h"

namespace Vell {

// Searches the folders of `options.file_patterns` (the current folder when there are none;
// with `include_subfolders` the trees below); an argument that is no folder names one file. Returns
// 0 when a file was put back, 1 when there was nothing to put back, -1 when a journal could not be
// applied (reported as an "[ERROR]").
int RunRecover(const RunOptions& options);
// The "[RECOVERED] " line for `path` on standard error.
void ReportRecovered(const nbuffer& path);
// That line's text, for a caller that writes it later.
nbuffer RecoveredLine(const nbuffer& path);

} // namespace Vell
