#include "plugins/deep_link.h"

#include <gtest/gtest.h>

#include <optional>

namespace tivoran::shell {
namespace {

constexpr std::string_view kScheme = "tivoran-desktop-dl";

// Expected forms from a WHATWG URL parser (Node's URL), except where noted.
TEST(DeepLinkUrl, NormalisesAsTheUrlStandard) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"tivoran-desktop-dl://sso.example/abc%2Bdef%3D",
       "tivoran-desktop-dl://sso.example/abc%2Bdef%3D"},
      {"TIVORAN-DESKTOP-DL://Sso.Example/Token", "tivoran-desktop-dl://Sso.Example/Token"},
      {"  tivoran-desktop-dl://host/a b  ", "tivoran-desktop-dl://host/a%20b"},
      {"tivoran-desktop-dl://host/a/./b/../c", "tivoran-desktop-dl://host/a/c"},
      {"tivoran-desktop-dl://host/a/..", "tivoran-desktop-dl://host/"},
      {"tivoran-desktop-dl://host/a/.", "tivoran-desktop-dl://host/a/"},
      {"tivoran-desktop-dl://host/%2e%2E/x", "tivoran-desktop-dl://host/x"},
      {"tivoran-desktop-dl://host", "tivoran-desktop-dl://host"},
      {"tivoran-desktop-dl://host?q=a b\"<>#frag ment`",
       "tivoran-desktop-dl://host?q=a%20b%22%3C%3E#frag%20ment%60"},
      {"tivoran-desktop-dl:token-only", "tivoran-desktop-dl:token-only"},
      {"tivoran-desktop-dl:opaque path?x#y", "tivoran-desktop-dl:opaque path?x#y"},
      {"tivoran-desktop-dl:/a//b", "tivoran-desktop-dl:/a//b"},
      {"tivoran-desktop-dl:/.//b", "tivoran-desktop-dl:/.//b"},
      {"tivoran-desktop-dl:///path", "tivoran-desktop-dl:///path"},
      {"tivoran-desktop-dl://user:pa ss@host:0080/p",
       "tivoran-desktop-dl://user:pa%20ss@host:80/p"},
      {"tivoran-desktop-dl://user:@host/p", "tivoran-desktop-dl://user@host/p"},
      {"tivoran-desktop-dl://@host/", "tivoran-desktop-dl://host/"},
      {"tivoran-desktop-dl://host:/p", "tivoran-desktop-dl://host/p"},
      {"tivoran-desktop-dl://ho%20st/", "tivoran-desktop-dl://ho%20st/"},
      {"tivoran-desktop-dl://host/\xc3\xa9{}`|\\", "tivoran-desktop-dl://host/%C3%A9%7B%7D%60|\\"},
      {"tivoran-desktop-dl://h\xc3\xa9/", "tivoran-desktop-dl://h%C3%A9/"},
      {"tivoran-desktop-dl:", "tivoran-desktop-dl:"},
      {"tivoran-desktop-dl://host/a?b?c", "tivoran-desktop-dl://host/a?b?c"},
      {"tivoran-desktop-dl://h/x#a#b", "tivoran-desktop-dl://h/x#a#b"},
      {"tivoran-desktop-dl://h:99999/", std::nullopt},
      {"tivoran-desktop-dl://h:8x/", std::nullopt},
      {"tivoran-desktop-dl://ho st/", std::nullopt},
      {"tivoran-desktop-dl://:80/", std::nullopt},
      {"1abc:x", std::nullopt},
      {"no-colon", std::nullopt},
      // Not read here (a parser of the standard accepts them): IPv6 hosts, special schemes.
      {"tivoran-desktop-dl://[::1]/", std::nullopt},
      {"https://example.com/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normaliseUrl(c.in), c.out) << c.in;
}

TEST(DeepLinkArguments, TakesOneLinkOfTheSchemeAndRefusesTheRest) {
  const std::string exe = "/opt/tivoran/tivoran-desktop";
  struct Case {
    std::vector<std::string> args;
    std::variant<std::string, LinkRefusal> want;
  };
  const Case cases[] = {
      {{exe, "tivoran-desktop-dl://sso.example/TOKEN%2B"},
       "tivoran-desktop-dl://sso.example/TOKEN%2B"},
      {{exe, "Tivoran-Desktop-DL:tok"}, "tivoran-desktop-dl:tok"},
      {{exe}, LinkRefusal::NotOneArgument},
      {{exe, "tivoran-desktop-dl://a", "tivoran-desktop-dl://b"}, LinkRefusal::NotOneArgument},
      {{exe, "https://sso.example/x"}, LinkRefusal::OtherScheme},
      {{exe, "file:///etc/passwd"}, LinkRefusal::OtherScheme},
      {{exe, "tivoran-desktop-dlx://a"}, LinkRefusal::OtherScheme},
      {{exe, "not a url"}, LinkRefusal::NotAUrl},
      {{exe, "--flag"}, LinkRefusal::NotAUrl},
      {{exe, "tivoran-desktop-dl://ho st/"}, LinkRefusal::NotAUrl},
      {{exe, "tivoran-desktop-dl://a/\nInjected line"}, LinkRefusal::ControlCharacter},
      {{exe, "tivoran-desktop-dl://a/\t"}, LinkRefusal::ControlCharacter},
      {{exe, std::string("tivoran-desktop-dl://a/\0b", 24)}, LinkRefusal::ControlCharacter},
      {{exe, "tivoran-desktop-dl://a/\x1b[31m"}, LinkRefusal::ControlCharacter},
      {{exe, "tivoran-desktop-dl://a/\x7f"}, LinkRefusal::ControlCharacter},
      {{exe, "tivoran-desktop-dl://a/\xc2\x9b"}, LinkRefusal::ControlCharacter},
      {{exe, "tivoran-desktop-dl://a/\xff"}, LinkRefusal::NotUtf8},
      {{exe, "tivoran-desktop-dl://a/" + std::string(kMaxDeepLinkBytes, 'x')},
       LinkRefusal::TooLong},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deepLinkFromArguments(c.args, kScheme), c.want) << c.args.back();
  }
  // Right at the bound a link is still taken.
  std::string atBound = "tivoran-desktop-dl://a/";
  atBound += std::string(kMaxDeepLinkBytes - atBound.size(), 'x');
  EXPECT_EQ(deepLinkFromArguments({exe, atBound}, kScheme),
            (std::variant<std::string, LinkRefusal>(atBound)));
}

