/*
 * Turns the `options` argument of a page's open request into an OpenOptions, or into the failure
 * that answers the request. Each entry is read by its own typed lookup, and the filter list gets a
 * stricter walk that checks every name and extension. Nothing is returned half filled: one bad
 * entry fails the whole read. The pattern builder at the end relies on that check, as it escapes
 * nothing itself.
 */
#include "facilities/dialog_options.hpp"

#include <glib.h>

#include "web/arguments.hpp"

namespace brrap {

namespace {

// One or more letters or digits, in any script: nothing that GTK's patterns
// read as a wildcard, a class or an escape.
bool is_extension(const std::string& text) {
  // Validated before the walk below, because g_utf8_next_char and g_utf8_get_char need well-formed
  // UTF-8.
  if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return false;
  for (const char* c = text.c_str(); *c; c = g_utf8_next_char(c))
    if (!g_unichar_isalnum(g_utf8_get_char(c))) return false;
  return true;
}

Result<std::vector<OpenOptions::Filter>> read_filters(const Request& request, const Json& options) {
  auto list = arg_entry<Json::array_t>(request, "options", options, "filters");
  if (!list) return list.error();
  std::vector<OpenOptions::Filter> filters;
  // An absent list gives no filters, the same result as an empty one.
  if (!*list) return filters;
  for (const auto& entry : **list) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("extensions") || !entry["extensions"].is_array())
      return invalid_args(request, "options",
                          "a filter needs a string `name` and a list of `extensions`");
    OpenOptions::Filter filter{entry["name"].get<std::string>(), {}};
    if (holds_nul(filter.name))
      return invalid_args(request, "options", kNulInString + std::string(" for a filter's `name`"));
    // An empty list passes and leaves the filter without extensions.
    for (const auto& extension : entry["extensions"]) {
      if (!extension.is_string())
        return invalid_args(request, "options", type_mismatch(extension, "a string extension"));
      filter.extensions.push_back(extension.get<std::string>());
      if (holds_nul(filter.extensions.back()))
        return invalid_args(request, "options", kNulInString + std::string(" for an extension"));
      // "wav" passes, while "tar.gz" fails at its dot. Text that is not UTF-8 also ends here, so
      // the dump replaces bad bytes where its default handler would throw.
      if (!is_extension(filter.extensions.back()))
        return invalid_args(
            request, "options",
            "invalid value: " + extension.dump(-1, ' ', false, Json::error_handler_t::replace) +
                ", expected an extension of letters and digits");
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

Result<OpenOptions> read_open_options(const Request& request) {
  auto given = arg<Json>(request, "options");
  if (!given) return given.error();
  const Json& options = *given;

  OpenOptions open;
  auto title = arg_entry<std::string>(request, "options", options, "title");
  auto multiple = arg_entry<bool>(request, "options", options, "multiple");
  auto directory = arg_entry<bool>(request, "options", options, "directory");
  auto default_path = arg_entry<std::string>(request, "options", options, "defaultPath");
  auto create = arg_entry<bool>(request, "options", options, "canCreateDirectories");
  auto filters = read_filters(request, options);
  // All six reads are done by now, and the first failure in this order is the one reported: a bad
  // title hides a bad filter. The dereferences below need this loop to have found none.
  for (const Failure* error :
       {title ? nullptr : &title.error(), multiple ? nullptr : &multiple.error(),
        directory ? nullptr : &directory.error(), default_path ? nullptr : &default_path.error(),
        create ? nullptr : &create.error(), filters ? nullptr : &filters.error()})
    if (error) return *error;
  // `recursive`, `pickerMode` and `fileAccessMode` mean nothing to GTK's
  // chooser and are accepted as they come.
  open.title = *title;
  open.multiple = multiple->value_or(false);
  open.directory = directory->value_or(false);
  open.default_path = *default_path;
  open.can_create_directories = create->value_or(false);
  open.filters = std::move(filters).value();
  return open;
}

std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // Goes byte by byte: "mp3" becomes "*.[mM][pP]3". The bytes of a non-ASCII letter are not ASCII
  // letters, so they are copied whole and still match in one case only.
  for (char c : extension) {
    if (g_ascii_isalpha(c))
      pattern += std::string{'[', g_ascii_tolower(c), g_ascii_toupper(c), ']'};
    else
      pattern += c;
  }
  return pattern;
}

}  // namespace brrap
