// Failures travel as values that carry the text the system shows; nothing
// that can fail throws across a GTK or GLib boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace brrap {

// A type of its own, so that a Result<std::string> can tell a value from a failure.
struct Failure {
  std::string text;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit, so a function can return a value or a Failure directly; the
  // index records which it was.
  Result(T value) : value_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure error) : value_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Asking for the value of a failure, or the error of a success, throws std::bad_variant_access:
  // test first.
  T& value() & { return std::get<0>(value_); }
  const T& value() const& { return std::get<0>(value_); }
  T&& value() && { return std::get<0>(std::move(value_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Failure& error() const { return std::get<1>(value_); }

 private:
  std::variant<T, Failure> value_;
};

// A variant cannot hold void, so a flag tells the outcome; here error() on a success gives an
// empty text rather than throwing.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Failure& error() const { return error_; }

 private:
  Failure error_;
  bool failed_ = false;
};

}  // namespace brrap
