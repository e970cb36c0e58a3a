// The deep-link facility: which second-start argument is a link of our scheme, the link in
// the form the pages receive, the current link, and the pages' two deep-link commands. A link
// is only ever data for the pages: nothing here opens or runs it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/dispatcher.h"

namespace tivoran::shell {

// Longer arguments are refused as links: a sign-in return is a few hundred bytes.
inline constexpr size_t kMaxDeepLinkBytes = 8192;

// An absolute URL of a scheme without special rules (not http, https, ws, wss, ftp or file)
// in the serialised form of the WHATWG URL standard: scheme lower-cased, dot segments
// resolved, the characters each part may not hold percent-encoded. nullopt when the text is
// not such a URL (no scheme, a special scheme, a forbidden host character, a bad port, an
// IPv6 host).
std::optional<std::string> normaliseUrl(std::string_view text);

enum class LinkRefusal {
  NotOneArgument,  // anything but the program and one argument
  TooLong,
  NotUtf8,
  ControlCharacter,
  NotAUrl,
  OtherScheme,
};
std::string_view describe(LinkRefusal refusal);

// The link of a second start's argument list (program path first), normalised, or why there
// is none.
std::variant<std::string, LinkRefusal> deepLinkFromArguments(const std::vector<std::string>& args,
                                                             std::string_view scheme);

// ["a", "b"] with quotes, backslashes and control characters escaped, so no argument can
// break the printed line.
std::string debugList(const std::vector<std::string>& items);

// Registration of the scheme with the desktop.
class DeepLinkRegistry {
 public:
  virtual ~DeepLinkRegistry() = default;
  // Whether the desktop hands links of `scheme` to this executable; an error text when the
  // question cannot be answered.
  virtual std::variant<bool, std::string> isRegistered(const std::string& scheme) = 0;
  // Registers every configured scheme; an error text, empty on success.
  virtual std::string registerAll() = 0;
};

// The links of the last accepted second start. Read by the pages' get_current from any
// thread.
class DeepLinks {
 public:
  void setCurrent(std::string url);
  std::optional<std::vector<std::string>> current() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::vector<std::string>> current_;
};

// "plugin:deep-link|get_current" (the current links, or null) and
// "plugin:deep-link|is_registered" (`protocol`).
void installDeepLinkPlugin(Dispatcher& dispatcher, const DeepLinks& links,
                           DeepLinkRegistry& registry);

}  // namespace tivoran::shell
