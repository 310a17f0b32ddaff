/*
 * Reads two environment variables to decide whether a driver may attach, and ties WebKit's
 * automation signals to the app. The handlers form a chain: allowing automation on a context
 * connects the session handler, which connects the one that supplies the view. Both are given the
 * app as a raw pointer, so it must outlive them.
 */
#include "automation.hpp"

#include <cstdlib>
#include <string_view>

#include "framework.hpp"
#include "window.hpp"

namespace brrap {

bool automation_requested() {
  const char* ours = std::getenv(kAutomationVariable);
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  // The first must be exactly "1", so "true" leaves automation off; the second need only be
  // non-empty.
  return ours && std::string_view(ours) == "1" && server && *server;
}

namespace {

WebKitWebView* create_web_view_cb(WebKitAutomationSession*, gpointer data) noexcept {
  auto* app = static_cast<App*>(data);
  auto* window = app->get_window(app->description().window.label);
  // The driver gets the existing window's view, not a new one.
  return window ? window->web_view() : nullptr;
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) noexcept {
  auto* app = static_cast<App*>(data);
  const auto& identity = app->description().identity;
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity.product_name.c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view_cb), app);
}

}  // namespace

void allow_automation(App& app, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(automation_started_cb), &app);
}

}  // namespace brrap
