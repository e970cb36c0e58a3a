// Sends a request and decodes its JSON answer into a record.
#pragma once

#include "kit/json.h"
#include "speedtest/client/http/client.h"
#include "speedtest/client/http/errors.h"

namespace tv::speedtest::http {

template <class T>
Result<T> ProcessRequestWithJsonResponse(Client& client, Request& req) {
  Result<Response> r = client.Do(req);
  if (!r.ok()) return Join({IOError(), r.error()});
  Response resp = std::move(*r);
  if (Error err = ReadResponseHttpError(resp)) return err;
  if (resp.body_error) return Join({RestResponseBodyError(), resp.body_error});
  T out{};
  if (Error err = json::Decode(resp.body, out)) return Join({RestResponseBodyError(), err});
  return out;
}

}  // namespace tv::speedtest::http
