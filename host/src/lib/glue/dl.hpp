// An owning handle for libraries opened at run time.
#pragma once

#include <dlfcn.h>

#include <memory>

#include "glue/deleter.hpp"

namespace brrap::dl {

using LibraryPtr = std::unique_ptr<void, glue::Deleter<dlclose>>;

}  // namespace brrap::dl
