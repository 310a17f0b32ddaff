// Diagnostic lines: progress on standard output, failures on standard
// error, one line each, with no levels and no log file.
#pragma once

#include <cstdio>
#include <string>

namespace brrap {

// Flushed at once: the streams are often files or pipes, and a line must be
// there as soon as the event it tells of has happened.
// The audio output thread writes too: the stream is held for the whole line
// so that two lines never run into each other.
inline void write_line(std::FILE* stream, const std::string& line) {
  flockfile(stream);
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
  funlockfile(stream);
}

}  // namespace brrap
