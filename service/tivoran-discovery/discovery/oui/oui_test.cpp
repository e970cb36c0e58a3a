/*
 * Checks the vendor lookup from both ends: small hand-written documents go through Table::Parse
 * and Resolve, and the embedded table is compared with the registry CSV files. The OuiTest cases
 * install a recording logger before each test, so they can compare exact log lines as well as
 * answers. The embedded test reads the CSV rows into its own maps, works out the expected
 * organisation with its own longest-prefix search, and then asks ResolveOui about a random MAC
 * inside a sampled block.
 */
#include "tivoran-discovery/discovery/oui/oui.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tivoran-discovery/logger/capture.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::discovery::oui {
namespace {

// Keeps every line the module logs, with its level word.
using LogRecorder = logger::CaptureLogger;

class OuiTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so log_ starts empty here. TearDown takes the
  // recorder out again, so later tests do not write into it.
  void SetUp() override { logger::SetLogger(log_); }
  void TearDown() override { logger::InitFromEnvironment(); }
  std::shared_ptr<LogRecorder> log_ = std::make_shared<LogRecorder>();
};

// Nested blocks: a 36-bit block inside a 28-bit block inside a 24-bit block.
constexpr const char* kNested = R"([
  {"mac": "00:1B:C5", "nameShort": "Big", "name": "Big Blocks Inc."},
  {"mac": "00:1b:c5:40/28", "nameShort": "Mid", "name": "Middle Blocks"},
  {"mac": "00:1B:C5:40:A0/36", "nameShort": "Small", "name": "Small Blocks"},
  {"mac": "00:1B:C5:4F:F0/36", "nameShort": "Edge", "name": "Edge Blocks"},
  {"mac": "F4:BD:9E", "nameShort": "Other", "name": "Other Maker"}
])";

TEST_F(OuiTest, SmallestBlockWins) {
  Table t = Table::Parse(kNested);
  // The 28-bit block covers fourth bytes 40 to 4F, since its seven digits are 001BC54. So 4E falls
  // in it, while 3F and 50 fall back to the 24-bit block. The 36-bit block 4F:F0 has the digits
  // 001BC54FF and therefore claims 4F:FF:FF.
  struct Case {
    const char* mac;
    const char* want;  // nullptr: no vendor
  } cases[] = {
      {"00:1B:C5:40:AB:CD", "Small Blocks"},  // 36 bits: 00:1B:C5:40:A
      {"00:1B:C5:40:A0:00", "Small Blocks"},
      {"00:1B:C5:4F:FF:FF", "Edge Blocks"},
      {"00:1B:C5:40:BB:CD", "Middle Blocks"},  // in the 28-bit block, outside the 36-bit ones
      {"00:1B:C5:4E:00:00", "Middle Blocks"},
      {"00:1B:C5:50:00:00", "Big Blocks Inc."},
      {"00:1B:C5:3F:FF:FF", "Big Blocks Inc."},
      {"00-1b-c5-40-ab-cd", "Small Blocks"},  // lower case and hyphens
      {"0:1b:c5:40:bb:1", "Middle Blocks"},   // short groups
      {"f4-bd-9e-01-02-03", "Other Maker"},
      {"00:1B:C6:40:AB:CD", nullptr},  // first 24 bits not registered
      {"00:1B:C5:40:AG:CD", nullptr},  // not hexadecimal
      {"00:1B:C5:40:AB:C", "Small Blocks"},
      {"00:1B:Ç5:40:AB:CD", nullptr},
      {"", nullptr},
      {"junk", nullptr},
  };
  for (const auto& c : cases) {
    std::optional<Vendor> v = t.Resolve(c.mac);
    if (!c.want) {
      // The streamed message is evaluated only when the expectation fails, which is when v holds a
      // vendor, so v->Name is not read from an empty optional.
      EXPECT_FALSE(v) << c.mac << " gave " << v->Name;
    } else {
      // ASSERT rather than EXPECT: it leaves the test before the next line could dereference an
      // empty result.
      ASSERT_TRUE(v) << c.mac;
      EXPECT_EQ(v->Name, c.want) << c.mac;
    }
  }
  EXPECT_EQ(t.Resolve("00:1B:C5:40:AB:CD")->NameShort, "Small");

  // A malformed address and an unregistered one both give no vendor; only the log line tells them
  // apart. The lines are searched for rather than compared by position, because parsing and the
  // other lookups log into the same recorder.
  auto lines = log_->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "TRACE OUI: Resolve failed for malformed mac: 00:1B:C5:40:AG:CD"),
            lines.end());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "TRACE OUI: No vendor found for MAC 00:1B:C6:40:AB:CD"),
      lines.end());
}

