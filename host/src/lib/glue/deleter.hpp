// The one deleter every owning pointer of the glue uses, and the one owner
// of the numbers a C library hands out instead of pointers: each gives what
// it holds back to the library's own release function, named once at the
// type.
#pragma once

#include <utility>

namespace brrap::glue {

template <auto release>
struct Deleter {
  template <typename T>
  void operator()(T* resource) const {
    release(resource);
  }
};

// A number that stands for something the library keeps for us (a main-loop
// source, a watch of a bus name), given back when its owner goes; 0 is none.
template <auto release>
class OwnedId {
 public:
  OwnedId() = default;
  explicit OwnedId(unsigned id) : id_(id) {}
  OwnedId(OwnedId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  OwnedId& operator=(OwnedId&& other) noexcept {
    reset();
    id_ = std::exchange(other.id_, 0);
    return *this;
  }
  ~OwnedId() { reset(); }
  void reset() {
    if (id_) release(id_);
    id_ = 0;
  }
  // For what the library ended itself (a source whose callback returned
  // G_SOURCE_REMOVE): the number may already name something else.
  void forget() { id_ = 0; }
  explicit operator bool() const { return id_ != 0; }

 private:
  unsigned id_ = 0;
};

}  // namespace brrap::glue
