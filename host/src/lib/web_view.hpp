// The web view that shows the page: its own ephemeral, sandboxed WebKit
// context, the page files served under our own address scheme, and the
// navigation rules that keep foreign pages away from the command bridge.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace brrap {

class App;
class Window;

inline constexpr std::string_view kPageScheme = "brrap";
inline constexpr std::string_view kPageOrigin = "brrap://localhost";

WebKitWebView* create_web_view(App& app, Window& window);
void load_page(App& app, WebKitWebView* view, const std::string& content);

// The engine settings the web process takes from the environment; call
// before any other thread exists.
void configure_web_process_environment();

// Whether the view shows a page of our own (the embedded files, or the
// development server when the program was pointed at it).
bool is_local_page(App& app, WebKitWebView* view);

// The environment variable that points the host at Vite's development server.
inline constexpr const char* kDevServerVariable = "BRRAP_DEV_SERVER";

}  // namespace brrap
