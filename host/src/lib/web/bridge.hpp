// The page-to-host command bridge over WebKit's script message handler with
// reply. The page posts {cmd, args} to `window.webkit.messageHandlers.<name>`
// ({cmd, bytes: [byte, ...]} for a raw byte payload) and receives
// {ok: value} or {error: text}, which its `invoke` turns into a resolved or
// rejected promise. Every message gets exactly one reply.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "web/request.hpp"

namespace brrap {

// The most a message may carry, its name and payload together (a byte
// payload counted a byte an element, arguments as their JSON text). A
// larger one is refused before we convert it: our conversion of a
// ten-million-element payload held the GUI thread for seconds. (WebKit has
// by then already made the message a script value, at a cost of its own.)
inline constexpr std::size_t kMaxMessageBytes = 1 << 20;
inline constexpr const char* kTooLargeText = "invalid page command: the message is larger than 1 MiB";

// A message's `bytes` and `args` reach us as the JSON text of structured
// clones, in which typed arrays have become plain objects: raw bytes travel
// as a list of byte values.
Result<BytesPayload> parse_bytes_payload(std::string_view json_text);
Result<Json> parse_args_payload(std::string_view json_text);

// Every message becomes a request for `on_request`, which must answer it;
// a message that is not a command is answered here.
void attach_bridge(WebKitUserContentManager* manager, const std::string& name,
                   RequestHandler on_request);

}  // namespace brrap