// One document mixes good and bad records, so it also shows that a bad record does not stop the
// ones after it from being read.
TEST_F(OuiTest, MalformedRecordsAreLoggedAndSkipped) {
  Table t = Table::Parse(R"([
    {"mac": "00:00:01", "nameShort": "One", "name": "First One"},
    {"mac": "00:1B", "name": "too short"},
    {"mac": "00:1B:ZZ", "name": "not hex"},
    {"mac": "00:1b:c5:4/28", "name": "odd digits"},
    {"mac": "00:1B:C5:40:A0:00/36", "name": "six bytes"},
    {"mac": "00:1B:C5/24", "name": "mask"},
    {"mac": "00:1B:C5:40/28/36", "name": "two masks"},
    {"MAC": "00:00:02", "Name": "key case", "extra": {"nested": [1, {"x": null}]}, "nameshort": "Two"},
    {"mac": "00:00:01", "nameShort": "One", "name": "Second One"}
  ])");
  // Three records survive, but 00:00:01 is listed twice and counts once, which leaves two blocks.
  // The records with a wrong length or mask must not turn up under another block size.
  EXPECT_EQ(t.Blocks24(), 2u);
  EXPECT_EQ(t.Blocks28(), 0u);
  EXPECT_EQ(t.Blocks36(), 0u);
  EXPECT_EQ(t.Resolve("00:00:01:00:00:00")->Name, "Second One");  // a later record replaces
  EXPECT_EQ(t.Resolve("00:00:02:00:00:00")->Name, "key case");
  EXPECT_EQ(t.Resolve("00:00:02:00:00:00")->NameShort, "Two");

  auto lines = log_->Lines();
  // One start line, six complaints and one finish line make eight. The lines are fetched after the
  // three lookups above, so the count also requires that successful lookups log nothing.
  ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "DEBUG OUI: Parsing raw data into map started");
  // The first line is checked above and the last one holds a varying duration, so only the lines
  // between them are compared as a whole. They must stand in document order.
  std::vector<std::string> middle(lines.begin() + 1, lines.end() - 1);
  EXPECT_EQ(middle, (std::vector<std::string>{
                        "ERROR OUI: Malformed MAC with mask 24: 00:1B",
                        "ERROR OUI: Malformed MAC with mask 24: 00:1B:ZZ",
                        "ERROR OUI: Malformed MAC with mask 28: 00:1B:C5:4/28",
                        "ERROR OUI: Malformed MAC with mask 36: 00:1B:C5:40:A0:00/36",
                        "WARN UOI: MAC 00:1B:C5/24 is malformed or has unsupported mask",
                        "WARN UOI: MAC 00:1B:C5:40/28/36 is malformed or has unsupported mask",
                    }));
  EXPECT_TRUE(std::regex_match(
      lines.back(), std::regex(R"(DEBUG OUI: Parsing raw data into map finished in \d+ms)")))
      << lines.back();
}

