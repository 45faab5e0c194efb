#pragma once
// A scoped override of a variable: set for a scope, the old value back when
// the scope ends, however it ends. How tests shorten a tunable (a wait, a
// limit, an interval) without leaking the change into the next test.

#include <utility>

namespace bexlune {

template <typename T>
class [[nodiscard]] Override {
 public:
  template <typename U>
  Override(T& var, U&& value) : var_(var), old_(std::exchange(var, std::forward<U>(value))) {}
  ~Override() { var_ = std::move(old_); }
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

 private:
  T& var_;
  T old_;
};

template <typename T, typename U>
Override(T&, U&&) -> Override<T>;

}  // namespace bexlune
