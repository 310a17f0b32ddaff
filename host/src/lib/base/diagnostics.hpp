// Diagnostic lines: progress on standard output, failures on standard
// error, one line each, with no levels and no log file.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// All of `text` in one write where the kernel takes it so, the rest in the
// writes that follow where it takes a part. Standard error is unbuffered,
// and the stream's own writes of a line and then its end let another
// process's line (the watch's relay, an engine process) in between them.
inline void write_whole(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

// Flushed at once: the streams are often files or pipes, and a line must be
// there as soon as the event it tells of has happened.
// The audio output thread writes too: the stream is held for the whole line
// so that two lines never run into each other.
inline void write_line(std::FILE* stream, const std::string& line) {
  if (stream == stderr) stream = failure_stream();
  const std::string whole = line + '\n';
  flockfile(stream);
  // Whatever the stream still holds was written before.
  std::fflush(stream);
  write_whole(fileno(stream), whole);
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
// "<where> failed: <what>", on standard error. Made in a buffer of its own,
// as making a string could itself fail (cut where the text is longer);
// call inside a catch.
inline void report_caught(const char* where) noexcept {
  const char* what = kUnknownException;
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  char line[4096];
  int length = std::snprintf(line, sizeof line - 1, "%s failed: %s", where, what);
  if (length < 0) return;
  std::size_t size = std::min(static_cast<std::size_t>(length), sizeof line - 2);
  line[size] = '\n';
  std::FILE* out = failure_stream();
  flockfile(out);
  std::fflush(out);
  write_whole(fileno(out), std::string_view(line, size + 1));
  funlockfile(out);
}

}  // namespace brrap
