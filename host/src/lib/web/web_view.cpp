#include "web/web_view.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "base/diagnostics.hpp"
#include "glue/glib.hpp"
#include "glue/webkit.hpp"
#include "web/automation.hpp"
#include "web/bridge.hpp"
#include "base/backoff.hpp"
#include "web/memory_watch.hpp"

namespace brrap {

namespace {

// What the view's handlers work from. The view, its web context and its
// bridge each keep it, as WebKit may release them in any order.
struct ViewContext {
  ViewSetup setup;
  Window* window;
  WebKitWebView* view = nullptr;
  // The page file the view shows.
  std::string content;
  Backoff backoff;
  // A load that waits out a crash loop.
  glib::Timer pending_reload;
  // None without a memory limit, and once the view is gone.
  std::unique_ptr<MemoryWatch> memory;
  // The view ended its process for passing the limit, and the ending is
  // still to come.
  bool ended_for_memory = false;
  // A drag is over the view.
  bool drag_over = false;
  // The regular local files the drag over the view carries.
  std::vector<std::string> dragged_files;
  // Those of the latest drop on the view, until the page takes them.
  std::vector<std::string> dropped_files;

  std::string origin() const { return setup.page_scheme + "://localhost"; }
  bool from_dev_server() const { return !setup.dev_url.empty(); }
};

constexpr const char* kContextKey = "brrap-view";

using SharedContext = std::shared_ptr<ViewContext>;

ViewContext& context_of(WebKitWebView* view) {
  return **static_cast<SharedContext*>(g_object_get_data(G_OBJECT(view), kContextKey));
}

// A reference of its own for a C owner, released through `release_context`.
gpointer share(const SharedContext& context) { return new SharedContext(context); }

void release_context(gpointer context) noexcept { delete static_cast<SharedContext*>(context); }

void serve_page_file_cb(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto& context = *static_cast<SharedContext*>(data);
  try {
    auto served = context->setup.page_files->serve(webkit_uri_scheme_request_get_path(request));
    if (!served) {
      glib::Error error;
      g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().text.c_str());
      webkit_uri_scheme_request_finish_error(request, const_cast<GError*>(error.get()));
      return;
    }
    auto* file = new ServedFile(std::move(served).value());
    auto bytes = glib::BytesPtr(g_bytes_new_with_free_func(
        file->bytes.data(), file->bytes.size(), [](gpointer f) { delete static_cast<ServedFile*>(f); },
        file));
    auto stream = glib::take_ref(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response =
        glib::take_ref(webkit_uri_scheme_response_new(stream.get(), g_bytes_get_size(bytes.get())));
    webkit_uri_scheme_response_set_content_type(response.get(), file->content_type.c_str());
    // Module scripts and fetches are CORS requests, which the view lets
    // through for a custom scheme only when the response says so.
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", context->origin().c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  } catch (...) {
    report_caught("serving a page file");
    glib::Error error;
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "failed to serve");
    webkit_uri_scheme_request_finish_error(request, const_cast<GError*>(error.get()));
  }
}

// One context per view, serving the view's page files.
glib::RefPtr<WebKitWebContext> new_web_context(const SharedContext& view) {
  // Nothing the page does is kept: no cookies, storage or caches on disk.
  auto manager = glib::take_ref(webkit_website_data_manager_new_ephemeral());
  auto context = glib::take_ref(webkit_web_context_new_with_website_data_manager(manager.get()));
  auto* ctx = context.get();
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  if (view->setup.engine.document_viewer_cache)
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string& scheme = view->setup.page_scheme;
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), serve_page_file_cb, share(view),
                                         release_context);
  auto* security = webkit_web_context_get_security_manager(ctx);
  // Secure so the page runs in a secure context; local so that only our
  // own pages count as local.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (view->setup.automation)
    allow_automation(ctx, {.product_name = view->setup.product_name,
                           .version = view->setup.version,
                           .view = [view] { return view->view; }});
  return context;
}

// Not even about:blank: a page that went there could reach no command, nor
// come back.
bool uri_is_ours(const ViewContext& view, std::string_view uri) {
  std::string origin = view.origin();
  if (uri.starts_with(origin + "/") || uri == origin) return true;
  return view.from_dev_server() && uri.starts_with(view.setup.dev_url);
}

