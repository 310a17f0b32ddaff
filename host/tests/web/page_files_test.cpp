/*
 * Checks how request paths become embedded files and how those files are unpacked. resolve() turns
 * a path into a key of the table, and serve() answers with that key, the unpacked bytes and a
 * content type. The first tests use the program's own table and compare it with the page build on
 * disk. The last two build small tables by hand, to reach a missing entry document and data that
 * can't be unpacked.
 */
#include "web/page_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/brrap_description.hpp"
#include "servers.hpp"

namespace brrap {
namespace {

namespace fs = std::filesystem;

std::string bytes_text(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The asset names carry content hashes, so the expectations read them from
// the page build itself.
std::string first_asset(const std::string& extension) {
  // Directory order is unspecified, so with several files of one extension any of them may be
  // returned.
  for (const auto& entry : fs::directory_iterator(fs::path(BRRAP_DIST_DIR) / "assets"))
    if (entry.path().extension() == extension) return "/assets/" + entry.path().filename().string();
  return "";
}

class PageFilesTest : public testing::Test {
 protected:
  // files refers into the description, so description must be declared first and live as long.
  std::unique_ptr<Description> description = generate_description();
  const PageFiles& files = description->page_files;
};

TEST_F(PageFilesTest, ServesEveryEmbeddedFileAsBuilt) {
  std::size_t checked = 0;
  for (const auto& file : files.table()) {
    std::string path = file.path;
    // substr(1) drops the leading slash: joining an absolute path with "/" would discard the base
    // directory.
    fs::path source = path.starts_with("/music/")
                          ? fs::path(BRRAP_SOURCE_DIR) / "public" / path.substr(1)
                          : fs::path(BRRAP_DIST_DIR) / path.substr(1);
    auto served = files.serve(path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->key, path);
    EXPECT_EQ(bytes_text(served->bytes), test::read_file(source)) << path;
    // Packing may grow a file by at most 15 bytes: one of 1000 bytes may take up to 1015 in the
    // table.
    EXPECT_LT(file.stored_size, file.served_size + 16) << path;
    ++checked;
  }
  // Every file of the page build and both sounds, nothing else.
  std::size_t expected = 2;
  // The loop above can't notice a file absent from the table, so the disk is counted too.
  // Directories add 0.
  for (const auto& entry : fs::recursive_directory_iterator(BRRAP_DIST_DIR))
    expected += entry.is_regular_file();
  EXPECT_EQ(checked, expected);
}

TEST_F(PageFilesTest, LooksUpPathsByTheFourStepRule) {
  const std::string script = first_asset(".js");
  // On an empty name, script.substr(1) below would throw.
  ASSERT_FALSE(script.empty());
  struct Case {
    std::string request;
    std::string key;
  };
  // Rows that end at /index.html could also get there by the fallback for unknown paths. The
  // script and sound rows show the slash handling by itself: a missing leading slash or an extra
  // trailing one still finds the file.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/index.html/", "/index.html"},
      {script, script},
      {script.substr(1), script},
      {script + "/", script},
      {"/assets/", "/index.html"},
      {"/assets", "/index.html"},
      {"/music/uoooo.mp3", "/music/uoooo.mp3"},
      {"/music/uoooo.mp3/", "/music/uoooo.mp3"},
      {"/music/", "/index.html"},
      {"/no/such/file.js", "/index.html"},
      {"/settings", "/index.html"},
      {"//index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    auto key = files.resolve(c.request);
    ASSERT_TRUE(key) << c.request;
    EXPECT_EQ(*key, c.key) << "request " << c.request;
  }
}

TEST_F(PageFilesTest, NamesContentTypesTheViewAccepts) {
  struct Case {
    std::string path;
    std::string type;
  };
  const Case cases[] = {
      {"/", "text/html"},
      {first_asset(".js"), "text/javascript"},
      {"/music/brrap.mp3", "audio/mpeg"},
  };
  for (const auto& c : cases) {
    auto served = files.serve(c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
  }
  // Unknown extensions fall back to a guess from the content.
  const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
  EXPECT_EQ(content_type_for("/image.bin", png), "image/png");
}

// The fallback needs /index.html in the table. Without it an unknown path resolves to nothing and
// serve() fails, while a known file of zero bytes is still a success.
TEST(PageFilesWithoutEntryDocument, AnswerNothingForUnknownPaths) {
  const unsigned char empty_brotli[] = {0x3b};  // a Brotli stream holding zero bytes
  const embedded::EmbeddedFile table[] = {{"/a.txt", empty_brotli, 1, 0}};
  PageFiles files(table);
  EXPECT_EQ(files.resolve("/a.txt"), std::optional<std::string_view>("/a.txt"));
  EXPECT_FALSE(files.resolve("/b.txt"));
  EXPECT_FALSE(files.serve("/b.txt"));
  auto served = files.serve("/a.txt");
  ASSERT_TRUE(served) << served.error().text;
  EXPECT_TRUE(served->bytes.empty());
}

// The lookup succeeds here and the unpacking fails. The error names the resolved key, /index.html,
// though the request was "/".
TEST(PageFilesCorrupt, ReportCorruptionInsteadOfServingGarbage) {
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  const embedded::EmbeddedFile table[] = {{"/index.html", junk, sizeof junk, 100}};
  PageFiles files(table);
  auto served = files.serve("/");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().text, "corrupt embedded file /index.html");
}

}  // namespace
}  // namespace brrap
