// One request as a fake recorded it: the fakes append these as JSON lines, tests read them back.
#pragma once

#include <cstdint>
#include <string>

#include "kit/json.h"

namespace tv::lab {

struct RecordedRequest {
  std::string method, target, head, bodyHead, bodyTail;
  int64_t bodyLength = 0;
  int64_t conn = 0;  // the connection it came on, numbered from 1 in the order they were accepted
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(
        Field("method", &RecordedRequest::method), Field("target", &RecordedRequest::target),
        Field("head", &RecordedRequest::head), Field("bodyLength", &RecordedRequest::bodyLength),
        Field("bodyHead", &RecordedRequest::bodyHead),
        Field("bodyTail", &RecordedRequest::bodyTail), Field("conn", &RecordedRequest::conn));
  }
};

}  // namespace tv::lab
