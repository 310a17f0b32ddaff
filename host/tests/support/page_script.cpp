/*
 * Runs GTK's main loop by hand on the calling thread and builds page scripts on top of it.
 * Starting a script returns at once; its result arrives through a callback, which needs the loop
 * to be run, so waiting for a script means pumping until its `done` is set.
 */
#include "page_script.hpp"

#include <gtk/gtk.h>
#include <jsc/jsc.h>

#include "glue/glib.hpp"

namespace brrap::test {

bool pump_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  // Everything pending is handled before each look at the predicate, so it sees the effects of
  // those events.
  return wait_until(
      [&] {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        return predicate();
      },
      timeout, 5ms);
}

void pump_for(std::chrono::milliseconds time) {
  (void)pump_until([] { return false; }, time);
}

std::shared_ptr<Script> start_script(WebKitWebView* view, const std::string& body) {
  auto script = std::make_shared<Script>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the heap reference made for this call, so a result that comes after
        // run_script timed out still has a Script to write to.
        std::unique_ptr<std::shared_ptr<Script>> script(static_cast<std::shared_ptr<Script>*>(data));
        glib::Error error;
        auto value = glib::take_ref(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, error.out()));
        // Undefined is told apart first, as it has no JSON form.
        if (!value)
          (*script)->result = "exception: " + error.message();
        else if (jsc_value_is_undefined(value.get()))
          (*script)->result = "undefined";
        else
          (*script)->result = glib::take_string(jsc_value_to_json(value.get(), 0)).get();
        (*script)->done = true;
      },
      new std::shared_ptr<Script>(script));
  return script;
}

std::string run_script(WebKitWebView* view, const std::string& body,
                       std::chrono::milliseconds timeout) {
  auto script = start_script(view, body);
  if (!pump_until([&] { return script->done; }, timeout)) return "timed out";
  return script->result;
}

}  // namespace brrap::test
