// The page-to-host command bridge over WebKit's script message handler with
// reply. The page posts {cmd, args} to `window.webkit.messageHandlers.brrap`
// ({cmd, bytes: [byte, ...]} for a raw byte payload) and receives
// {ok: value} or {error: text}, which its `invoke` turns into a resolved or
// rejected promise. Every message gets exactly one reply.
#pragma once

#include <webkit2/webkit2.h>

namespace brrap {

class App;
class Window;

inline constexpr const char* kBridgeHandlerName = "brrap";

void attach_bridge(App& app, Window& window, WebKitWebView* view,
                   WebKitUserContentManager* manager);

}  // namespace brrap
