// Any options for the open dialog, as the page could send them: JSON text
// under `options`, or filters built from the input. Options are taken or
// refused with the "invalid args" text for `options`; every extension
// taken is letters and digits, and its pattern, run by GTK's own matcher
// against file names from the input, answers at once (a pattern that
// backtracked held the GUI thread for minutes: libFuzzer's time-out calls
// that a hang).
#include <fuzzer/FuzzedDataProvider.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "facilities/dialog_options.hpp"
#include "glue/glib.hpp"

namespace {

using brrap::Json;
using brrap::Request;

void check(bool holds) {
  if (!holds) std::abort();
}

// A JSON value of any kind, mostly strings, from the input.
Json any_value(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return nullptr;
    case 1:
      return input.ConsumeBool();
    case 2:
      return input.ConsumeIntegral<int>();
    case 3:
      return Json::array({input.ConsumeRandomLengthString(16)});
    default:
      return input.ConsumeRandomLengthString(32);
  }
}

Json built_options(FuzzedDataProvider& input) {
  Json options = Json::object();
  for (const char* key : {"title", "multiple", "directory", "defaultPath", "canCreateDirectories"})
    if (input.ConsumeBool()) options[key] = any_value(input);
  Json filters = Json::array();
  for (int f = input.ConsumeIntegralInRange(0, 3); f > 0; --f) {
    Json extensions = Json::array();
    for (int e = input.ConsumeIntegralInRange(0, 4); e > 0; --e)
      extensions.push_back(input.ConsumeBool() ? any_value(input)
                                               : Json(input.ConsumeRandomLengthString(24)));
    filters.push_back({{"name", input.ConsumeRandomLengthString(16)}, {"extensions", extensions}});
  }
  options["filters"] = filters;
  return options;
}

bool letters_and_digits(const std::string& text) {
  if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return false;
  for (const char* c = text.c_str(); *c; c = g_utf8_next_char(c))
    if (!g_unichar_isalnum(g_utf8_get_char(c))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Json options;
  if (input.ConsumeBool()) {
    options = Json::parse(input.ConsumeRandomLengthString(512), nullptr, false);
    if (options.is_discarded()) return 0;
  } else {
    options = built_options(input);
  }
  // Page text is UTF-8 by the time it reaches us: the bridge refuses what is not.
  try {
    (void)options.dump();
  } catch (const Json::exception&) {
    return 0;
  }
  Request request{.name = "plugin:dialog|open", .payload = Json{{"options", options}}};
  auto read = brrap::read_open_options(request);
  if (!read) {
    check(read.error().text.starts_with("invalid args `options` for command `open`: "));
    return 0;
  }
  std::string name = input.ConsumeRemainingBytesAsString();
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) name = "x.aaaa";
  for (const auto& filter : read->filters) {
    auto gtk_filter = brrap::glib::take_ref(GTK_FILE_FILTER(g_object_ref_sink(gtk_file_filter_new())));
    for (const auto& extension : filter.extensions) {
      check(letters_and_digits(extension));
      auto pattern = brrap::any_case_pattern(extension);
      check(pattern.starts_with("*.") && pattern.find('*', 1) == std::string::npos);
      gtk_file_filter_add_pattern(gtk_filter.get(), pattern.c_str());
    }
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    // The input's own name, and the shape that made backtracking blow up.
    for (const std::string& shown : {name, "x." + std::string(64, 'a'), name + "." + name}) {
      info.display_name = shown.c_str();
      (void)gtk_file_filter_filter(gtk_filter.get(), &info);
    }
  }
  return 0;
}
