#include "web/bridge.hpp"

#include <jsc/jsc.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "base/diagnostics.hpp"
#include "glue/glib.hpp"
#include "glue/webkit.hpp"

namespace brrap {

namespace {

constexpr const char* kBadBytesText = "invalid page command: `bytes` must be a list of byte values";

// Answers the page once; later answers are dropped. The reply and its script
// context stay alive until then, however long a dialog keeps the user.
class Responder {
 public:
  Responder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(glib::make_ref(context)) {}

  void operator()(Result<Json> result) {
    if (!reply_) return;
    Json envelope = result ? Json{{"ok", result.value()}} : Json{{"error", result.error().text}};
    auto text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto value = glib::take_ref(jsc_value_new_from_json(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    reply_.reset();
  }

 private:
  webkit::ReplyPtr reply_;
  glib::RefPtr<JSCContext> context_;
};

// Whether the JSON conversion of `value` just failed for its size: the
// engine gives up on text past its longest string with "Out of memory"
// (a string argument of 400 MB does it). Clears the failure.
bool too_long_for_json(JSCValue* value) {
  auto* context = jsc_value_get_context(value);
  auto* exception = jsc_context_get_exception(context);
  bool too_long = exception && g_strcmp0(jsc_exception_get_message(exception), "Out of memory") == 0;
  jsc_context_clear_exception(context);
  return too_long;
}

// The name exactly as the page wrote it. Its JSON form keeps a NUL, where a
// C string would end, and shows a lone surrogate, which no UTF-8 text can
// hold and the string conversions drop with all that follows.
Result<std::string> name_of(JSCValue* cmd) {
  auto text = glib::take_string(jsc_value_to_json(cmd, 0));
  if (!text && too_long_for_json(cmd)) return Failure{kTooLargeText};
  if (text && std::strlen(text.get()) > kMaxMessageBytes) return Failure{kTooLargeText};
  auto name = Json::parse(text ? text.get() : "", nullptr, false);
  if (!name.is_string()) return Failure{"invalid page command: `cmd` is not valid text"};
  return name.get<std::string>();
}

Result<void> read_payload(JSCValue* message, Request& request) {
  auto room = kMaxMessageBytes - std::min(kMaxMessageBytes, request.name.size());
  auto bytes = glib::take_ref(jsc_value_object_get_property(message, "bytes"));
  if (bytes && !jsc_value_is_undefined(bytes.get())) {
    // Measured by its length before anything of it is converted.
    if (!jsc_value_is_array(bytes.get())) return Failure{kBadBytesText};
    auto length = glib::take_ref(jsc_value_object_get_property(bytes.get(), "length"));
    if (jsc_value_to_double(length.get()) > double(room)) return Failure{kTooLargeText};
    auto text = glib::take_string(jsc_value_to_json(bytes.get(), 0));
    auto payload = parse_bytes_payload(text ? text.get() : "");
    if (!payload) return payload.error();
    request.payload = std::move(payload).value();
    return {};
  }
  auto args = glib::take_ref(jsc_value_object_get_property(message, "args"));
  if (!args || jsc_value_is_undefined(args.get()) || jsc_value_is_null(args.get())) {
    request.payload = Json::object();
    return {};
  }
  auto text = glib::take_string(jsc_value_to_json(args.get(), 0));
  if (!text && too_long_for_json(args.get())) return Failure{kTooLargeText};
  if (text && std::strlen(text.get()) > room) return Failure{kTooLargeText};
  auto payload = parse_args_payload(text ? text.get() : "");
  if (!payload) return payload.error();
  request.payload = std::move(payload).value();
  return {};
}

gboolean message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
  auto* on_request = static_cast<RequestHandler*>(data);
  auto responder = std::make_shared<Responder>(reply, jsc_value_get_context(message));
  try {
    Request request;
    auto cmd = glib::take_ref(jsc_value_object_get_property(message, "cmd"));
    if (!cmd || !jsc_value_is_string(cmd.get())) {
      (*responder)(Failure{"invalid page command"});
      return TRUE;
    }
    auto name = name_of(cmd.get());
    if (!name) {
      (*responder)(name.error());
      return TRUE;
    }
    request.name = std::move(name).value();
    if (auto payload = read_payload(message, request); !payload) {
      (*responder)(payload.error());
      return TRUE;
    }
    request.respond = [responder](Result<Json> result) { (*responder)(std::move(result)); };
    (*on_request)(std::move(request));
  } catch (const std::exception& e) {
    report_caught("a page command");
    (*responder)(Failure{e.what()});
  } catch (...) {
    report_caught("a page command");
    (*responder)(Failure{"page command failed"});
  }
  return TRUE;
}

}  // namespace

Result<BytesPayload> parse_bytes_payload(std::string_view json_text) {
  auto list = Json::parse(json_text, nullptr, false);
  if (!list.is_array()) return Failure{kBadBytesText};
  BytesPayload payload;
  for (const auto& byte : list) {
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) return Failure{kBadBytesText};
    payload.push_back(byte.get<unsigned char>());
  }
  return payload;
}

Result<Json> parse_args_payload(std::string_view json_text) {
  // JSON.stringify writes a lone surrogate as an escape that no UTF-8 text
  // can hold; such arguments must not reach a command as "no arguments".
  auto args = Json::parse(json_text, nullptr, false);
  if (args.is_discarded()) return Failure{"invalid page command: `args` is not JSON"};
  return args;
}

void attach_bridge(WebKitUserContentManager* manager, const std::string& name,
                   RequestHandler on_request) {
  auto* context = new RequestHandler(std::move(on_request));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(),
                                                                         nullptr);
  std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect_data(
      manager, signal.c_str(), G_CALLBACK(message_cb), context,
      [](gpointer c, GClosure*) { delete static_cast<RequestHandler*>(c); }, GConnectFlags(0));
}

}  // namespace brrap
