#include "audio/audio_decoder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/diagnostic_line.hpp"
#include "glue/sndfile.hpp"

namespace brrap {

FileHandle::~FileHandle() {
  if (fd_ >= 0) close(fd_);
}

Result<FileHandle> open_for_reading(const std::filesystem::path& path) {
  // Opening a FIFO waits for a writer, and reading a device or a socket
  // waits for data that may never come; the worker must never wait on a
  // file, so only a regular file is taken, and the open itself does not
  // block on what it finds.
  FileHandle file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return Failure{std::strerror(errno)};
  struct stat status {};
  if (fstat(file.get(), &status) != 0) return Failure{std::strerror(errno)};
  if (!S_ISREG(status.st_mode)) return Failure{kNotRegularFileText};
  int flags = fcntl(file.get(), F_GETFL);
  if (flags < 0 || fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return Failure{std::strerror(errno)};
  return file;
}

namespace {

// What tells that a file's content was changed: truncating or writing it
// moves its size or its modification time.
struct Version {
  off_t size = 0;
  timespec modified{};
  bool operator==(const Version& other) const {
    return size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::optional<Version> version_of(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return std::nullopt;
  return Version{status.st_size, status.st_mtim};
}

// The decoder's view of the file: reads go through one 8 KiB buffer, and
// the first failed system call is kept so that it can be reported instead
// of the decoder's vaguer complaint about a short file.
//
// A file that is overwritten or truncated while it plays ends there: the
// decoder would take whatever now stands in it for samples, and junk at
// full volume is worse than an early end.
class BufferedReader {
 public:
  explicit BufferedReader(FileHandle file) : file_(std::move(file)), opened_(version_of(file_.get())) {}

  sf_count_t length() {
    struct stat status {};
    if (fstat(file_.get(), &status) != 0) {
      note_failure();
      return 0;
    }
    return status.st_size;
  }

  sf_count_t seek(sf_count_t offset, int whence) {
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : length();
    sf_count_t target = base + offset;
    if (target < 0) return -1;
    position_ = target;
    return position_;
  }

  sf_count_t read(void* out, sf_count_t count) {
    auto* bytes = static_cast<char*>(out);
    sf_count_t done = 0;
    while (done < count) {
      if (position_ >= buffer_start_ && position_ < buffer_start_ + buffer_used_) {
        auto offset = static_cast<std::size_t>(position_ - buffer_start_);
        auto n = std::min<sf_count_t>(count - done, buffer_used_ - offset);
        std::memcpy(bytes + done, buffer_.data() + offset, n);
        done += n;
        position_ += n;
        continue;
      }
      if (changed_) break;
      if (count - done >= static_cast<sf_count_t>(buffer_.size())) {
        // A large read gains nothing from the buffer.
        ssize_t n = pread(file_.get(), bytes + done, count - done, position_);
        if (n < 0) note_failure();
        if (n <= 0 || changed()) break;
        done += n;
        position_ += n;
        continue;
      }
      ssize_t n = pread(file_.get(), buffer_.data(), buffer_.size(), position_);
      if (n < 0) note_failure();
      if (n <= 0 || changed()) break;
      buffer_start_ = position_;
      buffer_used_ = n;
    }
    return done;
  }

  sf_count_t tell() const { return position_; }
  std::optional<int> failure() const { return failure_; }

 private:
  void note_failure() {
    if (!failure_) failure_ = errno;
  }

  // Asked after each read, since a write updates the time before the data:
  // bytes read before the change was made are still the file's own.
  bool changed() {
    if (!changed_ && opened_ != version_of(file_.get())) changed_ = true;
    return changed_;
  }

  FileHandle file_;
  std::optional<Version> opened_;
  bool changed_ = false;
  std::array<char, kReadBufferSize> buffer_{};
  sf_count_t buffer_start_ = 0;
  sf_count_t buffer_used_ = 0;
  sf_count_t position_ = 0;
  std::optional<int> failure_;
};

BufferedReader& reader_of(void* data) { return *static_cast<BufferedReader*>(data); }

SF_VIRTUAL_IO virtual_io = {
    .get_filelen = [](void* data) noexcept { return reader_of(data).length(); },
    .seek = [](sf_count_t offset, int whence,
               void* data) noexcept { return reader_of(data).seek(offset, whence); },
    .read = [](void* out, sf_count_t count,
               void* data) noexcept { return reader_of(data).read(out, count); },
    .write = [](const void*, sf_count_t, void*) noexcept -> sf_count_t { return 0; },
    .tell = [](void* data) noexcept { return reader_of(data).tell(); },
};

// libsndfile reads many more containers and codecs than we play; only
// these are accepted, whatever else it recognises.
bool is_playable(int format) {
  int major = format & SF_FORMAT_TYPEMASK;
  int sub = format & SF_FORMAT_SUBMASK;
  switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_FLAC:
      return true;
    case SF_FORMAT_OGG:
      return sub == SF_FORMAT_VORBIS;
    case SF_FORMAT_MPEG:
      return sub == SF_FORMAT_MPEG_LAYER_III;
    default:
      return false;
  }
}

class SndfileSource final : public SoundSource {
 public:
  SndfileSource(std::unique_ptr<BufferedReader> reader, sndfile::FilePtr file, SF_INFO info)
      : reader_(std::move(reader)), file_(std::move(file)), info_(info) {}

  int channels() const override { return info_.channels; }
  int sample_rate() const override { return info_.samplerate; }

  // The header's frame count is not trusted: the sound ends when the
  // decoder has nothing more to give.
  std::size_t read(float* out, std::size_t frames) override {
    sf_count_t n = sf_readf_float(file_.get(), out, static_cast<sf_count_t>(frames));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

 private:
  std::unique_ptr<BufferedReader> reader_;  // before file_: it must outlive it
  sndfile::FilePtr file_;
  SF_INFO info_;
};

}  // namespace

Result<std::unique_ptr<SoundSource>> decode(FileHandle file) {
  auto reader = std::make_unique<BufferedReader>(std::move(file));
  SF_INFO info{};
  sndfile::FilePtr handle(sf_open_virtual(&virtual_io, SFM_READ, &info, reader.get()));
  if (!handle) {
    if (auto failure = reader->failure()) return Failure{std::strerror(*failure)};
    if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT) return Failure{kUnrecognizedFormatText};
    return Failure{sf_strerror(nullptr)};
  }
  if (!is_playable(info.format) || info.channels <= 0 || info.samplerate <= 0)
    return Failure{kUnrecognizedFormatText};
  return std::unique_ptr<SoundSource>(
      std::make_unique<SndfileSource>(std::move(reader), std::move(handle), info));
}

Result<std::unique_ptr<SoundSource>> open_sound(const std::filesystem::path& path) {
  auto file = open_for_reading(path);
  if (!file)
    return Failure{"Failed to open file at " + quoted_for_line(path.native()) + ": " +
                   file.error().text};
  auto source = decode(std::move(*file));
  if (!source)
    return Failure{"Failed to decode audio at " + quoted_for_line(path.native()) + ": " +
                   source.error().text};
  return source;
}

}  // namespace brrap