// A table over a document that outlives it keeps views of the names standing there verbatim
// and copies only those it had to decode.
TEST_F(OuiTest, ATableOverItsDocumentCopiesOnlyDecodedNames) {
  const std::string doc =
      R"([{"mac": "00:00:01", "nameShort": "Plain", "name": "Caf\u00e9 \"Q\""},)"
      R"( {"mac": "00:00:02", "nameShort": "Plain", "name": "Caf\u00e9 \"Q\""}])";
  Table t = Table::Parse(doc, /*document_outlives=*/true);
  for (const char* mac : {"00:00:01:00:00:00", "00:00:02:00:00:00"}) {
    auto v = t.Resolve(mac);
    ASSERT_TRUE(v) << mac;
    EXPECT_EQ(v->NameShort, "Plain");
    // find gives the first "Plain" in the document, and both records are compared with that
    // position. The second record must therefore share the view kept for the first, not point at
    // its own equal text.
    EXPECT_EQ(v->NameShort.data(), doc.data() + doc.find("Plain")) << "a view of the document";
    EXPECT_EQ(v->Name, "Caf\xC3\xA9 \"Q\"");
  }
}

TEST_F(OuiTest, UnusableDocumentGivesAnEmptyTable) {
  // Two of these hold a complete record before the fault: the one without its closing bracket and
  // the one followed by a second array. The zero counts below thus also require that nothing read
  // before a fault is kept.
  const char* documents[] = {
      "",
      "{}",
      "[1]",
      R"(["00:00:01"])",
      R"([{"mac": 1}])",
      R"([{"mac": ["00:00:01"]}])",
      R"([{"mac": "00:00:01"})",
      R"([{"mac": "00:00:01"}] [])",
      R"([{"mac": "00:00:01", "name": "x",}])",
  };
  for (const char* doc : documents) {
    // A new recorder for each document, so that the error logged for an earlier one cannot satisfy
    // the search for this one.
    log_ = std::make_shared<LogRecorder>();
    logger::SetLogger(log_);
    Table t = Table::Parse(doc);
    EXPECT_EQ(t.Blocks24() + t.Blocks28() + t.Blocks36(), 0u) << doc;
    auto lines = log_->Lines();
    EXPECT_NE(
        std::find(
            lines.begin(), lines.end(),
            "ERROR OUI: Unable to parse json - no mac to vendor translation will be available"),
        lines.end())
        << doc;
  }
}

// ---- The embedded table against the registry files it was built from -------------------------

// Rows of an RFC 4180 file: quoted fields may hold commas, doubled quotes and line breaks.
std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  // Binary mode keeps CR LF as it stands for the loop below. A file that cannot be opened gives an
  // empty text and so no rows, which the caller's row count check catches.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // There is an open row from the start, and each line break opens another, so rows.back() is
  // valid throughout the loop.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // Looks one character ahead: a doubled quote stands for one quote, a single one ends the
      // quoted part. The field "a""b" with its outer quotes thus becomes a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        field += text[++i];
      else if (c == '"')
        quoted = false;
      else
        field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before the next field is
      // gathered.
      field.clear();
    } else if (c == '\n' || c == '\r') {
      // CR LF counts as one break; a lone CR or LF is a break too.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
    } else {
      field += c;
    }
  }
  // A last line without a line break still counts as a row. After a final line break the open row
  // is empty and is dropped.
  if (!field.empty() || !rows.back().empty())
    rows.back().push_back(std::move(field));
  else
    rows.pop_back();
  return rows;
}

