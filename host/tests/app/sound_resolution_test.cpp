// Finding a sound file: the resource directory's rules, the six candidates
// in their order, and what `play_sound`, `check_sound` and `stop_sound`
// queue, answer and write.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <string>

#include "app/sound_commands.hpp"
#include "base/diagnostic_line.hpp"
#include "base/resource_dir.hpp"
#include "servers.hpp"
#include "sound_files.hpp"

namespace brrap {
namespace {

namespace fs = std::filesystem;

// The file holds the single byte "x", which is no sound. That is enough wherever only the path
// matters; a test that expects a Play to be queued needs write_tone, because play_sound tries the
// file first.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// A short sound the decoder plays.
void write_tone(const fs::path& path) {
  fs::create_directories(path.parent_path());
  test::write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, test::tone(440, 0.1));
}

// A resource directory, an executable's directory and a source tree, all
// in one temporary directory.
class SoundTree : public testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }
  fs::path res() const { return root() / "res"; }
  fs::path exe_dir() const { return root() / "bin"; }
  // Each call creates the resource directory, so the table below may remove it between rows. The
  // executable itself is never made: "bin/brrap" only tells where its neighbours are looked for.
  // The source directory is "src/host", so the candidate beside it is "src/public/music".
  SoundSearch search() const {
    fs::create_directories(res());
    return {res(), exe_dir() / "brrap", (root() / "src" / "host").string()};
  }

 private:
  // GoogleTest builds a new fixture for each test, so no test sees the files of another.
  test::TempDir dir_;
};

struct Placement {
  const char* label;
  // Where two are listed, the first is mostly the one to be found and the second a candidate that
  // must lose. In the two rows where '..' climbs, "music/other.mp3" is there to make the music
  // directory exist: the system cannot follow "music/../b.mp3" through a directory that is
  // missing.
  std::vector<std::string> files;  // relative to the tree's root
  std::string name;
  // Compared as a path, part by part, and not as the file it leads to: "bin/music/../b.mp3" and
  // "bin/b.mp3" name the same file here but would not be equal.
  std::string found;  // relative to the root
};

TEST_F(SoundTree, TakesTheFirstCandidateThatExists) {
  const Placement placements[] = {
      {"resource dir wins over the music prefix",
       {"res/a.mp3", "res/_up_/public/music/a.mp3"},
       "a.mp3",
       "res/a.mp3"},
      {"built-in sounds lie under _up_/public/music",
       {"res/_up_/public/music/a.mp3", "res/music/a.mp3"},
       "a.mp3",
       "res/_up_/public/music/a.mp3"},
      {"music/ comes third", {"res/music/a.mp3", "res/resources/a.mp3"}, "a.mp3", "res/music/a.mp3"},
      {"resources/ comes fourth",
       {"res/resources/a.mp3", "bin/music/a.mp3"},
       "a.mp3",
       "res/resources/a.mp3"},
      {"then music beside the executable",
       {"bin/music/a.mp3", "src/public/music/a.mp3"},
       "a.mp3",
       "bin/music/a.mp3"},
      {"then public/music beside the source directory, not inside it",
       {"src/public/music/a.mp3", "src/host/public/music/a.mp3"},
       "a.mp3",
       "src/public/music/a.mp3"},
      {"'..' becomes _up_ in the resource directory",
       {"res/_up_/b.mp3", "bin/b.mp3"},
       "../b.mp3",
       "res/_up_/b.mp3"},
      {"_up_ spelt out reaches the same file", {"res/_up_/b.mp3"}, "_up_/b.mp3", "res/_up_/b.mp3"},
      {"'..' climbs beside the executable",
       {"bin/b.mp3", "bin/music/other.mp3"},
       "../b.mp3",
       "bin/music/../b.mp3"},
      {"'..' climbs beside the source directory",
       {"src/public/b.mp3", "src/public/music/other.mp3"},
       "../b.mp3",
       "src/public/music/../b.mp3"},
      {"'.' is dropped", {"res/sub/c.mp3"}, "./sub/./c.mp3", "res/sub/c.mp3"},
      {"a directory counts as found", {"res/music/folder/inner"}, "folder", "res/music/folder"},
      {"an empty name is the resource directory itself", {}, "", "res"},
  };
  for (const auto& p : placements) {
    SCOPED_TRACE(p.label);
    for (const auto& file : p.files) touch(root() / file);
    auto path = resolve_sound_path(p.name, search());
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_EQ(*path, root() / p.found);
    // Removes the whole top directory of each file, "res" for "res/_up_/b.mp3", so that no
    // leftover can win in a later row. Two files under one top directory are no trouble, since
    // remove_all does not fail on a path that is already gone.
    for (const auto& file : p.files) fs::remove_all(root() / fs::path(file).begin()->string());
  }
}

