#pragma once
// Inserts a block of text after the first line of a file that contains an anchor text, and rewrites
// the file. Files are read and written with the interpreter's own `open` in text mode, so line ends,
// encoding and error texts are exactly those of Python code doing the same.

#include "pyapi/pyapi.h"

#include <cstddef>
#include <string_view>

namespace zarn::installer {

// What goes ahead of the block: the anchor line, and this many of the lines after it.
struct Insertion {
    std::size_t copied;  // lines after the anchor line written ahead of the block (and again after it)
    bool joined;         // the anchor line loses its line end, so the block continues it
};

inline constexpr Insertion kAfterLine{0, true};
inline constexpr Insertion kAfterTwoLines{1, false};
inline constexpr Insertion kAfterThreeLines{3, false};

// Prints "Target line '...' not found in file. Code not added." when no line matches, and
// "An error occurred: <error>" for any ordinary error; only interrupts and exits are thrown.
void patch(pyapi::handle module, pyapi::handle file_path, pyapi::handle code_to_add, pyapi::handle target_line, Insertion how);

// Replaces the file's content by the concatenation of `lines`. Where it can, it leaves the file either
// rewritten whole or exactly as it was: the text goes to a temporary file beside it, which then takes
// the file's place in one step. A folder that takes no new file, and a file with other hard links
// (which a new file would cut off), are written in place instead.
void replace_contents(pyapi::handle module, pyapi::handle file_path, pyapi::handle lines);

}  // namespace zarn::installer
