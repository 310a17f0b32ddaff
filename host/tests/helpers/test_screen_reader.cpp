// Reads an application's accessibility tree as a screen reader does, over
// AT-SPI on the accessibility bus of the session bus it is given.
//
//   DBUS_SESSION_BUS_ADDRESS=ADDRESS test_screen_reader APP [X Y]
//
// Writes one JSON array: each accessible of the application named APP (its
// frames, the web view's document and all below it) as an object with
// "role" (the role's name in AT-SPI's list of roles, "button"),
// "role_name" (the name the application gives its role: AT-SPI 2.56 calls a
// push button "button", 2.46 "push button"), "name", "text" (what its text
// interface holds, or null), "live"
// (the aria-live it exposes, or null), "focused" and "extents" ([x, y,
// width, height] on the screen). With X Y, the array holds instead the one
// accessible that the page answers for that screen point, the document itself
// when nothing in it is there, or nothing without a document. Exits 1 when no application of that name
// is on the bus.
//
//   test_screen_reader APP --text-walk PID
//
// Asks every text object of the page, at every offset, what a screen
// reader asks while it reads (the attribute run with and without defaults,
// the attributes, the character's extents, the text, the string at the
// offset by character, word, line and sentence, the link index) and checks
// after each call that the page's process PID still lives. Writes one JSON
// object: "objects" (each text object asked, with its "role", "name" and
// "text"), "calls" (how many were made) and "death" (null, or the call
// after which the process was gone: "call", "role", "name", "text",
// "offset").
#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "glue/deleter.hpp"
#include "glue/glib.hpp"

namespace {

using namespace brrap;
using nlohmann::json;

using Accessible = glib::RefPtr<AtspiAccessible>;

std::string owned_text(gchar* text) {
  auto owned = glib::take_string(text);
  return owned ? owned.get() : "";
}

// The role as AT-SPI's enumeration names it, with spaces for its dashes:
// "button", "document web". AT-SPI 2.56 (Debian 13) renamed the push
// button, 2.46's "push-button", to "button", the same value: one name here.
std::string role_of(AtspiAccessible* accessible) {
  glib::Error error;
  AtspiRole role = atspi_accessible_get_role(accessible, error.out());
  if (role == ATSPI_ROLE_PUSH_BUTTON) return "button";
  static auto* roles = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_ROLE));
  const GEnumValue* value = g_enum_get_value(roles, role);
  std::string name = value ? value->value_nick : "unknown";
  for (char& c : name)
    if (c == '-') c = ' ';
  return name;
}

json describe(AtspiAccessible* accessible) {
  glib::Error error;
  json entry{{"role", role_of(accessible)},
             {"role_name", owned_text(atspi_accessible_get_role_name(accessible, error.out()))},
             {"name", owned_text(atspi_accessible_get_name(accessible, error.out()))},
             {"text", nullptr},
             {"live", nullptr},
             {"focused", false},
             {"extents", json::array()}};
  if (auto text = glib::take_ref(atspi_accessible_get_text_iface(accessible))) {
    gint count = atspi_text_get_character_count(text.get(), error.out());
    if (!error) entry["text"] = owned_text(atspi_text_get_text(text.get(), 0, count, error.out()));
  }
  std::unique_ptr<GHashTable, glue::Deleter<g_hash_table_unref>> attributes(
      atspi_accessible_get_attributes(accessible, error.out()));
  if (attributes) {
    if (auto* live = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "live")))
      entry["live"] = live;
  }
  if (auto states = glib::take_ref(atspi_accessible_get_state_set(accessible)))
    entry["focused"] = static_cast<bool>(atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED));
  if (auto component = glib::take_ref(atspi_accessible_get_component_iface(accessible))) {
    std::unique_ptr<AtspiRect, glib::Free> box(
        atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.out()));
    if (box) entry["extents"] = {box->x, box->y, box->width, box->height};
  }
  return entry;
}

void walk(AtspiAccessible* accessible, json& out, int depth) {
  out.push_back(describe(accessible));
  // A web page's tree is shallow; this only guards against a cycle.
  if (depth > 64) return;
  glib::Error error;
  gint children = atspi_accessible_get_child_count(accessible, error.out());
  for (gint i = 0; i < children; ++i) {
    auto child = glib::take_ref(atspi_accessible_get_child_at_index(accessible, i, error.out()));
    if (child) walk(child.get(), out, depth + 1);
  }
}

std::optional<Accessible> find_application(const std::string& name) {
  auto desktop = glib::take_ref(atspi_get_desktop(0));
  glib::Error error;
  gint count = atspi_accessible_get_child_count(desktop.get(), error.out());
  for (gint i = 0; i < count; ++i) {
    auto app = glib::take_ref(atspi_accessible_get_child_at_index(desktop.get(), i, error.out()));
    if (app && owned_text(atspi_accessible_get_name(app.get(), error.out())) == name) return app;
  }
  return std::nullopt;
}

std::optional<Accessible> find_document(AtspiAccessible* accessible, int depth = 0) {
  glib::Error error;
  if (atspi_accessible_get_role(accessible, error.out()) == ATSPI_ROLE_DOCUMENT_WEB)
    return glib::make_ref(accessible);
  gint children = atspi_accessible_get_child_count(accessible, error.out());
  for (gint i = 0; i < children && depth < 64; ++i) {
    auto child = glib::take_ref(atspi_accessible_get_child_at_index(accessible, i, error.out()));
    if (auto found = child ? find_document(child.get(), depth + 1) : std::nullopt) return found;
  }
  return std::nullopt;
}

