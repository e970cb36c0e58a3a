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

class Error {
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

// Errors of cancellation, shared by every wait of the kit.
const Error& Canceled();          // "context canceled"
const Error& DeadlineExceeded();  // "context deadline exceeded"

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  // The value, or `fallback` when there is an error.
  T value_or(T fallback) const& { return value_ ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace tv
