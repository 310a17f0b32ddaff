// The one deleter every owning pointer of the glue uses: it hands the
// pointer to the C library's own release function, named once at the type.
#pragma once

namespace brrap::glue {

template <auto release>
struct Deleter {
  template <typename T>
  void operator()(T* resource) const {
    release(resource);
  }
};

}  // namespace brrap::glue
