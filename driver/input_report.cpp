// Writing an input's reports: each stream flushed so that the two never cross on a terminal or
// in a shared file.
#include "driver/input_report.h"

#include <cstdio>

namespace Vell {

void CInputReport::Out(const nbuffer& text) {
    if (progress)
        write(*progress, Line{false, text});
    else
        lines.push_back(Line{false, text});
}

void CInputReport::Err(const nbuffer& text) {
    if (progress)
        write(*progress, Line{true, text});
    else
        lines.push_back(Line{true, text});
}

void CInputReport::Write(CProgress& to) {
    for (const Line& line : lines)
        write(to, line);
    lines.clear();
}

void CInputReport::write(CProgress& to, const Line& line) {
    if (line.to_stderr) {
        to.Erase();
        std::fflush(stdout);
        std::fwrite(line.text.c_str(), 1, line.text.size(), stderr);
    } else {
        to.EraseForOutput();
        std::fwrite(line.text.c_str(), 1, line.text.size(), stdout);
        std::fflush(stdout); // out before the progress line can be drawn again
    }
}

} // namespace Vell
