#include "facilities/dialog_options.hpp"

#include <glib.h>

#include <type_traits>

#include "web/arguments.hpp"

namespace brrap {

namespace {

// A field that must have JSON type `Type` when present and not null.
template <typename Type>
Result<std::optional<Type>> field(const Request& request, const Json& options, const char* key,
                                  Json::value_t kind, const char* expected) {
  auto found = options.find(key);
  if (found == options.end() || found->is_null()) return std::optional<Type>();
  if (found->type() != kind)
    return invalid_args(request, "options", type_mismatch(*found, expected) + " for `" + key + "`");
  auto value = found->get<Type>();
  if constexpr (std::is_same_v<Type, std::string>)
    if (holds_nul(value))
      return invalid_args(request, "options", kNulInString + std::string(" for `") + key + "`");
  return std::optional<Type>(std::move(value));
}

// One or more letters or digits, in any script: nothing that GTK's patterns
// read as a wildcard, a class or an escape.
bool is_extension(const std::string& text) {
  if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return false;
  for (const char* c = text.c_str(); *c; c = g_utf8_next_char(c))
    if (!g_unichar_isalnum(g_utf8_get_char(c))) return false;
  return true;
}

Result<std::vector<OpenOptions::Filter>> read_filters(const Request& request, const Json& options) {
  auto list = field<Json>(request, options, "filters", Json::value_t::array, "a sequence");
  if (!list) return list.error();
  std::vector<OpenOptions::Filter> filters;
  if (!*list) return filters;
  for (const auto& entry : **list) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("extensions") || !entry["extensions"].is_array())
      return invalid_args(request, "options",
                          "a filter needs a string `name` and a list of `extensions`");
    OpenOptions::Filter filter{entry["name"].get<std::string>(), {}};
    if (holds_nul(filter.name))
      return invalid_args(request, "options", kNulInString + std::string(" for a filter's `name`"));
    for (const auto& extension : entry["extensions"]) {
      if (!extension.is_string())
        return invalid_args(request, "options", type_mismatch(extension, "a string extension"));
      filter.extensions.push_back(extension.get<std::string>());
      if (holds_nul(filter.extensions.back()))
        return invalid_args(request, "options", kNulInString + std::string(" for an extension"));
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
  auto title = field<std::string>(request, options, "title", Json::value_t::string, "a string");
  auto multiple = field<bool>(request, options, "multiple", Json::value_t::boolean, "a boolean");
  auto directory = field<bool>(request, options, "directory", Json::value_t::boolean, "a boolean");
  auto default_path =
      field<std::string>(request, options, "defaultPath", Json::value_t::string, "a string");
  auto create =
      field<bool>(request, options, "canCreateDirectories", Json::value_t::boolean, "a boolean");
  auto filters = read_filters(request, options);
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
  for (char c : extension) {
    if (g_ascii_isalpha(c))
      pattern += std::string{'[', g_ascii_tolower(c), g_ascii_toupper(c), ']'};
    else
      pattern += c;
  }
  return pattern;
}

}  // namespace brrap
