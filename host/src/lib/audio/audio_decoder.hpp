// Sound files as sample streams: a file is opened once, recognised from its
// content and decoded as the output asks for samples, never loaded whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/result.hpp"

namespace brrap {

inline constexpr const char* kUnrecognizedFormatText = "Unrecognized format";
inline constexpr const char* kNotRegularFileText = "not a regular file";
inline constexpr std::size_t kReadBufferSize = 8 * 1024;

// An open file descriptor, closed with its owner.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileHandle();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Fails with the system's text, e.g. "No such file or directory", or with
// "not a regular file" for a directory, a FIFO, a device or a socket,
// without waiting on any of them.
Result<FileHandle> open_for_reading(const std::filesystem::path& path);

// Interleaved float frames at the source's own rate and channel count.
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  virtual int channels() const = 0;
  virtual int sample_rate() const = 0;
  // Fills up to `frames` frames and answers how many; 0 once the sound has
  // ended (or the file cannot be read any further).
  virtual std::size_t read(float* out, std::size_t frames) = 0;
};

// Recognises WAV, FLAC, Ogg Vorbis and MP3 from the content alone, reading
// through an 8 KiB buffer; the source keeps the file open while it plays.
// Any other content fails with "Unrecognized format".
Result<std::unique_ptr<SoundSource>> decode(FileHandle file);

// The sound in the file at `path`, opened and its content recognised (the
// headers read, nothing decoded ahead); a failure carries the whole line that tells it, "Failed to open
// file at {path}: {why}" or "Failed to decode audio at {path}: {why}",
// with the path in quoted form.
Result<std::unique_ptr<SoundSource>> open_sound(const std::filesystem::path& path);

}  // namespace brrap
