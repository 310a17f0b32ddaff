// What the libraries under the program write for themselves (GLib and the
// libraries that log through it: GTK, GIO, WebKit, the tray's; the Wayland
// client library), which may carry a peer's words: a compositor's protocol
// error, a bus's error text. Each message becomes one line of ours, its
// text in the form that keeps it inside that line, so no peer can break a
// line, move the terminal's cursor or pass off a line as the program's own.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace brrap {

// "<source>: <message>", the message without the line end it was given
// with, in `text_for_line`'s form.
std::string library_line(std::string_view source, std::string_view message);

// GLib's writer for the whole process (g_log_set_writer_func): messages the
// default writer would drop (debug and info unless G_MESSAGES_DEBUG asks
// for them) are dropped; the rest written on standard error as
// "<domain>-<LEVEL>: <message>". A library's notice to its own developers
// (Debian 13's tray library saying it is deprecated) counts as debug. A
// fatal message still ends the process, after its line.
GLogWriterOutput write_glib_message(GLogLevelFlags level, const GLogField* fields, gsize count,
                                    gpointer) noexcept;

}  // namespace brrap
