#include "plugins/deep_link.h"

#include <array>
#include <cstdio>

#include "text/utf8.h"

namespace tivoran::shell {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The percent-encode sets of the URL standard, for the ASCII characters they add to the C0
// control set (every byte above 0x7E is in all of them).
constexpr std::string_view kC0Set = "";
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kQuerySet = " \"#<>";
constexpr std::string_view kPathSet = " \"#<>?`{}";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

void percentEncode(std::string_view in, std::string_view set, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b > 0x7E || set.find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool singleDot(std::string_view s) {
  return s == "." || equalsNoCase(s, "%2e");
}
bool doubleDot(std::string_view s) {
  return s == ".." || equalsNoCase(s, ".%2e") || equalsNoCase(s, "%2e.") ||
         equalsNoCase(s, "%2e%2e");
}

// A path of segments, each "/"-separated piece percent-encoded, dot segments resolved.
std::vector<std::string> pathSegments(std::string_view path) {
  std::vector<std::string> segments;
  // The first character is the "/" that starts the path.
  size_t start = 1;
  for (;;) {
    const size_t slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view piece =
        path.substr(start, last ? std::string_view::npos : slash - start);
    if (doubleDot(piece)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (singleDot(piece)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      percentEncode(piece, kPathSet, encoded);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    start = slash + 1;
  }
  return segments;
}

bool isSpecialScheme(std::string_view s) {
  constexpr std::array<std::string_view, 6> special = {"ftp", "file", "http", "https", "ws", "wss"};
  for (std::string_view x : special) {
    if (s == x) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> normaliseUrl(std::string_view text) {
  // Spaces around the text are dropped, as a parser of the standard drops them; tabs and
  // newlines never get this far (refused with the control characters).
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  }

  if (text.empty() || !isAlpha(text[0])) return std::nullopt;
  size_t colon = 1;
  while (colon < text.size() && (isAlpha(text[colon]) || isDigit(text[colon]) ||
                                 text[colon] == '+' || text[colon] == '-' || text[colon] == '.'))
    ++colon;
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;
  std::string out;
  for (char c : text.substr(0, colon)) out += lower(c);
  if (isSpecialScheme(out)) return std::nullopt;
  out += ':';
  std::string_view rest = text.substr(colon + 1);

  // Fragment and query first: neither may hold the other's delimiter before it.
  std::optional<std::string_view> fragment;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  bool hasHost = false;
  if (rest.substr(0, 2) == "//") {
    hasHost = true;
    rest.remove_prefix(2);
    const size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

    std::string userinfo;
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view credentials = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const size_t sep = credentials.find(':');
      percentEncode(credentials.substr(0, sep), kUserinfoSet, userinfo);
      if (sep != std::string_view::npos && sep + 1 < credentials.size()) {
        userinfo += ':';
        percentEncode(credentials.substr(sep + 1), kUserinfoSet, userinfo);
      }
    }
    if (!authority.empty() && authority[0] == '[') return std::nullopt;
    const size_t portSep = authority.find(':');
    const std::string_view host = authority.substr(0, portSep);
    std::string port;
    if (portSep != std::string_view::npos) {
      const std::string_view digits = authority.substr(portSep + 1);
      unsigned long value = 0;
      for (char c : digits) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return std::nullopt;
      }
      if (!digits.empty()) port = std::to_string(value);
    }
    constexpr std::string_view kForbiddenHost = " #/:<>?@[\\]^|";
    if (host.find_first_of(kForbiddenHost) != std::string_view::npos) return std::nullopt;
    if (host.empty() && (!userinfo.empty() || !port.empty())) return std::nullopt;

    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    percentEncode(host, kC0Set, out);
    if (!port.empty()) out += ":" + port;
  }

  if (!hasHost && (rest.empty() || rest[0] != '/')) {
    // An opaque path: kept as it is, only what may not stand in a URL encoded.
    percentEncode(rest, kC0Set, out);
  } else if (!rest.empty()) {
    const std::vector<std::string> segments = pathSegments(rest);
    // Without a host, a path starting with an empty segment would read back as a host.
    if (!hasHost && segments.size() > 1 && segments[0].empty()) out += "/.";
    for (const std::string& s : segments) out += "/" + s;
  }
  if (query) {
    out += '?';
    percentEncode(*query, kQuerySet, out);
  }
  if (fragment) {
    out += '#';
    percentEncode(*fragment, kFragmentSet, out);
  }
  return out;
}

std::string_view describe(LinkRefusal refusal) {
  switch (refusal) {
    case LinkRefusal::NotOneArgument:
      return "not one argument";
    case LinkRefusal::TooLong:
      return "too long";
    case LinkRefusal::NotUtf8:
      return "not UTF-8";
    case LinkRefusal::ControlCharacter:
      return "control character";
    case LinkRefusal::NotAUrl:
      return "not a URL";
    case LinkRefusal::OtherScheme:
      return "another scheme";
  }
  return "refused";
}

std::variant<std::string, LinkRefusal> deepLinkFromArguments(const std::vector<std::string>& args,
                                                             std::string_view scheme) {
  if (args.size() != 2) return LinkRefusal::NotOneArgument;
  const std::string& arg = args[1];
  if (arg.size() > kMaxDeepLinkBytes) return LinkRefusal::TooLong;
  if (!text::validUtf8(arg)) return LinkRefusal::NotUtf8;
  for (size_t i = 0; i < arg.size(); ++i) {
    const auto b = static_cast<unsigned char>(arg[i]);
    // C0, DEL and C1 (U+0080..U+009F, lead byte 0xC2).
    const bool c1 = b == 0xC2 && i + 1 < arg.size() &&
                    static_cast<unsigned char>(arg[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(arg[i + 1]) <= 0x9F;
    if (b < 0x20 || b == 0x7F || c1) return LinkRefusal::ControlCharacter;
  }
  // The scheme decides before the rest is parsed: a link of a scheme with special rules
  // (which this parser does not read) is another scheme, not "no URL".
  std::string_view text = arg;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  size_t colon = 0;
  while (colon < text.size() &&
         (isAlpha(text[colon]) || (colon > 0 && (isDigit(text[colon]) || text[colon] == '+' ||
                                                 text[colon] == '-' || text[colon] == '.'))))
    ++colon;
  if (colon == 0 || colon >= text.size() || text[colon] != ':') return LinkRefusal::NotAUrl;
  if (!equalsNoCase(text.substr(0, colon), scheme)) return LinkRefusal::OtherScheme;
  std::optional<std::string> url = normaliseUrl(arg);
  if (!url) return LinkRefusal::NotAUrl;
  return *std::move(url);
}

std::string debugList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    const std::string& item = items[i];
    for (size_t pos = 0; pos < item.size();) {
      const text::Utf8Sequence seq = text::decodeUtf8(std::string_view(item).substr(pos));
      const char32_t c = seq.codePoint;
      const size_t len = seq.length;
      if (!seq.ok) {
        out += "\\u{fffd}";  // bytes that are not UTF-8, as a lossy reading shows them
        pos += len;
        continue;
      }
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case 0:
          out += "\\0";
          break;
        default:
          if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
          } else {
            out.append(item, pos, len);
          }
      }
      pos += len;
    }
    out += '"';
  }
  return out + "]";
}

void DeepLinks::setCurrent(std::string url) {
  std::lock_guard lock(mu_);
  current_ = std::vector<std::string>{std::move(url)};
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void installDeepLinkPlugin(Dispatcher& d, const DeepLinks& links, DeepLinkRegistry& registry) {
  const DeepLinks* l = &links;
  d.add("plugin:deep-link|get_current",
        Command{Mode::Sync, {}, [l](const Invocation&, Reply reply) {
                  auto current = l->current();
                  reply(Answer::result(current ? Json(*current) : Json()));
                }});
  DeepLinkRegistry* r = &registry;
  d.add("plugin:deep-link|is_registered",
        Command{Mode::Sync, {{"protocol", ArgType::Text}}, [r](const Invocation& inv, Reply reply) {
                  auto answer = r->isRegistered(inv.args.at("protocol").get<std::string>());
                  if (auto* e = std::get_if<std::string>(&answer)) {
                    reply(Answer::error(*e));
                    return;
                  }
                  reply(Answer::result(std::get<bool>(answer)));
                }});
}

}  // namespace tivoran::shell
