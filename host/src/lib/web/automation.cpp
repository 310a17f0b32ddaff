/*
 * Turns on automation for a web context and answers two signals: a session that starts is given
 * the product's name and version, and is then connected to a handler that supplies the view. Both
 * handlers read one heap-held AutomationTarget, which is freed with the context's signal
 * connection.
 */
#include "web/automation.hpp"

#include <cstdio>
#include <string_view>

#include "base/diagnostics.hpp"

namespace brrap {

namespace {

WebKitWebView* create_web_view_cb(WebKitAutomationSession*, gpointer data) noexcept {
  auto* target = static_cast<AutomationTarget*>(data);
  // An exception leaving this noexcept callback would end the program, so it is reported and the
  // session gets a null view.
  try {
    return target->view ? target->view() : nullptr;
  } catch (...) {
    report_caught("handing the view to a WebDriver session");
    return nullptr;
  }
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer data) noexcept {
  auto* target = static_cast<AutomationTarget*>(data);
  unsigned major = 0, minor = 0, patch = 0;
  // Parts that cannot be read keep their zero: "2.1" gives 2, 1 and 0.
  std::sscanf(target->version.c_str(), "%u.%u.%u", &major, &minor, &patch);
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, target->product_name.c_str());
  webkit_application_info_set_version(info, major, minor, patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view_cb), target);
}

}  // namespace

void allow_automation(WebKitWebContext* context, AutomationTarget target) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The context keeps the target as long as it lives, and its sessions with it.
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(automation_started_cb),
      new AutomationTarget(std::move(target)),
      [](gpointer t, GClosure*) { delete static_cast<AutomationTarget*>(t); }, GConnectFlags(0));
}

}  // namespace brrap
