#pragma once
// The stack of the calling thread as a reader wants it in a failure report: each frame as its
// function and its source file and line, read from the program's own line tables (inlined
// calls included), not as bare addresses.
#include <string>

namespace support {

// One line per frame, innermost first, each "\t<function> at <file>:<line>\n"; a frame without
// line information names what is known of it (its function, or its address). `skip` leaves out
// that many frames above the caller's own; at most `maxFrames` frames are written.
std::string stackTrace(int skip = 0, int maxFrames = 32);

}  // namespace support