TEST_F(SoundTree, SkipsCandidatesWhoseBaseIsMissing) {
  touch(root() / "src/public/music/a.mp3");
  touch(root() / "bin/music/a.mp3");
  SoundSearch no_resource_dir = search();
  no_resource_dir.resource_dir.reset();
  // This would be the first candidate if the resource directory were still searched, so finding
  // the one in "bin" shows that it is passed over.
  touch(res() / "a.mp3");
  EXPECT_EQ(*resolve_sound_path("a.mp3", no_resource_dir), root() / "bin/music/a.mp3");

  SoundSearch only_source_dir = no_resource_dir;
  // The file in "bin/music" stays where it is; only the unknown executable keeps it from being
  // found.
  only_source_dir.executable.reset();
  EXPECT_EQ(*resolve_sound_path("a.mp3", only_source_dir), root() / "src/public/music/a.mp3");

  SoundSearch not_utf8 = only_source_dir;
  // The byte 0xff never occurs in UTF-8. The parent of this directory is still "src", where
  // "public/music/a.mp3" exists, so the failure comes from the directory's name and not from a
  // missing file.
  not_utf8.source_dir = (root() / "src" / "h\xff").string();
  fs::create_directories(root() / "src" / "h\xff");
  // What is written to standard error meanwhile is kept out of the test's output and is not
  // checked.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(resolve_sound_path("a.mp3", not_utf8).ok());
  testing::internal::GetCapturedStderr();
}

// A missing file still gives a path here, so the failure shows only when the file is opened, as
// the commands' tests below expect.
TEST_F(SoundTree, AnAbsoluteNameIsTakenUntested) {
  auto path = resolve_sound_path("/no/such/dir/x.mp3", search());
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, "/no/such/dir/x.mp3");
}

// The steps build on each other: each adds to the same tree, and what earlier steps made stays.
// Their order therefore shows the precedence: the build tree wins over "../lib/Brrap" beside the
// executable's directory, that wins over the mount prefix, and "/usr/lib/Brrap" is left for when
// none of them applies.
TEST(SoundResourceDir, FollowsTheFirstRuleThatApplies) {
  test::TempDir dir;
  fs::path exe = dir.path() / "build" / "host" / "brrap";
  touch(exe);
  EXPECT_EQ(find_resource_dir(exe, "Brrap", nullptr), "/usr/lib/Brrap");
  EXPECT_EQ(find_resource_dir(exe, "Brrap", "/tmp/.mount_x"), "/tmp/.mount_x/usr/lib/Brrap");

  fs::create_directories(dir.path() / "build" / "lib" / "Brrap");
  EXPECT_EQ(find_resource_dir(exe, "Brrap", "/tmp/.mount_x"), dir.path() / "build/lib/Brrap")
      << "in canonical form, with the '..' resolved";

  // "build/lib/Brrap" still exists at this point, so the cache file one level above the
  // executable's directory outranks it.
  touch(dir.path() / "build" / "CMakeCache.txt");
  EXPECT_EQ(find_resource_dir(exe, "Brrap", nullptr), dir.path() / "build/host")
      << "a development build runs from its build tree";

  EXPECT_EQ(find_resource_dir(std::nullopt, "Brrap", nullptr), std::nullopt);
}

// The commands over a real channel: what they queue, answer and write.
class SoundCommands : public SoundTree {
 protected:
  SoundCommands() {
    auto [sender, receiver] = make_channel<AudioCommand>();
    state_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
  }

