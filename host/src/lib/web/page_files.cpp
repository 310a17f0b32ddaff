/*
 * Turns a requested path into the bytes and content type of an embedded file. serve asks resolve
 * for the table's own path, decompresses that entry in one call and types the result by the path
 * found. Each request decompresses afresh, as nothing is cached here.
 */
#include "web/page_files.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <utility>

#include "glue/brotli.hpp"
#include "glue/glib.hpp"

namespace brrap {

PageFiles::PageFiles(std::span<const embedded::EmbeddedFile> table) : table_(table) {}

const embedded::EmbeddedFile* PageFiles::find(std::string_view key) const {
  // A binary search, so a table out of byte order by path would hide files that are in it.
  auto it = std::lower_bound(
      table_.begin(), table_.end(), key,
      [](const embedded::EmbeddedFile& f, std::string_view k) { return std::string_view(f.path) < k; });
  return it != table_.end() && std::string_view(it->path) == key ? &*it : nullptr;
}

std::optional<std::string_view> PageFiles::resolve(std::string_view path) const {
  std::string key(path);
  if (key.ends_with('/')) key.pop_back();
  if (!key.starts_with('/')) key = "/" + key;
  // For "settings/" this tries "/settings", "/settings.html", "/settings/index.html", then
  // "/index.html". An unknown path, even a missing script, thus gets the entry document rather
  // than a failure. The view returned is of the table's path, since the candidates die with the
  // loop.
  for (const auto& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")})
    if (auto* file = find(candidate)) return std::string_view(file->path);
  return std::nullopt;
}

Result<ServedFile> PageFiles::serve(std::string_view path) const {
  auto key = resolve(path);
  if (!key) return Failure{"no entry document"};
  const auto* file = find(*key);

  std::vector<unsigned char> bytes(file->served_size);
  auto decoder = brotli::make_decoder();
  std::size_t in_left = file->stored_size;
  const uint8_t* in = file->data;
  std::size_t out_left = bytes.size();
  uint8_t* out = bytes.data();
  auto status = BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &out, nullptr);
  // served_size must be exact: a longer output does not end in success, and a shorter one leaves
  // out_left above 0.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || out_left != 0)
    return Failure{std::string("corrupt embedded file ") + file->path};

  // Typed by the resolved key, so "/settings" found as "/settings.html" is text/html.
  auto type = content_type_for(*key, bytes);
  return ServedFile{std::string(*key), std::move(type), std::move(bytes)};
}

std::string content_type_for(std::string_view name, std::span<const unsigned char> content) {
  // The web view needs exact types for the page's own files (a script served
  // as text/plain does not run as a module); the desktop's guess covers the
  // rest from the name and the first bytes.
  static const std::array<std::pair<std::string_view, std::string_view>, 12> known = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".webmanifest", "application/manifest+json"},
  }};
  // Case matters here: ".PNG" falls through to the guess.
  for (const auto& [ext, type] : known)
    if (name.ends_with(ext)) return std::string(type);

  std::string file_name(name);
  gboolean uncertain = FALSE;
  auto guessed = glib::take_string(
      g_content_type_guess(file_name.c_str(), content.data(), content.size(), &uncertain));
  auto mime = glib::take_string(g_content_type_get_mime_type(guessed.get()));
  return mime ? mime.get() : "application/octet-stream";
}

}  // namespace brrap
