// An HTTP header collection with names kept in canonical form ("x-test-token" is stored and sent
// as "X-Test-Token"), in insertion order.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::speedtest::httpx {

// "content-type" -> "Content-Type": first letter and every letter after '-' upper case, the
// rest lower case. A name holding a blank or a control character is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  // Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  // The first value of `name`, empty when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<Field>& Fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// The bytes the fields take as HTTP header lines ("Name: value\r\n" per value) plus 200 for
// what the collection does not hold (request line, Host, Content-Length).
int64_t GetRequestHeaderSizeApproximate(const Header& header);

}  // namespace tv::speedtest::httpx
