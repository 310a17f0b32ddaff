// Brrap's own description, and how the program builds it before anything
// else has started.
#pragma once

#include <functional>
#include <memory>

#include "web/description.hpp"

namespace brrap {

// The single function that produces the description.
std::unique_ptr<Description> generate_description();

using DescriptionFactory = std::function<std::unique_ptr<Description>()>;

// Runs the factory on a thread of its own with an 8 MiB stack and waits for
// it. Ends the process when the thread cannot be created or the factory
// fails (status 101), as nothing else has started yet.
std::unique_ptr<Description> build_description_on_thread(const DescriptionFactory& factory);

}  // namespace brrap