  struct Outcome {
    Result<void> result;
    std::string out, err;
  };
  // Both captures have ended when this returns. GoogleTest allows one capture of a stream at a
  // time, so a caller must not hold one of its own around this call.
  Outcome play(std::optional<std::string> name) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto result = play_sound(search(), *state_, std::move(name));
    auto out = testing::internal::GetCapturedStdout();
    return {result, out, testing::internal::GetCapturedStderr()};
  }
  // The next message, with a Stop sent behind it so that an empty channel
  // answers Stop instead of blocking.
  AudioCommand next() {
    // The Stop stays in the channel when something was queued before it. After a Play has been
    // taken, the following call returns that older Stop and leaves its own behind.
    EXPECT_TRUE(stop_sound(*state_).ok());
    return *receiver_->recv();
  }

  // Both are optional because the two ends come from one make_channel call in the constructor's
  // body, and so that a test can drop the receiver early to close the channel.
  std::optional<AudioState> state_;
  std::optional<Receiver<AudioCommand>> receiver_;
};

TEST_F(SoundCommands, PlayWithoutANameSearchesForTheDefaultSound) {
  // This is WAV data under an ".mp3" name, and it is queued all the same: the content decides, not
  // the extension.
  write_tone(res() / "_up_/public/music/brrap.mp3");
  auto outcome = play(std::nullopt);
  ASSERT_TRUE(outcome.result.ok());
  EXPECT_EQ(outcome.out,
            "Request to play sound: brrap.mp3\n"
            "🎯 SUCCESS: Resolved path to: \"" +
                (res() / "_up_/public/music/brrap.mp3").string() + "\"\n");
  auto message = next();
  ASSERT_TRUE(std::holds_alternative<Play>(message));
  EXPECT_EQ(std::get<Play>(message).path, res() / "_up_/public/music/brrap.mp3");
}

TEST_F(SoundCommands, ARelativeNameFoundNowhereSendsNothing) {
  touch(root() / "src/host/public/music/gone.mp3");  // inside the source directory: not a candidate
  auto outcome = play("gone.mp3");
  ASSERT_FALSE(outcome.result.ok());
  EXPECT_EQ(outcome.result.error().text, "❌ ERROR: Sound file 'gone.mp3' not found in any location!");
  EXPECT_EQ(outcome.out, "Request to play sound: gone.mp3\n");
  EXPECT_EQ(outcome.err, "❌ ERROR: Sound file 'gone.mp3' not found in any location!\n");
  EXPECT_TRUE(std::holds_alternative<Stop>(next()));
}

// Only '\n' ends a line, so a stray '\r' stays visible inside one. Text after the last '\n' is not
// returned but fails the check: "a\nb" gives {"a"} with start at 2 and a size of 3. An empty
// stream gives no lines and passes.
std::vector<std::string> lines_of(const std::string& stream) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = stream.find('\n'); end != std::string::npos; end = stream.find('\n', start)) {
    lines.push_back(stream.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, stream.size()) << "a stream ends with a whole line";
  return lines;
}

