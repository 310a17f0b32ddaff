/*
 * Receives the page's script messages and answers them through WebKit's reply object. A message
 * becomes a Request with its name, payload, window and locality, and goes to the app together with
 * a callback that wraps the Responder. That callback may be called during the handling or later,
 * since it shares ownership of the Responder. The result goes back as JSON with either an "ok" or
 * an "error" key.
 */
#include "bridge.hpp"

#include <jsc/jsc.h>

#include <memory>
#include <string>

#include "framework.hpp"
#include "glue/glib.hpp"
#include "glue/webkit.hpp"
#include "web_view.hpp"
#include "window.hpp"

namespace brrap {

namespace {

// What the signal handler needs, freed with its connection; the three pointers are borrowed and
// must stay valid while messages can arrive.
struct BridgeContext {
  App* app;
  Window* window;
  WebKitWebView* view;
};

// Answers the page once; later answers are dropped. The reply and its script
// context stay alive until then, however long a dialog keeps the user.
class Responder {
 public:
  Responder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(glib::make_ref(context)) {}

  void operator()(Result<Json> result) {
    if (!reply_) return;
    Json envelope = result ? Json{{"ok", result.value()}} : Json{{"error", result.error().text}};
    // With `replace`, invalid UTF-8 in a result becomes U+FFFD; the default handling would throw
    // here.
    auto text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto value = glib::take_ref(jsc_value_new_from_json(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    // The empty pointer is what marks the message as answered.
    reply_.reset();
  }

 private:
  webkit::ReplyPtr reply_;
  glib::RefPtr<JSCContext> context_;
};

std::variant<Json, BytesPayload> read_payload(JSCValue* args) {
  if (!args || jsc_value_is_undefined(args) || jsc_value_is_null(args)) return Json::object();
  if (jsc_value_is_array_buffer(args) || jsc_value_is_typed_array(args)) {
    gsize size = 0;
    const unsigned char* data = nullptr;
    if (jsc_value_is_typed_array(args)) {
      gsize elements = 0;
      data = static_cast<const unsigned char*>(jsc_value_typed_array_get_data(args, &elements));
      // The element count is not the byte count: a Uint16Array of 3 elements has a size of 6.
      size = jsc_value_typed_array_get_size(args);
    } else {
      data = static_cast<const unsigned char*>(jsc_value_array_buffer_get_data(args, &size));
    }
    return BytesPayload(data, data + size);
  }
  auto text = glib::take_string(jsc_value_to_json(args, 0));
  if (!text) return Json::object();
  // Bad JSON gives a discarded value instead of an exception.
  return Json::parse(text.get(), nullptr, false);
}

gboolean message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
  auto* bridge = static_cast<BridgeContext*>(data);
  // Shared, because the callback may outlive this function while the catch blocks below need the
  // same object; if an answer was already given, theirs is dropped.
  auto responder = std::make_shared<Responder>(reply, jsc_value_get_context(message));
  try {
    Request request;
    auto cmd = glib::take_ref(jsc_value_object_get_property(message, "cmd"));
    if (!cmd || !jsc_value_is_string(cmd.get())) {
      (*responder)(Error{"invalid page command"});
      return TRUE;
    }
    request.name = glib::take_string(jsc_value_to_string(cmd.get())).get();
    auto args = glib::take_ref(jsc_value_object_get_property(message, "args"));
    request.payload = read_payload(args.get());
    request.window = bridge->window;
    request.local = is_local_page(*bridge->app, bridge->view);
    request.respond = [responder](Result<Json> result) { (*responder)(std::move(result)); };
    bridge->app->handle_request(std::move(request));
  } catch (const std::exception& e) {
    (*responder)(Error{e.what()});
  } catch (...) {
    (*responder)(Error{"page command failed"});
  }
  return TRUE;
}

}  // namespace

void attach_bridge(App& app, Window& window, WebKitWebView* view,
                   WebKitUserContentManager* manager) {
  auto* context = new BridgeContext{&app, &window, view};
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName,
                                                                         nullptr);
  // The part after "::" limits the signal to this handler's name.
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(message_cb), context,
                        [](gpointer c, GClosure*) { delete static_cast<BridgeContext*>(c); },
                        GConnectFlags(0));
}

}  // namespace brrap
