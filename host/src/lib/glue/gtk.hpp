// Ownership of GTK widgets: ours from creation until the pointer goes, when
// the widget is destroyed (which also takes it out of any container) and our
// reference dropped.
#pragma once

#include <gtk/gtk.h>

#include <memory>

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
  return glib::take_ref(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                  icon.width, icon.height, icon.width * 4));
}

}  // namespace brrap::gtk