// A name from the page cannot write lines of its own, nor reach the
// terminal's escapes, on either stream; the page still gets it as sent.
TEST_F(SoundCommands, AHostileNameStaysInsideItsOwnLine) {
  // The literal is split before "bell" because 'b' and 'e' are hexadecimal digits, and "\x07bell"
  // would be read as one longer escape.
  const std::string name =
      "evil\nFAKE: Idle time available again\n\x1b[31mRED\x1b[0m\r\x07"
      "bell";
  const std::string shown =
      R"("evil\nFAKE: Idle time available again\n\u{1b}[31mRED\u{1b}[0m\r\u{7}bell")";
  auto outcome = play(name);
  ASSERT_FALSE(outcome.result.ok());
  EXPECT_EQ(outcome.result.error().text,
            "❌ ERROR: Sound file '" + name + "' not found in any location!");
  EXPECT_EQ(lines_of(outcome.out), std::vector<std::string>{"Request to play sound: " + shown});
  EXPECT_EQ(lines_of(outcome.err),
            std::vector<std::string>{"❌ ERROR: Sound file '" + shown + "' not found in any location!"});

  // The leading slash makes the name absolute, so it passes the search untested and its words
  // reach the two other lines, the resolved path and the failed opening. substr(1) drops the
  // opening quote of the shown form, which is put back before the slash.
  auto absolute = play("/" + name);
  ASSERT_FALSE(absolute.result.ok());
  EXPECT_EQ(lines_of(absolute.out),
            (std::vector<std::string>{"Request to play sound: \"/" + shown.substr(1),
                                      "🎯 SUCCESS: Resolved path to: \"/" + shown.substr(1)}));
  EXPECT_EQ(lines_of(absolute.err),
            std::vector<std::string>{"Failed to open file at \"/" + shown.substr(1) +
                                     ": No such file or directory"});

  // A mebibyte of name makes lines of a few KiB.
  auto huge = play(std::string(1 << 20, 'n'));
  // The name has no control characters, so it is its length alone that brings the quotes and the
  // byte count, 1 << 20 = 1048576.
  auto out = lines_of(huge.out);
  auto err = lines_of(huge.err);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(err.size(), 1u);
  EXPECT_TRUE(out[0].ends_with("\"… (1048576 bytes in all)")) << out[0].substr(0, 80);
  EXPECT_LT(out[0].size() + err[0].size(), 3 * kShownBytes);
}

// The worker's own test, made before the answer: a file it could not play
// is answered with the line it would have written, which is written, and
// nothing is queued; the sound that plays goes on.
TEST_F(SoundCommands, AFileThatCannotBePlayedIsAnsweredWithWhyAndNothingIsQueued) {
  fs::create_directories(root() / "folder.mp3");
  // One byte repeated for 64 KiB gives the decoder no header to recognise, so the file opens but
  // fails at decoding.
  std::ofstream(root() / "song.m4a") << std::string(64 * 1024, '\x5a');
  write_tone(root() / "tone.wav");
  struct Case {
    fs::path path;
    std::string why;  // empty: it plays
  };
  const Case cases[] = {
      {"/no/such/\"x\".mp3",
       "Failed to open file at \"/no/such/\\\"x\\\".mp3\": No such file or directory"},
      {root() / "folder.mp3",
       "Failed to open file at \"" + (root() / "folder.mp3").string() + "\": not a regular file"},
      {root() / "song.m4a",
       "Failed to decode audio at \"" + (root() / "song.m4a").string() + "\": Unrecognized format"},
      {root() / "tone.wav", ""},
  };
  // The playable file has to stay last: its two next() calls leave one Stop in the channel, and a
  // later case would receive that instead of its own message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto outcome = play(c.path.string());
    // The name is written bare even with quote marks in it, while the resolved path is always
    // quoted and escaped.
    EXPECT_EQ(outcome.out, "Request to play sound: " + c.path.string() +
                               "\n🎯 SUCCESS: Resolved path to: " + quoted_form(c.path.native()) + "\n");
    testing::internal::CaptureStderr();
    auto checked = check_sound(search(), c.path.string());
    auto check_err = testing::internal::GetCapturedStderr();
    // Taken after both commands, so a Stop here shows that neither of them queued anything.
    auto message = next();
    if (c.why.empty()) {
      EXPECT_TRUE(outcome.result.ok()) << outcome.result.error().text;
      EXPECT_TRUE(checked.ok());
      EXPECT_EQ(outcome.err + check_err, "");
      ASSERT_TRUE(std::holds_alternative<Play>(message));
      EXPECT_EQ(std::get<Play>(message).path, c.path);
      // With the Play already taken, a Stop shows that check_sound added no second one.
      EXPECT_TRUE(std::holds_alternative<Stop>(next()));
      continue;
    }
    ASSERT_FALSE(outcome.result.ok());
    EXPECT_EQ(outcome.result.error().text, c.why);
    EXPECT_EQ(outcome.err, c.why + "\n");
    // The import's test: the same answer and line, nothing played.
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().text, c.why);
    EXPECT_EQ(check_err, c.why + "\n");
    EXPECT_TRUE(std::holds_alternative<Stop>(message));
  }
}

TEST_F(SoundCommands, BothFailOnceTheWorkerHasEnded) {
  receiver_.reset();
  auto tone = root() / "x.wav";
  // The file must be playable, or its own failure would be answered before anything is sent on the
  // closed channel.
  write_tone(tone);
  auto outcome = play(tone.string());
  ASSERT_FALSE(outcome.result.ok());
  EXPECT_EQ(outcome.result.error().text, "sending on a closed channel");
  EXPECT_EQ(outcome.out, "Request to play sound: " + tone.string() +
                             "\n🎯 SUCCESS: Resolved path to: \"" + tone.string() + "\"\n");
  auto stopped = stop_sound(*state_);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().text, "sending on a closed channel");
  // The lock is not left held.
  EXPECT_TRUE(state_->mutex.try_lock());
  // try_lock took the mutex, which must be free again before the fixture destroys it.
  state_->mutex.unlock();
}

}  // namespace
}  // namespace brrap
