// Brrap's own description, and how the program builds it before anything
// else has started.
#pragma once

#include <functional>
#include <memory>

#include "base/result.hpp"
#include "web/description_record.hpp"

namespace brrap {

// The application's display and package name; also the last component of
// the resource directory, where the sounds are looked for.
inline constexpr const char* kProductName = "Brrap";
// The application's id: its session-bus name, desktop entry and icon name.
inline constexpr const char* kIdentifier = "zop.brrap.app";
// What the application is, in a line: its desktop entry's Comment.
inline constexpr const char* kSummary = "Back to work focus app";

// The environment variables of a development or test run: the page from
// Vite's development server instead of the embedded files; a WebDriver
// client allowed to take the view over (with WebKit's own
// WEBKIT_INSPECTOR_SERVER naming its address).
inline constexpr const char* kDevServerVariable = "BRRAP_DEV_SERVER";
inline constexpr const char* kAutomationVariable = "BRRAP_AUTOMATION";

// The single function that produces the description.
std::unique_ptr<Description> generate_description();

using DescriptionFactory = std::function<std::unique_ptr<Description>()>;

// The status a program ends with when its description cannot be built.
inline constexpr int kDescriptionFailedStatus = 101;

// Runs the factory on a thread of its own with an 8 MiB stack and waits for
// it: the stack the description was first built with, which a record built
// from literals needs no more of, kept so that a larger table of page files
// or a deeper factory never finds a smaller one. Fails when the thread
// cannot be created or the factory fails, saying which.
Result<std::unique_ptr<Description>> build_description_on_thread(const DescriptionFactory& factory);

}  // namespace brrap
