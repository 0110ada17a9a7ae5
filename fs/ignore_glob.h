// Internal to fs/. The globs of ignore files: "*" and "?" stop at "/" when matching a path,
// "[...]" is a set of bytes (ranges, "!" or "^" to negate, "[:alpha:]" and the other ASCII
// classes), "\" takes the next byte as it is, and "**" between slashes (or at either end) spans
// any number of folders. Names are bytes compared exactly; no locale is consulted.
#pragma once

#include <string_view>

namespace Vell::IMPL {

// True when all of `text` matches all of `glob`. With `path` the text is a relative path whose
// "/" only "**" crosses; without it "*" and "?" match any byte.
// "src/**/*.o" matches "src/a.o" and "src/x/y/a.o" but not "src.o"; "*.o" matches "a.o" and,
// without `path`, "x/a.o".
bool MatchIgnoreGlob(std::string_view glob, std::string_view text, bool path) noexcept;

} // namespace Vell::IMPL
