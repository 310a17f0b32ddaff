// Ownership of GTK widgets: ours from creation until the pointer goes, when
// the widget is destroyed (which also takes it out of any container) and our
// reference dropped.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "base/icon.hpp"
#include "glue/deleter.hpp"
#include "glue/glib.hpp"

namespace brrap::gtk {

inline void destroy_widget(gpointer widget) {
  gtk_widget_destroy(GTK_WIDGET(widget));
  g_object_unref(widget);
}

template <typename T>
using WidgetPtr = std::unique_ptr<T, glue::Deleter<destroy_widget>>;

// Takes a new widget: its floating reference (or, for a toplevel, a
// reference of our own beside GTK's) becomes ours.
template <typename T>
WidgetPtr<T> own(T* widget) {
  return WidgetPtr<T>(static_cast<T*>(g_object_ref_sink(widget)));
}

// The icon as GDK draws it; shares the icon's pixels.
inline glib::RefPtr<GdkPixbuf> icon_pixbuf(const Icon& icon) {
  auto bytes = glib::BytesPtr(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
  return glib::take_ref(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4));
}

// The icon at the sizes desktops draw it: the icon itself first, then its
// large picture scaled down to each larger size up to its own.
inline std::vector<glib::RefPtr<GdkPixbuf>> icon_sizes(const Icon& icon) {
  std::vector<glib::RefPtr<GdkPixbuf>> sizes;
  sizes.push_back(icon_pixbuf(icon));
  if (icon.large_png.empty()) return sizes;
  auto bytes = glib::BytesPtr(g_bytes_new_static(icon.large_png.data(), icon.large_png.size()));
  auto stream = glib::take_ref(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto large = glib::take_ref(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr));
  if (!large) return sizes;
  const int largest = gdk_pixbuf_get_width(large.get());
  for (int size : {48, 64, 128, 256}) {
    if (size <= icon.width || size > largest) continue;
    auto scaled =
        size == largest
            ? glib::make_ref(large.get())
            : glib::take_ref(gdk_pixbuf_scale_simple(large.get(), size, size, GDK_INTERP_HYPER));
    if (scaled) sizes.push_back(std::move(scaled));
  }
  return sizes;
}

}  // namespace brrap::gtk
