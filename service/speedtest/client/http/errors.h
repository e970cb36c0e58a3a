// The error model of the speed-test clients: four fixed errors that callers search for inside
// joined errors, and RestHttpError for an answer whose status lies outside 200..299.
#pragma once

#include <string>
#include <string_view>

#include "kit/error.h"

namespace tv::speedtest::http {

const Error& IOError();                   // "Failed due to io/network issues."
const Error& RestRequestCreationError();  // "Failed to create HTTP Request"
const Error& RestRequestFailedError();    // "HTTP Request Failed"
const Error& RestResponseBodyError();     // "Failed to process HTTP Response body."

class RestHttpError : public ErrorNode {
 public:
  // The body comes from outside and may be megabytes: its first kBodyKept bytes are kept.
  static constexpr size_t kBodyKept = 512;
  RestHttpError(int code, std::string_view body);
  std::string Message() const override;

  int Code;
  std::string Body;
};

Error NewRestHttpError(int code, std::string body);

// The joined error of RestRequestFailedError and a RestHttpError.
Error HttpStatusError(int code, std::string body);

}  // namespace tv::speedtest::http
