// Errors as values.
//
// An Error carries one plain English sentence meant for the user, built up with context on the way
// out of the call stack ("could not read the journals of paldbDEMO1: login failed"). Each wrap
// keeps the error it wraps as its cause, and an error may carry a kind tag so that callers can
// recognise a particular failure anywhere in the chain (Is).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace lumeo::base {

// Structured facts that a module attaches to an error (a database error's SQLSTATE and server
// error number) so that callers further up can test them with Error::As, however often the error
// was wrapped on the way.
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  Error() = default;
  // kind must be a string with static storage (a literal or a constant).
  explicit Error(std::string text, std::string_view kind = {}) : text_(std::move(text)), kind_(kind) {}

  // The whole sentence, causes included.
  const std::string& text() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  // The kind tag given where the error was made ("" when none).
  std::string_view kind() const { return kind_; }
  // The wrapped error, or null.
  const Error* cause() const { return cause_.get(); }

  // True when this error or one of its causes carries the kind tag.
  bool Is(std::string_view kind) const;
  // The innermost error of the chain.
  const Error& Root() const;

  // A new error whose text is context + ": " + this error's text, with this error as its cause.
  Error Wrap(std::string_view context) const;

  // Used by Errorf: an error with a given text and cause.
  static Error WithCause(std::string text, const Error& cause, std::string_view kind = {});

  // A copy of this error carrying the detail.
  Error WithDetail(std::shared_ptr<const ErrorDetail> detail) const;
  // The first detail of type T on this error or one of its causes; null when there is none.
  template <class T>
  const T* As() const {
    for (const Error* e = this; e; e = e->cause_.get())
      if (auto* d = dynamic_cast<const T*>(e->detail_.get())) return d;
    return nullptr;
  }

 private:
  std::string text_;
  std::string_view kind_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorDetail> detail_;
};

template <class T = void>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// A failed Result of any type: return Err("the company database was not found");
inline std::unexpected<Error> Err(std::string text, std::string_view kind = {}) {
  return std::unexpected<Error>(Error(std::move(text), kind));
}
inline std::unexpected<Error> Err(Error e) { return std::unexpected<Error>(std::move(e)); }

namespace detail {
template <class T>
const Error* firstError(const T& v) {
  if constexpr (std::is_same_v<std::decay_t<T>, Error>) return &v;
  return nullptr;
}
}  // namespace detail

}  // namespace lumeo::base

template <>
struct fmt::formatter<lumeo::base::Error> : fmt::formatter<std::string_view> {
  auto format(const lumeo::base::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};

namespace lumeo::base {

// Errorf("could not read the journals of {}: {}", db, err): a formatted error. When an argument is
// an Error, the first such argument becomes the cause (the "%w" of the message).
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  std::string text = fmt::format(f, std::forward<Args>(args)...);
  const Error* cause = nullptr;
  ((cause = cause ? cause : detail::firstError(args)), ...);
  if (cause) return Error::WithCause(std::move(text), *cause);
  return Error(std::move(text));
}

// As Errorf, returned as a failed Result.
template <class... Args>
std::unexpected<Error> Fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Errorf(f, std::forward<Args>(args)...));
}

namespace detail {
template <class T>
T unwrapValue(std::expected<T, Error>&& r) {
  return std::move(*r);
}
inline void unwrapValue(std::expected<void, Error>&&) {}
}  // namespace detail

}  // namespace lumeo::base

// TRY(expr): evaluates a Result; on failure returns its error from the enclosing function
// (which must return a Result), otherwise yields the value (nothing for Result<void>).
#define TRY(...)                                                              \
  ({                                                                          \
    auto lumeo_try_r_ = (__VA_ARGS__);                                        \
    if (!lumeo_try_r_) return std::unexpected(std::move(lumeo_try_r_).error()); \
    ::lumeo::base::detail::unwrapValue(std::move(lumeo_try_r_));              \
  })

// TRY_WRAP(expr, context): as TRY, with the error wrapped as "context: error".
#define TRY_WRAP(expr, context)                                                       \
  ({                                                                                  \
    auto lumeo_try_r_ = (expr);                                                       \
    if (!lumeo_try_r_) return std::unexpected(lumeo_try_r_.error().Wrap(context));   \
    ::lumeo::base::detail::unwrapValue(std::move(lumeo_try_r_));                      \
  })
