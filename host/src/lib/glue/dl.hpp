// An owning handle for libraries opened at run time.
#pragma once

#include <dlfcn.h>

#include <memory>

namespace brrap::dl {

struct Close {
  void operator()(void* handle) const { dlclose(handle); }
};

using LibraryPtr = std::unique_ptr<void, Close>;

}  // namespace brrap::dl
