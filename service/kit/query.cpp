/*
 * Cuts a query at each '&' and then at the first '=', and only then unescapes the two halves, so
 * an escaped separator stays data: "x=a%26b" is the one pair x and "a&b".
 */
#include "query.h"

#include "format.h"
#include "strings.h"

namespace tv {
Result<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must exist before they are read: "%4" fails here, with the rest of the text in
      // the error.
      if (i + 2 >= s.size()) return Errorf("invalid URL escape %q", std::string(s.substr(i)));
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return Errorf("invalid URL escape %q", std::string(s.substr(i, 3)));
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Result<QueryParams> ParseQuery(std::string_view q) {
  QueryParams out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view item = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    // Only the first '=' splits: "a=b=c" gives the key a and the value "b=c".
    auto key = QueryUnescape(item.substr(0, eq));
    if (!key.ok()) return key.error();
    auto value =
        QueryUnescape(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
    if (!value.ok()) return value.error();
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace tv