// Runs of white space become one blank; none at the ends.
std::string Squeeze(const std::string& s) {
  std::istringstream in(s);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// One registry listing, reduced to what the comparison needs.
struct Block {
  std::string assignment;  // upper-case hex digits: 6, 7 or 9
  std::string organisation;
};

TEST(OuiEmbeddedTest, SampledRegistryRowsResolveToTheirOrganisation) {
  const std::string dir = TV_IEEE_DATA_DIR;
  struct Registry {
    const char* file;
    const char* id;
    size_t digits;
    size_t samples;
  } registries[] = {
      {"oui.csv", "MA-L", 6, 600}, {"mam.csv", "MA-M", 7, 200}, {"oui36.csv", "MA-S", 9, 200}};

  // Per registry: every block in file order, and the organisation of its last listing.
  std::vector<std::vector<Block>> blocks(3);
  // Assigning through operator[] lets a later listing of the same block overwrite the earlier one,
  // the same rule by which the table lets a later record replace an earlier one.
  std::vector<std::map<std::string, std::string>> latest(3);
  for (int r = 0; r < 3; ++r) {
    auto rows = ReadCsv(dir + "/" + registries[r].file);
    ASSERT_GT(rows.size(), 1u) << registries[r].file;
    for (const auto& row : rows) {
      // Drops the heading row, blank lines and rows of another registry or length. The size is
      // tested first because the other two conditions index into the row.
      if (row.size() < 3 || row[0] != registries[r].id || row[1].size() != registries[r].digits)
        continue;
      std::string a = row[1];
      // toupper is defined only for unsigned char values and EOF, hence the cast.
      for (char& c : a) c = char(std::toupper(static_cast<unsigned char>(c)));
      blocks[r].push_back({a, Squeeze(row[2])});
      latest[r][a] = Squeeze(row[2]);
    }
  }
  // The table holds every distinct block of each registry.
  EXPECT_EQ(Embedded().Blocks24(), latest[0].size());
  EXPECT_EQ(Embedded().Blocks28(), latest[1].size());
  EXPECT_EQ(Embedded().Blocks36(), latest[2].size());

  // The fixed seed makes a failing sample repeatable with the same data and standard library.
  std::mt19937 rng(20260501);
  const char* hex = "0123456789ABCDEF";
  int checked = 0;
  for (int r = 0; r < 3; ++r) {
    std::uniform_int_distribution<size_t> pick(0, blocks[r].size() - 1);
    for (size_t n = 0; n < registries[r].samples; ++n) {
      const Block& b = blocks[r][pick(rng)];
      // A MAC inside the block: its prefix digits, then random ones.
      std::string digits = b.assignment;
      while (digits.size() < 12) digits += hex[rng() % 16];
      // The answer is the smallest registered block holding the MAC, as listed last.
      std::string want = latest[r].at(b.assignment);
      // The random tail may land in a smaller block. For a 24-bit sample the nine-digit prefix is
      // tried first, then the seven-digit one; for a 36-bit sample the loop does not run.
      for (int smaller = 2; smaller > r; --smaller) {
        auto it = latest[smaller].find(digits.substr(0, registries[smaller].digits));
        if (it != latest[smaller].end()) {
          want = it->second;
          break;
        }
      }
      // Alternate the written forms: canonical, and lower case with hyphens.
      std::string mac;
      for (size_t i = 0; i < 12; i += 2) {
        if (i) mac += n % 2 ? '-' : ':';
        mac += digits.substr(i, 2);
      }
      // Even samples look like 00:1B:C5:40:AB:CD, odd ones like 00-1b-c5-40-ab-cd.
      if (n % 2)
        for (char& c : mac) c = char(std::tolower(static_cast<unsigned char>(c)));
      std::optional<Vendor> v = ResolveOui(mac);
      ASSERT_TRUE(v) << registries[r].id << " " << b.assignment << " " << mac;
      EXPECT_EQ(v->Name, want) << registries[r].id << " " << b.assignment << " " << mac;
      EXPECT_FALSE(v->NameShort.empty()) << mac;
      // size() counts bytes, and a character may take up to three of them in UTF-8 here, so eight
      // characters allow 24.
      EXPECT_LE(v->NameShort.size(), 3u * 8) << mac;  // at most 8 characters
      ++checked;
    }
  }
  // 600, 200 and 200 samples; the total shows that no registry was passed over.
  EXPECT_EQ(checked, 1000);
}

}  // namespace
}  // namespace tv::discovery::oui
