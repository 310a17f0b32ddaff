// A window of the application: a GTK window holding the web view that shows
// the page. It tells of close requests and focus through its event
// callback; showing and hiding cannot fail, giving focus can.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/icon.hpp"
#include "base/result.hpp"
#include "web/description_record.hpp"
#include "web/request.hpp"
#include "web/view_setup.hpp"

namespace brrap {

class Window;

struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Unfocused, Other };
  Kind kind;
  // Set by the handler of a close request to keep the window.
  bool prevent_close = false;
};

using WindowEventCallback = std::function<void(Window&, WindowEvent&)>;

class Window {
 public:
  // The view is made from `view`; its requests name this window.
  Window(const WindowDefinition& definition, const Icon& icon, WindowEventCallback on_event,
         ViewSetup view);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }

  // Tells the page of something it did not ask about (see `emit_to_page`).
  void emit(std::string_view event, const Json& detail);
  // The paths of the regular local files of the latest drop on the view,
  // once (see `take_dragged_files`).
  std::vector<std::string> take_dragged_files();

  void show();
  void hide();
  void unminimize();
  Result<void> set_focus();
  // A minimized window counts as visible.
  bool is_visible() const;

  // The toolkit's window and view: web/native_window.hpp.
  struct Native;
  const Native& native() const { return *native_; }

 private:
  std::string label_;
  std::unique_ptr<Native> native_;
};

}  // namespace brrap