// Whether the view shows a page of our own (the embedded files, or the
// development server when the program was pointed at it).
bool is_local_page(const ViewContext& view) {
  const char* uri = webkit_web_view_get_uri(view.view);
  return uri && uri_is_ours(view, uri);
}

// The browser's menu (Back, Forward, Stop, Reload) has nothing for the card,
// and its Reload would wipe all the page holds.
gboolean context_menu_cb(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) noexcept {
  return TRUE;
}

void load(ViewContext& view, std::string_view marker = {}) {
  std::string base = view.from_dev_server() ? view.setup.dev_url : view.origin();
  webkit_web_view_load_uri(view.view, (base + "/" + view.content + std::string(marker)).c_str());
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the host";
  }
  return "ended";
}

// A crash, an out-of-memory kill, or WebKit itself ending the process (as it
// does for some navigations it refuses): the view would stay blank and the
// page's monitoring dead. The page is loaded again as at start, marked so
// that it leaves the window as it is; at once the first time, after a
// growing wait while the endings keep coming.
void web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) noexcept {
  auto* view = static_cast<ViewContext*>(data);
  try {
    if (view->memory) view->memory->process_ended();
    if (std::exchange(view->ended_for_memory, false)) reason = WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    auto wait = view->backoff.after_failure(Backoff::Clock::now());
    std::string line =
        std::string("Page process ended: ") + termination_reason(reason) + "; loading the page again";
    view->pending_reload.stop();
    if (wait.count() == 0) {
      write_line(stderr, line);
      load(*view, view->setup.engine.reloaded_marker);
      return;
    }
    write_line(stderr, line + " in " + std::to_string(wait.count()) + " s");
    view->pending_reload.start(wait, "loading the page again",
                               [view] { load(*view, view->setup.engine.reloaded_marker); });
  } catch (...) {
    report_caught("loading the page again");
  }
}

// The timer must not outlive the view it loads into.
void view_destroyed_cb(GtkWidget*, gpointer data) noexcept {
  auto* view = static_cast<ViewContext*>(data);
  view->pending_reload.stop();
  view->memory.reset();
}

// A drag's files are the page's only once they are let go of over the view:
// one that passes over and leaves hands the page nothing, and a later drag
// that carries no URIs does not take the files of one before it.
void drag_entered(ViewContext& view) {
  if (std::exchange(view.drag_over, true)) return;
  view.dragged_files.clear();
  view.dropped_files.clear();
}

gboolean drag_motion_cb(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer context) noexcept {
  drag_entered(*static_cast<ViewContext*>(context));
  return FALSE;
}

// GTK sends a leave just before a drop too, in the same dispatch: only the
// drop that may follow makes the files the page's.
void drag_leave_cb(GtkWidget*, GdkDragContext*, guint, gpointer context) noexcept {
  static_cast<ViewContext*>(context)->drag_over = false;
}

gboolean drag_drop_cb(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer context) noexcept {
  auto* view = static_cast<ViewContext*>(context);
  view->dropped_files = std::exchange(view->dragged_files, {});
  return FALSE;
}

// WebKit asks a drag for its data as it enters the view, before the page
// sees it, once for each type the drag offers; the page's drop event names
// no path, only the file's name.
void drag_data_received_cb(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer context) noexcept {
  auto* view = static_cast<ViewContext*>(context);
  try {
    if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
    view->dragged_files.clear();
    std::unique_ptr<gchar*, glue::Deleter<g_strfreev>> uris(gtk_selection_data_get_uris(data));
    for (gchar** uri = uris.get(); uri && *uri; ++uri) {
      // Null for another host's file and for anything but file:// URIs.
      auto path = glib::take_string(g_filename_from_uri(*uri, nullptr, nullptr));
      if (path && g_file_test(path.get(), G_FILE_TEST_IS_REGULAR)) view->dragged_files.push_back(path.get());
    }
  } catch (...) {
    report_caught("reading a drag's files");
  }
}

gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) noexcept {
  auto* view = static_cast<ViewContext*>(data);
  try {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    auto* request = webkit_navigation_action_get_request(action);
    std::string_view uri = webkit_uri_request_get_uri(request);
    bool new_context = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    bool modified = modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    bool user_link =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (user_link && (new_context || modified) && view->setup.on_link && view->setup.on_link(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (!new_context && uri_is_ours(*view, uri)) return FALSE;
    // Any other page, in the main frame or a sub-frame, or in a new window,
    // would be able to reach the command bridge.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  } catch (...) {
    report_caught("deciding on a navigation");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
}

void configure_settings(WebKitWebView* view, const EngineSettings& engine) {
  auto* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!engine.hardware_acceleration)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit::FeatureListPtr features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    auto* feature = webkit_feature_list_get(features.get(), i);
    auto wanted = engine.features.find(webkit_feature_get_identifier(feature));
    if (wanted != engine.features.end())
      webkit_settings_set_feature_enabled(settings, feature, wanted->second);
  }
}

// Ended by the view itself, so that the ending is the view's to name.
void watch_memory(ViewContext& view) {
  auto limit = view.setup.engine.web_process_memory_limit_mib;
  if (limit == 0) return;
  view.memory = std::make_unique<MemoryWatch>(limit << 20, [&view] {
    view.ended_for_memory = true;
    webkit_web_view_terminate_web_process(view.view);
  });
}

}  // namespace

WebKitWebView* create_web_view(ViewSetup setup, Window* window) {
  auto view_context = std::make_shared<ViewContext>(
      ViewContext{std::move(setup), window, nullptr, {}, {}, {}, nullptr, false, false, {}, {}});
  // The view holds its context and content manager from here on.
  auto context = new_web_context(view_context);
  auto manager = glib::take_ref(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", manager.get(),
      "is-controlled-by-automation", view_context->setup.automation, nullptr));
  view_context->view = view;
  g_object_set_data_full(G_OBJECT(view), kContextKey, share(view_context), release_context);
  configure_settings(view, view_context->setup.engine);
  watch_memory(*view_context);
  // The bridge knows nothing of windows or origins: the view says which
  // window a request comes from, and whether from a page of ours.
  attach_bridge(manager.get(), view_context->setup.engine.bridge_handler,
                [view_context](Request request) {
                  // The monitoring loop's tick is the page's heartbeat: its process is
                  // looked at as each one comes.
                  if (view_context->memory) view_context->memory->check();
                  request.window = view_context->window;
                  request.local = is_local_page(*view_context);
                  if (view_context->setup.on_request)
                    view_context->setup.on_request(std::move(request));
                });
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), view_context.get());
  // Before WebKit's own handlers, which come last.
  g_signal_connect(view, "drag-motion", G_CALLBACK(drag_motion_cb), view_context.get());
  g_signal_connect(view, "drag-leave", G_CALLBACK(drag_leave_cb), view_context.get());
  g_signal_connect(view, "drag-drop", G_CALLBACK(drag_drop_cb), view_context.get());
  g_signal_connect(view, "drag-data-received", G_CALLBACK(drag_data_received_cb), view_context.get());
  g_signal_connect(view, "context-menu", G_CALLBACK(context_menu_cb), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_terminated_cb),
                   view_context.get());
  g_signal_connect(view, "destroy", G_CALLBACK(view_destroyed_cb), view_context.get());
  return view;
}

void emit_to_page(WebKitWebView* view, std::string_view event, const Json& detail) {
  // ASCII only, and text that is not UTF-8 replaced: the script is source
  // text, and a host string (an error's reason) may hold anything.
  auto literal = [](const Json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
  };
  const auto& prefix = context_of(view).setup.engine.event_prefix;
  std::string script = "window.dispatchEvent(new CustomEvent(" + literal(prefix + std::string(event)) +
                       ", {detail: " + literal(detail) + "}));";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::vector<std::string> take_dragged_files(WebKitWebView* view) {
  return std::exchange(context_of(view).dropped_files, {});
}

void load_page(WebKitWebView* view, const std::string& content) {
  auto& context = context_of(view);
  context.content = content;
  load(context);
}

}  // namespace brrap
