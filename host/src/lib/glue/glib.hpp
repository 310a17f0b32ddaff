// Owning types for GLib and GObject values, so the logic never calls
// g_free or g_object_unref by hand.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/diagnostics.hpp"
#include "glue/deleter.hpp"

namespace brrap::glib {

using ObjectUnref = glue::Deleter<g_object_unref>;

template <typename T>
using RefPtr = std::unique_ptr<T, ObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" return).
template <typename T>
RefPtr<T> take_ref(T* object) {
  return RefPtr<T>(object);
}

// Adds a reference of our own to an object someone else owns.
template <typename T>
RefPtr<T> make_ref(T* object) {
  return RefPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

using Free = glue::Deleter<g_free>;

using StringPtr = std::unique_ptr<char, Free>;

inline StringPtr take_string(char* text) { return StringPtr(text); }

// An out-parameter for GError: pass `error.out()`, then test it.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() { g_clear_error(&error_); }

  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message() const { return error_ ? error_->message : ""; }
  const GError* get() const { return error_; }

 private:
  GError* error_ = nullptr;
};

using VariantPtr = std::unique_ptr<GVariant, glue::Deleter<g_variant_unref>>;

using BytesPtr = std::unique_ptr<GBytes, glue::Deleter<g_bytes_unref>>;

// A main-loop source we added (a timeout, an idle, a watch of a file
// descriptor), removed when its owner goes. A callback that ends its own
// source by returning G_SOURCE_REMOVE calls `forget` first.
using SourceId = glue::OwnedId<g_source_remove>;

// A wait on the main loop that owns its callback and its source: the
// callback runs once when the wait is over, never after the timer is
// stopped or gone, and starting again replaces a wait not yet over. What
// the callback throws is reported as "<doing> failed: ...". The timer may
// be moved while it waits.
class Timer {
 public:
  void start(std::chrono::milliseconds wait, const char* doing, std::function<void()> callback) {
    if (!waiting_) waiting_ = std::make_unique<Waiting>();
    waiting_->doing = doing;
    waiting_->callback = std::move(callback);
    // In milliseconds: g_timeout_add_seconds may fire up to a second early.
    waiting_->source =
        SourceId(g_timeout_add(static_cast<guint>(wait.count()), fire_cb, waiting_.get()));
  }
  void stop() { waiting_.reset(); }

 private:
  struct Waiting {
    const char* doing = "";
    std::function<void()> callback;
    SourceId source;
  };

  static gboolean fire_cb(gpointer data) noexcept {
    auto* waiting = static_cast<Waiting*>(data);
    waiting->source.forget();
    // Taken out first: the callback may start the timer again, or end its
    // owner, and neither may touch the function that runs.
    const char* doing = waiting->doing;
    auto callback = std::move(waiting->callback);
    try {
      callback();
    } catch (...) {
      report_caught(doing);
    }
    return G_SOURCE_REMOVE;
  }

  // Apart from the timer, so that the source's pointer to it outlives a move.
  std::unique_ptr<Waiting> waiting_;
};

inline void destroy_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}

// A source we made and attached ourselves (g_source_new, g_source_attach):
// taken out of its loop when its owner goes.
using SourcePtr = std::unique_ptr<GSource, glue::Deleter<destroy_source>>;

}  // namespace brrap::glib
