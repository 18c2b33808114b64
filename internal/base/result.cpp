/*
 * Builds and walks chains of errors: a wrap copies the wrapped error into a shared constant cause,
 * so copies of an error share one chain.
 */
#include "base/result.h"

namespace lumeo::base {

bool Error::Is(std::string_view kind) const {
  // Untagged errors are passed over, so asking for an empty kind gives false.
  for (const Error* e = this; e; e = e->cause_.get())
    if (!e->kind_.empty() && e->kind_ == kind) return true;
  return false;
}

const Error& Error::Root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

// The new error has no kind or detail itself; Is and As reach them through the cause.
Error Error::Wrap(std::string_view context) const {
  Error out(std::string(context) + ": " + text_);
  out.cause_ = std::make_shared<const Error>(*this);
  return out;
}

Error Error::WithCause(std::string text, const Error& cause, std::string_view kind) {
  Error out(std::move(text), kind);
  out.cause_ = std::make_shared<const Error>(cause);
  return out;
}

Error Error::WithDetail(std::shared_ptr<const ErrorDetail> detail) const {
  Error out(*this);
  out.detail_ = std::move(detail);
  return out;
}

}  // namespace lumeo::base
