// Owning types for GLib and GObject values, so the logic never calls
// g_free or g_object_unref by hand.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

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

// A main-loop source we added (a timeout, an idle), removed when its owner
// goes. A callback that ends its own source by returning G_SOURCE_REMOVE
// calls `forget` first.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    reset();
    id_ = std::exchange(other.id_, 0);
    return *this;
  }
  ~SourceId() { reset(); }
  void reset() {
    if (id_) g_source_remove(id_);
    id_ = 0;
  }
  void forget() { id_ = 0; }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

// A source of our own attached to a main context that may not be the
// default one (a timeout, a descriptor's watch): destroyed, so that it
// never fires again, then released.
inline void destroy_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}

using SourcePtr = std::unique_ptr<GSource, glue::Deleter<destroy_source>>;

}  // namespace brrap::glib
