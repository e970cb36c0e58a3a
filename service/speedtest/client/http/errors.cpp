/*
 * Defines the fixed errors and the status error that the clients join together. Each fixed error
 * is a function-local static, built on first use and then shared, so callers search for the same
 * instance that was joined.
 */
#include "speedtest/client/http/errors.h"

#include <memory>

#include "kit/format.h"
#include "kit/strings.h"

namespace tv::speedtest::http {

const Error& IOError() {
  static const Error e = NewError("Failed due to io/network issues.");
  return e;
}
const Error& RestRequestCreationError() {
  static const Error e = NewError("Failed to create HTTP Request");
  return e;
}
const Error& RestRequestFailedError() {
  static const Error e = NewError("HTTP Request Failed");
  return e;
}
const Error& RestResponseBodyError() {
  static const Error e = NewError("Failed to process HTTP Response body.");
  return e;
}

// Cutting happens here, so a RestHttpError never holds a whole oversized page, whichever function
// built it.
RestHttpError::RestHttpError(int code, std::string_view body)
    : Code(code), Body(Shorten(body, kBodyKept)) {}

std::string RestHttpError::Message() const {
  return Sprintf("HTTP Request FAILED with %d : '%s'", Code, Body);
}

Error NewRestHttpError(int code, std::string body) {
  return Error(std::make_shared<RestHttpError>(code, std::move(body)));
}

Error HttpStatusError(int code, std::string body) {
  return Join({RestRequestFailedError(), NewRestHttpError(code, std::move(body))});
}

}  // namespace tv::speedtest::http
