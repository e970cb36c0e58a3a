// Errors as values. An Error is empty (no error) or points at an immutable node; nodes can wrap
// one error or join several, and Is/As search the whole tree, so a fixed error stays findable
// inside any wrapped or joined one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tv {

class Error;

// Base of every error node. Custom error types derive from it and are found again with As<T>.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  virtual std::string Message() const = 0;
  // The errors this one wraps (one) or joins (several); empty for a leaf.
  virtual std::vector<Error> Unwrap() const;
};

// A returned error cannot be dropped unnoticed ([[nodiscard]]): a caller handles it, or discards
// it with (void) and says why.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // True when this holds an error.
  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }
  // The error's text; empty when there is no error.
  std::string Message() const { return node_ ? node_->Message() : std::string(); }
  const ErrorNode* node() const { return node_.get(); }

  // Whether `target` (compared by identity) is this error or stands anywhere in its tree.
  bool Is(const Error& target) const;

  // The first node of type T in the tree, or null.
  template <class T>
  const T* As() const {
    if (!node_) return nullptr;
    if (auto* t = dynamic_cast<const T*>(node_.get())) return t;
    for (const Error& inner : node_->Unwrap())
      if (auto* t = inner.template As<T>()) return t;
    return nullptr;
  }

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// A new error with its own identity (a fixed error that callers search for with Is).
Error NewError(std::string message);
// An error with the text `message` that wraps `inner` (Is/As see through it). Returns `inner`'s
// emptiness: wrapping no error gives no error.
Error Wrap(Error inner, std::string message);
// Joins the non-empty errors; the text is their texts, one per line. No error when all are empty;
// a single error comes back as itself.
Error Join(std::vector<Error> errors);

// An error the operating system reported: "<what>: <the errno text>", with the errno value kept
// for callers that tell one cause from another (a missing file from an unreadable one).
class SysError : public ErrorNode {
 public:
  SysError(std::string what, int code) : what_(std::move(what)), code_(code) {}
  std::string Message() const override;
  int code() const { return code_; }

 private:
  std::string what_;
  int code_;
};

// The error for errno value `code` of the operation `what` ("open /etc/x", "bind").
Error ErrnoError(std::string what, int code);
// The errno value of the first SysError in `err`'s tree; 0 when there is none.
int ErrnoOf(const Error& err);

// Errors of cancellation, shared by every wait of the kit.
const Error& Canceled();          // "context canceled"
const Error& DeadlineExceeded();  // "context deadline exceeded"

namespace errordetail {
// Writes "Result::value() without a value: <the error's text>" and aborts.
[[noreturn]] void NoValue(const Error& error);
// The error of a Result made from an empty Error: a Result always holds one or the other.
const Error& EmptyError();
}  // namespace errordetail

// A value or an error. Reading the value of a Result that holds an error aborts the process
// with the error's text: a missed check fails loudly, never with undefined behaviour.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error)                            // NOLINT(google-explicit-constructor)
      : error_(error ? std::move(error) : errordetail::EmptyError()) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  T& value() & { return Checked(); }
  const T& value() const& { return Checked(); }
  T&& value() && { return std::move(Checked()); }
  T* operator->() { return &Checked(); }
  const T* operator->() const { return &Checked(); }
  T& operator*() & { return Checked(); }
  const T& operator*() const& { return Checked(); }
  // The value, or `fallback` when there is an error.
  T value_or(T fallback) const& { return value_ ? *value_ : std::move(fallback); }

 private:
  T& Checked() {
    if (!value_) errordetail::NoValue(error_);
    return *value_;
  }
  const T& Checked() const {
    if (!value_) errordetail::NoValue(error_);
    return *value_;
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace tv
