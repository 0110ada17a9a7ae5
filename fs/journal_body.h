// Internal to fs/: the body of a rewrite journal, which holds only the original bytes that the
// rewrite changes. It is a run of extents, each the distance from the end of the one before
// (the first from offset 0) and its length, both as LEB128 numbers, then that many original
// bytes. Extents are found by comparing the file with the bytes that are to replace it, so a
// rewrite that changes a few spans journals those spans, and one that shifts the text journals
// the file from its first changed byte on.
#pragma once

#include "fs/journal.h"
#include "runtime/buffer.h"

#include <cstdint>
#include <vector>

namespace Vell {

// Writes at offset `at` of `journal` the extents of the file open as `fd` (`old_size` bytes)
// that making it `next` (`new_size` bytes) changes: every position below old_size whose byte
// differs or that the new size cuts off. Returns the body's size; `span` gets the positions
// from the first changed byte to the last byte that must be written. Failures are CopyRange's
// and WriteAt's, naming `journal_name`; a file shorter than `old_size` throws code 7
// "CSysFile::Read - error reading file" naming `path`.
uint64_t WriteChangedExtents(int fd, uint64_t old_size, const uint8_t* next, uint64_t new_size,
                             int journal, uint64_t at, const nbuffer& journal_name,
                             const nbuffer& path, ChangedSpan& span);

// As WriteChangedExtents for a rewrite of the file open as `fd` that replaces only the spans
// [s, s + length) for each s of `starts` (ascending, apart): the extents are those spans, their
// bytes read from the file, and `span` runs from the first span's start to the last's end.
uint64_t WriteSpanExtents(int fd, const std::vector<uint32_t>& starts, uint32_t length, int journal,
                          uint64_t at, const nbuffer& journal_name, const nbuffer& path,
                          ChangedSpan& span);

// True when the `size` bytes at `at` of `journal` are a run of whole extents, in order, inside
// the first `original_size` bytes of a file.
bool ExtentsWellFormed(int journal, uint64_t at, uint64_t size, uint64_t original_size);

// Writes the original bytes of the well-formed extents at `at` of `journal` back into `fd`;
// failures are CopyRange's and WriteAt's, naming `what`.
void ApplyExtents(int journal, uint64_t at, uint64_t size, int fd, const nbuffer& what);

} // namespace Vell
