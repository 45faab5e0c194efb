#pragma once
// Errors are values: a message, an optional wrapped cause, an optional
// sentinel identity and an optional typed payload.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>
#include <initializer_list>

#include <fmt/format.h>

namespace bexlune {

// Must-use, like the results that carry it: an error made and dropped is a
// fault the compiler reports.
class [[nodiscard]] Error {
 public:
  // A plain error with a message.
  explicit Error(std::string message);

  // A sentinel: compared by identity with Is(). Define sentinels as
  // `inline const Error ErrX = Error::Sentinel("pkg: text");` in a header.
  static Error Sentinel(std::string message);

  // An error carrying a typed record; As<T>() finds it through wraps.
  template <typename T>
  static Error WithPayload(std::string message, T payload) {
    Error e(std::move(message));
    e.node_->payload = std::make_shared<T>(std::move(payload));
    e.node_->payloadType = std::type_index(typeid(T));
    return e;
  }

  // An error whose message is exactly `message` and whose cause is `cause`
  // (the general form of Go's fmt.Errorf with %w anywhere in the text).
  static Error Wrapping(const Error& cause, std::string message);

  // An error with several causes (Go's fmt.Errorf("%w: %w", a, b)): Is and
  // As look through every one of them.
  static Error Joining(std::initializer_list<Error> causes, std::string message);
  // "a: b" wrapping both a and b.
  static Error Both(const Error& a, const Error& b);

  // The whole message, like Go's Error().
  const std::string& Message() const { return node_->message; }
  const char* what() const { return node_->message.c_str(); }

  // The (first) wrapped cause, or nullptr.
  const Error* Cause() const { return node_->cause ? &*node_->cause : nullptr; }
  // Causes after the first, for errors made by Joining.
  const std::vector<Error>& MoreCauses() const { return node_->more; }

  // True when this error (not its causes) is the same value as other.
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  template <typename T>
  const T* Payload() const {
    if (node_->payload && node_->payloadType == std::type_index(typeid(T)))
      return static_cast<const T*>(node_->payload.get());
    return nullptr;
  }

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<Error> cause;
    std::vector<Error> more;
    std::shared_ptr<const void> payload;
    std::type_index payloadType = std::type_index(typeid(void));
  };
  std::shared_ptr<Node> node_;
};

// A value or the error that stopped it. std::expected itself is not
// must-use in libstdc++ 12, so this thin subclass adds [[nodiscard]] and
// nothing else: a caller that drops a Result or Status gets a warning
// (-Werror=unused-result in our build). To drop one on purpose, say why
// and cast it to void.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline Status Ok() { return {}; }

// "context: cause" (Go's fmt.Errorf("context: %w", cause)).
Error Wrap(const Error& cause, std::string_view context);

// Wrapf(cause, "ssh: hop {} ({})", n, host) == "ssh: hop 1 (a): <cause>".
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return Wrap(cause, fmt::format(f, std::forward<Args>(args)...));
}

// A new error with a formatted message.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Walks err's chain looking for target by identity.
bool Is(const Error& err, const Error& target);

// Walks err's chain looking for a payload of type T.
template <typename T>
const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const T* p = e->Payload<T>()) return p;
    for (const Error& more : e->MoreCauses())
      if (const T* p = As<T>(more)) return p;
  }
  return nullptr;
}

// Go's %q for a string: double quotes, escapes for control characters,
// quotes, backslashes and invalid UTF-8.
std::string Quote(std::string_view s);

}  // namespace bexlune

template <>
struct fmt::formatter<bexlune::Error> : fmt::formatter<std::string_view> {
  auto format(const bexlune::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
