// Diagnostic lines: progress on standard output, failures on standard
// error, one line each, with no levels and no log file.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace brrap {

// Where the program's own failure lines go when they are kept apart from
// what else reaches standard error (the engine's processes, a library's
// raw writes), which its watch relays as lines of its own; none while they
// are not. Set once, before a second thread runs.
inline std::FILE*& own_failure_stream() {
  static std::FILE* stream = nullptr;
  return stream;
}

// Standard error as the program's own lines reach it.
inline std::FILE* failure_stream() {
  std::FILE* own = own_failure_stream();
  return own ? own : stderr;
}

// Flushed at once: the streams are often files or pipes, and a line must be
// there as soon as the event it tells of has happened.
// The audio output thread writes too: the stream is held for the whole line
// so that two lines never run into each other.
inline void write_line(std::FILE* stream, const std::string& line) {
  if (stream == stderr) stream = failure_stream();
  flockfile(stream);
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
  funlockfile(stream);
}

inline constexpr const char* kUnknownException = "an exception of unknown type";

// What the exception being handled says of itself; call inside a catch.
inline std::string caught_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return kUnknownException;
  }
}

// For the catch at a C boundary (a GTK, GLib or thread entry point), where
// nothing may unwind further: the one line that says what it caught,
// "<where> failed: <what>", on standard error. Written piece by piece, as
// making the line could itself fail; call inside a catch.
inline void report_caught(const char* where) noexcept {
  std::FILE* out = failure_stream();
  flockfile(out);
  std::fputs(where, out);
  std::fputs(" failed: ", out);
  try {
    throw;
  } catch (const std::exception& e) {
    std::fputs(e.what(), out);
  } catch (...) {
    std::fputs(kUnknownException, out);
  }
  std::fputc('\n', out);
  std::fflush(out);
  funlockfile(out);
}

}  // namespace brrap
