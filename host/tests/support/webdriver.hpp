// A small WebDriver client for end-to-end tests: starts WebKitWebDriver,
// attaches it to a running program's inspector server and drives the page
// as a person would, by clicks and key strokes.
#pragma once

#include <libsoup/soup.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "glue/glib.hpp"
#include "servers.hpp"

namespace brrap::test {

// A TCP port on the loopback address that nothing listens on right now.
int free_port();

class WebDriver {
 public:
  // `inspector` is the host:port the program's WEBKIT_INSPECTOR_SERVER names.
  WebDriver(const std::string& inspector, const std::filesystem::path& log_dir);
  ~WebDriver();

  // Runs a script in the page; its `return` value comes back as JSON.
  nlohmann::json execute(const std::string& script,
                         const nlohmann::json& args = nlohmann::json::array());
  // Runs a script whose last argument is a callback that ends it.
  nlohmann::json execute_async(const std::string& script,
                               const nlohmann::json& args = nlohmann::json::array());

  // Element references for CSS selectors; empty when none matches.
  std::vector<std::string> find_all(const std::string& css);
  std::optional<std::string> find(const std::string& css);
  // The first element of the given kind whose text contains `text`.
  std::optional<std::string> find_by_text(const std::string& css, const std::string& text);
  void click(const std::string& element);
  // Moves the pointer over the element, as a person does before clicking
  // what only shows under the pointer.
  void hover(const std::string& element);
  void send_keys(const std::string& element, const std::string& keys);
  std::string text(const std::string& element);
  // Whether every animation of the page that ends has ended: a view that
  // moves into place is where a person sees it, and clicks, only then.
  bool at_rest();
  // The page's text as written (not as styled).
  std::string page_text();
  // A PNG of the view.
  std::vector<unsigned char> screenshot();

 private:
  nlohmann::json request(const char* method, const std::string& path,
                         const nlohmann::json& body = nullptr);

  std::optional<ChildProcess> driver_;
  std::string base_;
  std::string session_;
  glib::RefPtr<SoupSession> http_;
};

}  // namespace brrap::test