TEST(DeepLinkArguments, DebugListEscapesWhatCouldBreakTheLine) {
  EXPECT_EQ(debugList({}), "[]");
  EXPECT_EQ(debugList({"/opt/t d/tivoran-desktop"}), "[\"/opt/t d/tivoran-desktop\"]");
  EXPECT_EQ(debugList({"a\"b\\c", "\n\r\t", std::string("\0\x1b\x7f", 3), "\xc2\x85", "\xff",
                       "\xc3\xa9"}),
            "[\"a\\\"b\\\\c\", \"\\n\\r\\t\", \"\\0\\u{1b}\\u{7f}\", \"\\u{85}\", "
            "\"\\u{fffd}\", \"\xc3\xa9\"]");
}

class FakeRegistry final : public DeepLinkRegistry {
 public:
  std::variant<bool, std::string> isRegistered(const std::string& scheme) override {
    asked.push_back(scheme);
    return answer;
  }
  std::string registerAll() override { return {}; }
  std::variant<bool, std::string> answer = true;
  std::vector<std::string> asked;
};

TEST(DeepLinkPlugin, CurrentLinksAndRegistration) {
  Dispatcher d;
  DeepLinks links;
  FakeRegistry registry;
  installDeepLinkPlugin(d, links, registry);
  auto call = [&](const std::string& command, Json args) {
    std::optional<Answer> out;
    // Not through the grant check: that is the dispatcher's, tested with it.
    Invocation inv{command, std::move(args), false, "main"};
    d.dispatch(inv, [&](Answer a) { out = std::move(a); });
    return out;
  };
  auto current = call("plugin:deep-link|get_current", Json::object());
  // Without a grant list every plugin key is refused.
  ASSERT_TRUE(current);
  EXPECT_FALSE(current->ok);

  d.setCapabilities(&permissions::applicationCapabilities());
  current = call("plugin:deep-link|get_current", Json::object());
  ASSERT_TRUE(current && current->ok);
  EXPECT_EQ(current->value, Json());
  links.setCurrent("tivoran-desktop-dl://a");
  links.setCurrent("tivoran-desktop-dl://b");
  current = call("plugin:deep-link|get_current", Json::object());
  EXPECT_EQ(current->value, Json::array({"tivoran-desktop-dl://b"}));

  auto registered = call("plugin:deep-link|is_registered", {{"protocol", "tivoran-desktop-dl"}});
  ASSERT_TRUE(registered && registered->ok);
  EXPECT_EQ(registered->value, Json(true));
  EXPECT_EQ(registry.asked, std::vector<std::string>{"tivoran-desktop-dl"});
  registry.answer = std::string("no home folder");
  registered = call("plugin:deep-link|is_registered", {{"protocol", "x"}});
  EXPECT_FALSE(registered->ok);
  EXPECT_EQ(registered->value, Json("no home folder"));
  registered = call("plugin:deep-link|is_registered", Json::object());
  EXPECT_FALSE(registered->ok);
}

}  // namespace
}  // namespace tivoran::shell
