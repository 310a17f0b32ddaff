// Driving GTK's main loop and a view's page from a test that runs them in
// its own process.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "servers.hpp"

namespace brrap::test {

// Runs GTK's main loop until the predicate holds.
bool pump_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 10s);
// Runs the main loop for a while, for answers that must not come.
void pump_for(std::chrono::milliseconds time);

// An async function body run in the page's main world.
struct Script {
  bool done = false;
  // The value as JSON, "undefined", or "exception: <message>".
  std::string result;
};
std::shared_ptr<Script> start_script(WebKitWebView* view, const std::string& body);
// The same, waiting for the result; "timed out" when none came.
std::string run_script(WebKitWebView* view, const std::string& body,
                       std::chrono::milliseconds timeout = 10s);

}  // namespace brrap::test
