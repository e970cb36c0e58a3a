/*
 * Builds error trees out of immutable nodes: a plain text, a wrapper around one error, or a join
 * of several. Searches descend through Unwrap, so Is works without knowing the node kinds. Errors
 * are told apart by node address and not by text, which is why the shared cancellation errors are
 * made once and handed out by reference.
 */
#include "error.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tv {
namespace {

class TextError : public ErrorNode {
 public:
  explicit TextError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

// Shows only its own message and does not append the inner text; a caller who wants both must put
// both into the message.
class WrappedError : public ErrorNode {
 public:
  WrappedError(std::string message, Error inner)
      : message_(std::move(message)), inner_(std::move(inner)) {}
  std::string Message() const override { return message_; }
  std::vector<Error> Unwrap() const override { return {inner_}; }

 private:
  std::string message_;
  Error inner_;
};

class JoinedError : public ErrorNode {
 public:
  explicit JoinedError(std::vector<Error> errors) : errors_(std::move(errors)) {}
  std::string Message() const override {
    std::string out;
    for (size_t i = 0; i < errors_.size(); ++i) {
      if (i) out += '\n';
      out += errors_[i].Message();
    }
    return out;
  }
  std::vector<Error> Unwrap() const override { return errors_; }

 private:
  std::vector<Error> errors_;
};

}  // namespace

std::vector<Error> ErrorNode::Unwrap() const {
  return {};
}

bool Error::Is(const Error& target) const {
  // If either side is empty, they match only when both are: no error is found in no error.
  if (!node_ || !target.node_) return node_ == target.node_;
  if (node_ == target.node_) return true;
  for (const Error& inner : node_->Unwrap())
    if (inner.Is(target)) return true;
  return false;
}

// Each call makes a new node, so two errors with the same text are not equal and do not match
// under Is.
Error NewError(std::string message) {
  return Error(std::make_shared<TextError>(std::move(message)));
}

Error Wrap(Error inner, std::string message) {
  if (!inner) return inner;
  return Error(std::make_shared<WrappedError>(std::move(message), std::move(inner)));
}

Error Join(std::vector<Error> errors) {
  std::vector<Error> kept;
  for (auto& e : errors)
    if (e) kept.push_back(std::move(e));
  if (kept.empty()) return {};
  if (kept.size() == 1) return kept.front();
  return Error(std::make_shared<JoinedError>(std::move(kept)));
}

std::string SysError::Message() const {
  char buf[256];
  // The GNU form: returns the text, which may or may not be in `buf`.
  return what_ + ": " + strerror_r(code_, buf, sizeof buf);
}

Error ErrnoError(std::string what, int code) {
  return Error(std::make_shared<SysError>(std::move(what), code));
}

int ErrnoOf(const Error& err) {
  const SysError* sys = err.As<SysError>();
  return sys ? sys->code() : 0;
}

const Error& Canceled() {
  // Initialised once, on first use, even when several threads arrive together; a new node per call
  // would break comparison by identity.
  static const Error e = NewError("context canceled");
  return e;
}

const Error& DeadlineExceeded() {
  static const Error e = NewError("context deadline exceeded");
  return e;
}

namespace errordetail {

void NoValue(const Error& error) {
  std::string line = "Result::value() without a value: " + error.Message() + "\n";
  // One write: the line is never interleaved with another thread's.
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
  // The accessors that call this must return a reference to a value that does not exist, so there
  // is nothing to return to.
  std::abort();
}

const Error& EmptyError() {
  static const Error e = NewError("a result was made from no error");
  return e;
}

}  // namespace errordetail
}  // namespace tv
