#include "base/library_lines.hpp"

#include <cstring>

#include "base/diagnostics.hpp"
#include "base/diagnostic_line.hpp"

namespace brrap {

namespace {

// The level is a set of bits that may also hold flags such as the fatal one, so bits are tested,
// most severe first.
const char* level_name(GLogLevelFlags level) {
  if (level & G_LOG_LEVEL_ERROR) return "ERROR";
  if (level & G_LOG_LEVEL_CRITICAL) return "CRITICAL";
  if (level & G_LOG_LEVEL_WARNING) return "WARNING";
  if (level & G_LOG_LEVEL_MESSAGE) return "Message";
  if (level & G_LOG_LEVEL_INFO) return "INFO";
  return "DEBUG";
}

// A field's text: GLib gives strings with length -1, NUL-ended.
std::string_view field_text(const GLogField& field) {
  if (!field.value) return {};
  const auto* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text)
                          : std::string_view(text, static_cast<std::size_t>(field.length));
}

// Messages a library writes for the developers who build on it, not for
// the one who runs the program: a user reads them as the program's fault.
// They are taken at debug level, shown where G_MESSAGES_DEBUG asks for
// their domain; every other message of the same library is left as it is.
struct DeveloperNotice {
  std::string_view domain, message;
};
constexpr DeveloperNotice developer_notices[] = {
    // Debian 13's tray library, at every start; the library it points to is
    // in no Debian release.
    {"libayatana-appindicator",
     "libayatana-appindicator is deprecated. Please use libayatana-appindicator-glib in newly "
     "written code."},
};

GLogLevelFlags level_for(GLogLevelFlags level, std::string_view domain, std::string_view message) {
  for (const auto& notice : developer_notices) {
    if (domain == notice.domain && message == notice.message)
      return static_cast<GLogLevelFlags>((level & ~G_LOG_LEVEL_MASK) | G_LOG_LEVEL_DEBUG);
  }
  return level;
}

}  // namespace

std::string library_line(std::string_view source, std::string_view message) {
  // Only one line end goes: "a\n\n" still holds a newline, so it comes out quoted.
  if (message.ends_with('\n')) message.remove_suffix(1);
  return std::string(source) + ": " + text_for_line(message);
}

GLogWriterOutput write_glib_message(GLogLevelFlags level, const GLogField* fields, gsize count,
                                    gpointer) noexcept {
  try {
    std::string_view domain, message;
    for (gsize i = 0; i < count; ++i) {
      if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
      if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
    }
    level = level_for(level, domain, message);
    const std::string domain_text(domain);
    if (g_log_writer_default_would_drop(level, domain.empty() ? nullptr : domain_text.c_str()))
      return G_LOG_WRITER_HANDLED;
    std::string source =
        domain.empty() ? level_name(level) : text_for_line(domain) + "-" + level_name(level);
    write_line(stderr, library_line(source, message));
  } catch (...) {
    report_caught("writing a library's message");
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace brrap
