/*
 * Drives a web page in a running program over WebDriver's HTTP protocol. Construction picks a
 * port, starts WebKitWebDriver on it, waits until the driver reports ready and then opens the
 * session whose path prefixes the later commands. Those commands go through one request function,
 * which unwraps the answer's "value" and turns failures into exceptions. Elements travel as opaque
 * reference strings: a find returns one, and a click, hover or key stroke sends it back.
 */
#include "webdriver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "base/diagnostics.hpp"
#include "glue/glib.hpp"

namespace brrap::test {

using Json = nlohmann::json;

namespace {

// The W3C key for the element reference in a WebDriver answer.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

// Binds to port 0, left so by the zeroed address, which makes the kernel choose a free port;
// getsockname then tells which. The socket is closed again so that the driver can bind the port
// itself.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

WebDriver::WebDriver(const std::string& inspector, const std::filesystem::path& log_dir) {
  int port = free_port();
  base_ = "http://127.0.0.1:" + std::to_string(port);
  driver_.emplace(std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port),
                                           "--target=" + inspector},
                  EnvChanges{}, log_dir);
  http_ = glib::take_ref(soup_session_new());
  // Until the driver listens, request throws; that counts as not ready yet and is tried again
  // every 50 ms.
  bool up = wait_until(
      [&] {
        try {
          return request("GET", "/status").value("ready", false);
        } catch (...) {
          return false;
        }
      },
      20s, 50ms);
  if (!up) throw std::runtime_error("WebKitWebDriver did not start: " + driver_->err());
  // The program may still be bringing up its inspector server.
  Json session;
  // A failed attempt leaves its message in `session` as a JSON string. contains() is false for a
  // string, so the attempts go on, and after 20 seconds the last message ends up in the exception.
  wait_until(
      [&] {
        try {
          session = request("POST", "/session", {{"capabilities", {{"alwaysMatch", Json::object()}}}});
        } catch (const std::exception& e) {
          session = e.what();
        }
        return session.contains("sessionId");
      },
      20s, 100ms);
  if (!session.contains("sessionId"))
    throw std::runtime_error("no WebDriver session: " + session.dump() + driver_->err());
  session_ = "/session/" + session["sessionId"].get<std::string>();
}

// Runs before the members are destroyed, so the driver process is still there to take the DELETE.
// An exception must not leave a destructor, hence it is only reported.
WebDriver::~WebDriver() {
  try {
    if (!session_.empty()) request("DELETE", session_);
  } catch (...) {
    report_caught("ending the WebDriver session");
  }
}

Json WebDriver::request(const char* method, const std::string& path, const Json& body) {
  auto message = glib::take_ref(soup_message_new(method, (base_ + path).c_str()));
  // A null body sends none at all, as for GET; a command without parameters passes Json::object(),
  // which is sent as {}.
  if (!body.is_null()) {
    auto text = body.dump();
    auto bytes = glib::BytesPtr(g_bytes_new(text.data(), text.size()));
    soup_message_set_request_body_from_bytes(message.get(), "application/json", bytes.get());
  }
  glib::Error error;
  auto reply =
      glib::BytesPtr(soup_session_send_and_read(http_.get(), message.get(), nullptr, error.out()));
  if (error) throw std::runtime_error("WebDriver " + path + ": " + error.message());
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(reply.get(), &size));
  auto answer = Json::parse(std::string(data, size), nullptr, false);
  if (answer.is_discarded() || !answer.contains("value"))
    throw std::runtime_error("WebDriver " + path + ": unreadable answer");
  const auto& value = answer["value"];
  // The status is checked too, so that a script that returns an object with an "error" string of
  // its own is not taken for a failed command.
  if (value.is_object() && value.contains("error") && value["error"].is_string() &&
      soup_message_get_status(message.get()) >= 400)
    throw std::runtime_error("WebDriver " + path + ": " + value.dump());
  return value;
}

Json WebDriver::execute(const std::string& script, const Json& args) {
  return request("POST", session_ + "/execute/sync", {{"script", script}, {"args", args}});
}

Json WebDriver::execute_async(const std::string& script, const Json& args) {
  return request("POST", session_ + "/execute/async", {{"script", script}, {"args", args}});
}

std::vector<std::string> WebDriver::find_all(const std::string& css) {
  auto found = request("POST", session_ + "/elements", {{"using", "css selector"}, {"value", css}});
  std::vector<std::string> elements;
  for (const auto& element : found) elements.push_back(element[kElementKey]);
  return elements;
}

std::optional<std::string> WebDriver::find(const std::string& css) {
  auto all = find_all(css);
  if (all.empty()) return std::nullopt;
  return all.front();
}

// The two strings in braces become a JSON array, which the script receives as its arguments. The
// first match in document order wins; without one the script answers null, which is no object and
// gives nullopt.
std::optional<std::string> WebDriver::find_by_text(const std::string& css, const std::string& text) {
  // By the text as written, not as styled: labels shown in capitals are
  // still found by their own words.
  auto element = execute(
      "const [css, text] = arguments;"
      "return [...document.querySelectorAll(css)].find(e => e.textContent.includes(text)) ?? null;",
      {css, text});
  if (!element.is_object() || !element.contains(kElementKey)) return std::nullopt;
  return element[kElementKey].get<std::string>();
}

void WebDriver::click(const std::string& element) {
  request("POST", session_ + "/element/" + element + "/click", Json::object());
}

// With an element as origin the offsets count from its centre, so 0, 0 puts the pointer on its
// middle, at once as the duration is 0.
void WebDriver::hover(const std::string& element) {
  Json move = {{"type", "pointerMove"},
               {"duration", 0},
               {"x", 0},
               {"y", 0},
               {"origin", {{kElementKey, element}}}};
  Json actions = {{"actions",
                   {{{"type", "pointer"},
                     {"id", "mouse"},
                     {"parameters", {{"pointerType", "mouse"}}},
                     {"actions", {move}}}}}};
  request("POST", session_ + "/actions", actions);
}

void WebDriver::send_keys(const std::string& element, const std::string& keys) {
  request("POST", session_ + "/element/" + element + "/value", {{"text", keys}});
}

std::string WebDriver::text(const std::string& element) {
  return request("GET", session_ + "/element/" + element + "/text");
}

// Endless animations, such as a spinner, are passed over, as waiting for them would never finish.
// A paused one that has an end still counts as moving; a page without animations is at rest.
bool WebDriver::at_rest() {
  return execute(
             "return document.getAnimations().every((a) =>"
             "  a.effect.getTiming().iterations === Infinity || a.playState === 'finished');")
      .get<bool>();
}

std::string WebDriver::page_text() { return execute("return document.body.textContent;"); }

std::vector<unsigned char> WebDriver::screenshot() {
  std::string encoded = request("GET", session_ + "/screenshot");
  gsize size = 0;
  // The decoded PNG contains zero bytes, so its length comes from `size`, not from a terminator.
  std::unique_ptr<guchar, glib::Free> bytes(g_base64_decode(encoded.c_str(), &size));
  return std::vector<unsigned char>(bytes.get(), bytes.get() + size);
}

}  // namespace brrap::test
