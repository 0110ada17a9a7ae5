// Writing and wording the report lines.
#include "driver/reports.h"

#include <cstdio>

namespace Vell {

void WriteReport(const nbuffer& line) {
    std::fflush(stdout);
    // Written by length and not as a format string, so a '%' in a path goes out unchanged.
    std::fwrite(line.c_str(), 1, line.size(), stderr);
}

nbuffer FailureReport(const char* what, const nbuffer* path, const vlExp& e) {
    nbuffer m(what);
    // `what` comes without a trailing space: "[ERROR] failed reading" and path a.txt give "[ERROR]
    // failed reading file: a.txt".
    if (path) {
        m.append(" file: ");
        m.append(*path);
    } else {
        m.append(" standard input");
    }
    m.append("\n@ ");
    m.append(e.GetText());
    m.push_back('\n');
    return m;
}

} // namespace Vell