// The deepest accessible under the point, as a screen reader's pointer review
// finds it: the page's document hands the point on to the child that holds
// it, and that child to its own. (The window's toolkit side does not hand a
// point on into the web view.)
json at_point(AtspiAccessible* app, gint x, gint y) {
  auto current = find_document(app);
  if (!current) return json::array();
  glib::Error error;
  for (int depth = 0; depth < 64; ++depth) {
    auto component = glib::take_ref(atspi_accessible_get_component_iface(current->get()));
    if (!component) break;
    auto inner = glib::take_ref(atspi_component_get_accessible_at_point(
        component.get(), x, y, ATSPI_COORD_TYPE_SCREEN, error.out()));
    if (!inner || inner.get() == current->get()) break;
    *current = std::move(inner);
  }
  return json::array({describe(current->get())});
}

// Whether the process lives: a process that died stays a zombie until its
// parent reaps it, and answers kill(pid, 0) all that time.
bool lives(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
         line[close + 2] != 'X';
}

class TextWalk {
 public:
  explicit TextWalk(pid_t page) : page_(page) {}

  // False once the page's process is gone.
  bool walk(AtspiAccessible* accessible, int depth = 0) {
    if (auto text = glib::take_ref(atspi_accessible_get_text_iface(accessible)))
      if (!ask(accessible, text.get())) return false;
    glib::Error error;
    gint children = atspi_accessible_get_child_count(accessible, error.out());
    for (gint i = 0; i < children && depth < 64; ++i) {
      auto child = glib::take_ref(atspi_accessible_get_child_at_index(accessible, i, error.out()));
      if (child && !walk(child.get(), depth + 1)) return false;
    }
    return true;
  }

  json result() const {
    return {{"objects", objects_}, {"calls", calls_}, {"death", death_}};
  }

 private:
  using Call = std::function<void(gint offset)>;

  bool ask(AtspiAccessible* accessible, AtspiText* text) {
    glib::Error error;
    const std::string role = role_of(accessible);
    const std::string name = owned_text(atspi_accessible_get_name(accessible, error.out()));
    const gint length = atspi_text_get_character_count(text, error.out());
    const std::string whole = owned_text(atspi_text_get_text(text, 0, length, error.out()));
    objects_.push_back({{"role", role}, {"name", name}, {"text", whole}});
    auto hypertext = glib::take_ref(atspi_accessible_get_hypertext_iface(accessible));

    using Attributes = std::unique_ptr<GHashTable, glue::Deleter<g_hash_table_unref>>;
    auto run = [&](gboolean defaults) {
      return [&, defaults](gint offset) {
        gint start = 0, end = 0;
        Attributes run(atspi_text_get_attribute_run(text, offset, defaults, &start, &end, error.out()));
      };
    };
    auto at_offset = [&](AtspiTextGranularity granularity) {
      return [&, granularity](gint offset) {
        if (AtspiTextRange* range = atspi_text_get_string_at_offset(text, offset, granularity, error.out()))
          g_boxed_free(ATSPI_TYPE_TEXT_RANGE, range);
      };
    };
    const std::pair<const char*, Call> calls[] = {
        {"GetAttributeRun with defaults", run(TRUE)},
        {"GetAttributeRun", run(FALSE)},
        {"GetAttributes",
         [&](gint offset) {
           gint start = 0, end = 0;
           Attributes attributes(atspi_text_get_text_attributes(text, offset, &start, &end, error.out()));
         }},
        {"GetCharacterExtents",
         [&](gint offset) {
           std::unique_ptr<AtspiRect, glib::Free> box(
               atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, error.out()));
         }},
        {"GetText", [&](gint offset) { owned_text(atspi_text_get_text(text, offset, offset + 1, error.out())); }},
        {"GetStringAtOffset char", at_offset(ATSPI_TEXT_GRANULARITY_CHAR)},
        {"GetStringAtOffset word", at_offset(ATSPI_TEXT_GRANULARITY_WORD)},
        {"GetStringAtOffset line", at_offset(ATSPI_TEXT_GRANULARITY_LINE)},
        {"GetStringAtOffset sentence", at_offset(ATSPI_TEXT_GRANULARITY_SENTENCE)},
        {"GetLinkIndex",
         [&](gint offset) {
           if (hypertext) atspi_hypertext_get_link_index(hypertext.get(), offset, error.out());
         }},
    };
    // The offset just past the end is one a reader asks for too.
    for (gint offset = 0; offset <= length; ++offset)
      for (const auto& [call, make] : calls) {
        make(offset);
        ++calls_;
        if (!lives(page_)) {
          death_ = {{"call", call}, {"role", role}, {"name", name}, {"text", whole}, {"offset", offset}};
          return false;
        }
      }
    return true;
  }

  pid_t page_;
  json objects_ = json::array();
  std::size_t calls_ = 0;
  json death_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[2]) == "--text-walk") {
    if (atspi_init() < 0) return 1;
    auto app = find_application(argv[1]);
    auto document = app ? find_document(app->get()) : std::nullopt;
    if (!document) {
      std::fprintf(stderr, "no page of %s\n", argv[1]);
      return 1;
    }
    TextWalk walk(static_cast<pid_t>(std::atoi(argv[3])));
    walk.walk(document->get());
    std::puts(walk.result().dump().c_str());
    return 0;
  }
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: test_screen_reader APP [X Y | --text-walk PID]\n");
    return 2;
  }
  if (atspi_init() < 0) {
    std::fprintf(stderr, "no accessibility bus\n");
    return 1;
  }
  auto app = find_application(argv[1]);
  if (!app) {
    std::fprintf(stderr, "no application %s\n", argv[1]);
    return 1;
  }
  json out = json::array();
  if (argc == 4)
    out = at_point(app->get(), std::atoi(argv[2]), std::atoi(argv[3]));
  else
    walk(app->get(), out, 0);
  std::puts(out.dump().c_str());
  return 0;
}
