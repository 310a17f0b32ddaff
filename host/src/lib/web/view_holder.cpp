#include "web/view_holder.hpp"

#include <gtk/gtk.h>

namespace brrap {

namespace {

constexpr const char* kHeldWidgetKey = "brrap-held-widget";

// The state function that the program's takes the place of in the object's
// class, and calls first. The class is WebKit's private type, and the
// accessibility bridge puts a function of its own there when the page's
// tree is plugged in (it asks the page's root, which reports no state
// either), so the program's goes in again whenever it finds another there.
AtkStateSet* (*replaced_ref_state_set)(AtkObject*) = nullptr;

// The widget, cleared by GTK when it goes: the object may outlive it.
struct HeldWidget {
  GtkWidget* widget = nullptr;
};

void release_held(gpointer data) {
  auto* held = static_cast<HeldWidget*>(data);
  if (held->widget)
    g_object_remove_weak_pointer(G_OBJECT(held->widget), reinterpret_cast<gpointer*>(&held->widget));
  delete held;
}

AtkStateSet* holder_state_set(AtkObject* accessible) noexcept {
  AtkStateSet* states =
      replaced_ref_state_set ? replaced_ref_state_set(accessible) : atk_state_set_new();
  auto* held = static_cast<HeldWidget*>(g_object_get_data(G_OBJECT(accessible), kHeldWidgetKey));
  if (!states || !held || !held->widget) return states;
  GtkWidget* widget = held->widget;
  atk_state_set_add_state(states, ATK_STATE_ENABLED);
  if (gtk_widget_is_sensitive(widget)) atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
  if (gtk_widget_get_can_focus(widget)) atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
  if (gtk_widget_has_focus(widget)) atk_state_set_add_state(states, ATK_STATE_FOCUSED);
  if (gtk_widget_get_visible(widget)) atk_state_set_add_state(states, ATK_STATE_VISIBLE);
  if (gtk_widget_get_mapped(widget)) atk_state_set_add_state(states, ATK_STATE_SHOWING);
  return states;
}

// Puts the program's state function in the object's class, unless it is
// there; readers keep the states they were told, so they hear of the ones
// the object now has.
void take_state_function(AtkObject* accessible) {
  auto* type = ATK_OBJECT_GET_CLASS(accessible);
  if (type->ref_state_set == holder_state_set) return;
  replaced_ref_state_set = type->ref_state_set;
  type->ref_state_set = holder_state_set;
  for (auto state : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_FOCUSABLE})
    atk_object_notify_state_change(accessible, state, TRUE);
}

// Before the toolkit tells readers of the focus: they ask for the states
// next.
gboolean focus_in_cb(GtkWidget* widget, GdkEvent*, gpointer) noexcept {
  take_state_function(gtk_widget_get_accessible(widget));
  return FALSE;
}

}  // namespace

void present_view_holder(WebKitWebView* view, const std::string& name) {
  auto* widget = GTK_WIDGET(view);
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  if (!accessible) return;
  atk_object_set_name(accessible, name.c_str());
  auto* held = new HeldWidget{widget};
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&held->widget));
  g_object_set_data_full(G_OBJECT(accessible), kHeldWidgetKey, held, release_held);
  take_state_function(accessible);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(focus_in_cb), nullptr);
}

}  // namespace brrap
