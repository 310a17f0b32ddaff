// Recognising sound files by their content and decoding them through the
// buffered reader, with files made here by libsndfile and one AAC fixture.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>

#include "audio/audio_decoder.hpp"
#include "servers.hpp"
#include "sound_files.hpp"

namespace brrap {
namespace {

namespace fs = std::filesystem;
using test::Sound;
using test::tone;
using test::write_sound;

std::string read_bytes(const fs::path& path) { return test::read_file(path); }

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// An ID3v2.4 tag with a title, as taggers put before the first MP3 frame.
std::string id3v2_tag() {
  std::string title = std::string("\x03", 1) + "Brrap";
  std::string frame =
      "TIT2" + std::string("\0\0\0", 3) + char(title.size()) + std::string(2, '\0') + title;
  std::string padding(64, '\0');
  auto size = frame.size() + padding.size();
  return std::string("ID3\x04\x00\x00", 6) + std::string("\0\0", 2) + char((size >> 7) & 0x7F) +
         char(size & 0x7F) + frame + padding;
}

struct Decoded {
  std::size_t frames = 0;
  float peak = 0;
};

Decoded read_through(SoundSource& source) {
  Decoded out;
  std::vector<float> buffer(1000 * source.channels());
  while (std::size_t n = source.read(buffer.data(), 1000)) {
    out.frames += n;
    for (std::size_t i = 0; i < n * source.channels(); ++i)
      out.peak = std::max(out.peak, std::abs(buffer[i]));
  }
  return out;
}

Result<std::unique_ptr<SoundSource>> decode_path(const fs::path& path) {
  auto file = open_for_reading(path);
  if (!file) return file.error();
  return decode(std::move(*file));
}

struct Case {
  const char* label;
  // Makes the file at the given path.
  std::function<void(const fs::path&)> make;
  // Empty: it decodes to a half-second 0.5-level tone.
  std::string error;
  int rate = 0;
  int channels = 0;
};

// How a case shows in test listings.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

void sndfile_tone(const fs::path& path, int format, int rate, int channels) {
  write_sound(path, format, tone(440, 0.5, rate, channels));
}

std::vector<Case> cases() {
  auto made = [](int format, int rate, int channels) {
    return [=](const fs::path& path) { sndfile_tone(path, format, rate, channels); };
  };
  // libsndfile writes neither AAC nor MPEG layer II.
  auto fixture = [](const char* name) {
    return [=](const fs::path& path) {
      fs::copy_file(test::source_dir() + "/host/tests/fixtures/audio/" + name, path);
    };
  };
  std::string unrecognized = kUnrecognizedFormatText;
  return {
      {"wav", made(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2), "", 48000, 2},
      {"float_wav", made(SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 22050, 1), "", 22050, 1},
      {"flac", made(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1), "", 44100, 1},
      {"ogg_vorbis", made(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2), "", 44100, 2},
      {"mp3", made(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1), "", 44100, 1},
      {"mp3_with_id3v2",
       [](const fs::path& path) {
         sndfile_tone(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2);
         write_bytes(path, id3v2_tag() + read_bytes(path));
       },
       "", 44100, 2},
      {"aiff", made(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2), unrecognized},
      {"au", made(SF_FORMAT_AU | SF_FORMAT_PCM_16, 44100, 2), unrecognized},
      {"ogg_opus", made(SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2), unrecognized},
      {"mp2", fixture("tone.mp2"), unrecognized},
      {"m4a", fixture("tone.m4a"), unrecognized},
      {"empty", [](const fs::path& path) { write_bytes(path, ""); }, unrecognized},
      {"random",
       [](const fs::path& path) {
         std::mt19937 random(7);
         std::string bytes(20000, '\0');
         for (auto& b : bytes) b = static_cast<char>(random());
         write_bytes(path, bytes);
       },
       unrecognized},
      {"wav_cut_in_its_header",
       [](const fs::path& path) {
         sndfile_tone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2);
         write_bytes(path, read_bytes(path).substr(0, 30));
       },
       "Error in WAV file. No 'data' chunk marker."},
  };
}

class AudioFormats : public testing::TestWithParam<Case> {};

TEST_P(AudioFormats, DecodesOnlyTheFourFormats) {
  const Case& c = GetParam();
  test::TempDir dir;
  // Every file is named as an MP3: only the content may decide.
  fs::path path = dir.path() / "sound.mp3";
  c.make(path);
  auto source = decode_path(path);
  if (!c.error.empty()) {
    ASSERT_FALSE(source.ok());
    EXPECT_EQ(source.error().text, c.error);
    return;
  }
  ASSERT_TRUE(source.ok()) << source.error().text;
  EXPECT_EQ((*source)->sample_rate(), c.rate);
  EXPECT_EQ((*source)->channels(), c.channels);
  auto decoded = read_through(**source);
  // Lossy encoders add a little silence at either end.
  EXPECT_NEAR(static_cast<double>(decoded.frames), c.rate * 0.5, c.rate * 0.06);
  EXPECT_NEAR(decoded.peak, 0.5, 0.08);
}

INSTANTIATE_TEST_SUITE_P(Files, AudioFormats, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(AudioDecoding, EndsWhereTheDataEndsWhateverTheHeaderClaims) {
  test::TempDir dir;
  fs::path path = dir.path() / "cut.wav";
  sndfile_tone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2);
  std::string bytes = read_bytes(path);
  // Half the data is gone; the header still counts all of it.
  write_bytes(path, bytes.substr(0, 44 + (bytes.size() - 44) / 2));
  auto source = decode_path(path);
  ASSERT_TRUE(source.ok()) << source.error().text;
  EXPECT_NEAR(static_cast<double>(read_through(**source).frames), 12000, 10);
}

long read_so_far() {
  std::istringstream io(test::read_file("/proc/self/io"));
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

TEST(AudioDecoding, ReadsALongFileAsItPlaysNotWhole) {
  test::TempDir dir;
  fs::path path = dir.path() / "long.wav";
  write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone(440, 60, 48000, 2));  // 11 MB
  long before = read_so_far();
  auto source = decode_path(path);
  ASSERT_TRUE(source.ok()) << source.error().text;
  long opened = read_so_far();
  std::vector<float> buffer(1024 * 2);
  ASSERT_EQ((*source)->read(buffer.data(), 1024), 1024u);
  long first_read = read_so_far();
  EXPECT_LE(opened - before, static_cast<long>(kReadBufferSize) * 2);
  EXPECT_LE(first_read - before, static_cast<long>(kReadBufferSize) * 3);
}

// What a file dialog can be pointed at besides sound files: none of these
// is opened for decoding, and none may make the open wait (a FIFO with no
// writer would block an ordinary open until someone writes to it).
TEST(OpeningASoundFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  test::TempDir dir;
  fs::path fifo = dir.path() / "fifo.mp3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path socket_path = dir.path() / "socket.mp3";
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::path directory = dir.path() / "folder.mp3";
  fs::create_directory(directory);
  fs::path link_to_fifo = dir.path() / "link.mp3";
  fs::create_symlink(fifo, link_to_fifo);
  fs::path wav = dir.path() / "sound.wav";
  sndfile_tone(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2);
  fs::path link_to_wav = dir.path() / "wav-link.mp3";
  fs::create_symlink(wav, link_to_wav);

  const std::pair<fs::path, const char*> cases[] = {
      {fifo, kNotRegularFileText},
      {link_to_fifo, kNotRegularFileText},
      {socket_path, "No such device or address"},
      {directory, kNotRegularFileText},
      {"/dev/zero", kNotRegularFileText},
      {dir.path() / "missing.mp3", "No such file or directory"},
      {link_to_wav, ""},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path.string());
    auto opening = std::async(std::launch::async, [&, p = path] { return open_for_reading(p); });
    if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Let the open go, so that the test ends.
      close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << "the open waits";
      continue;
    }
    auto file = opening.get();
    if (*error == '\0') {
      ASSERT_TRUE(file.ok()) << file.error().text;
      // Reads block again, as the decoder expects of a regular file.
      EXPECT_EQ(fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0);
      EXPECT_TRUE(decode(std::move(*file)).ok());
    } else {
      ASSERT_FALSE(file.ok());
      EXPECT_EQ(file.error().text, error);
    }
  }
  close(listener);
}

}  // namespace
}  // namespace brrap
