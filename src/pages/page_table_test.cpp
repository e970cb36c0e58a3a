/*
 * Checks the page table compiled into the executable together with the lookup, expansion and media
 * type functions. The tests walk the real entries, so they also guard the generated data: its
 * order, its sizes, and the match between the scripts, their hashes and the policy in index.html.
 */
#include "pages/page_table.h"

#include <gtest/gtest.h>

#include <string>

namespace tivoran::pages {
namespace {

TEST(PageTableTest, LookupIsByExactKey) {
  const PageTable& table = embeddedPages();
  ASSERT_FALSE(table.entries.empty());
  EXPECT_NE(findPage(table, "/index.html"), nullptr);
  using namespace std::literals;
  // The last key has a NUL inside its literal; the sv suffix keeps it, giving 12 characters
  // instead of 11, so it must not match "/index.html".
  for (std::string_view key :
       {"index.html"sv, "/INDEX.HTML"sv, "/index.html/"sv, "/index.htm"sv, ""sv, "/"sv, "/assets"sv,
        "/assets/"sv, "/../index.html"sv, "/index.html?x"sv, "/index.html\0"sv}) {
    EXPECT_EQ(findPage(table, key), nullptr) << key;
  }
  for (const PageEntry& e : table.entries) {
    // Comparing addresses proves more than a hit: an entry out of order may be missed, and the
    // second of two equal keys would yield the first one's address.
    EXPECT_EQ(findPage(table, e.key), &e);
    EXPECT_TRUE(e.key == "/index.html" || e.key.rfind("/assets/", 0) == 0) << e.key;
  }
}

TEST(PageTableTest, EveryEntryExpandsToItsSize) {
  const PageTable& table = embeddedPages();
  std::string data;
  for (const PageEntry& e : table.entries) {
    ASSERT_TRUE(expandPage(table, e, data)) << e.key;
    EXPECT_EQ(data.size(), e.rawSize);
  }
}

TEST(PageTableTest, DamagedStreamIsAnError) {
  const PageTable& table = embeddedPages();
  const PageEntry* index = findPage(table, "/index.html");
  ASSERT_NE(index, nullptr);
  std::string data;
  PageEntry shorter = *index;
  // Cuts the stream in the middle, so the decoder runs out of input.
  shorter.size /= 2;
  EXPECT_FALSE(expandPage(table, shorter, data));
  PageEntry wrongSize = *index;
  // The stream itself is whole here; it decodes to one byte less than claimed, which only the size
  // comparison catches.
  wrongSize.rawSize += 1;
  EXPECT_FALSE(expandPage(table, wrongSize, data));
}

TEST(PageTableTest, IndexCarriesThePolicyWithEveryScriptHash) {
  const PageTable& table = embeddedPages();
  std::string html;
  ASSERT_TRUE(expandPage(table, *findPage(table, "/index.html"), html));
  const std::string csp(table.contentSecurityPolicy);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(csp.rfind("style-src 'unsafe-inline' 'self'; default-src 'self'; "
                      "img-src 'self' data: https: asset: http://asset.localhost; connect-src ipc: "
                      "http://ipc.localhost ",
                      0),
            0u);
  EXPECT_NE(csp.find("; script-src 'self' 'sha256-"), std::string::npos);
  size_t head = html.find("<head>");
  size_t meta =
      html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"" + csp + "\" />");
  ASSERT_NE(meta, std::string::npos);
  EXPECT_LT(head, meta);
  // A policy in a meta tag governs only what follows it, so it has to stand before the first
  // script.
  EXPECT_LT(meta, html.find("<script"));

  size_t scripts = 0;
  for (const PageEntry& e : table.entries) {
    if (e.key.ends_with(".js")) ++scripts;
  }
  EXPECT_EQ(table.scriptHashes.size(), scripts);
  for (std::string_view h : table.scriptHashes) {
    // The leading space makes the hash match as the start of a separate source in the policy.
    EXPECT_NE(csp.find(std::string(" ") + std::string(h)), std::string::npos) << h;
  }
}

// Covers the edge cases too: a dot in a folder name, no extension at all, and upper case, which is
// not recognised.
TEST(PageTableTest, MediaTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-AB12cd34.js", "text/javascript"},
      {"/assets/index-x.css", "text/css"},
      {"/assets/icon-x.png", "image/png"},
      {"/assets/f.woff2", "font/woff2"},
      {"/assets/f.woff", "font/woff"},
      {"/assets/f.ttf", "font/ttf"},
      {"/assets/f.eot", "application/vnd.ms-fontobject"},
      {"/icon.svg", "image/svg+xml"},
      {"/assets/noext", "application/octet-stream"},
      {"/a.b/noext", "application/octet-stream"},
      {"/assets/x.JS", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(mediaTypeFor(key), type) << key;
}

}  // namespace
}  // namespace tivoran::pages
