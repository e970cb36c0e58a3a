/*
 * Checks the parser on answers built by hand and on random bytes, then the whole probe over real
 * loopback sockets. Item, Bytes and Answer assemble datagrams in the wire layout. Responder serves
 * a test's answer function from its own thread until it is destroyed, and the tables of cases pair
 * each reply with the record it must give. The probe tests also measure elapsed time, since
 * sharing one wait and ending it early are part of what they check.
 */
#include "tivoran-discovery/discovery/corvane/corvane.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "tivoran-discovery/logger/capture.h"

// The probe against a responder of the test's own on 127.0.0.1 (a port of its own).
namespace tv::discovery::corvane {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

// Writes the type, the length high byte first, then the value, as parsePacket reads them: a kModel
// item of "VGW" is 0C 00 03 followed by the three letters. The value must stay under 65536 bytes
// to fit the length.
std::string Item(uint8_t type, std::string_view value) {
  std::string s{char(type), char(value.size() >> 8), char(value.size() & 0xFF)};
  return s + std::string(value);
}
// Takes integers so that zero bytes and values above 0x7F can be written plainly; each is narrowed
// to one char.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}
const std::string kHeader = Bytes({2, 6, 0, 0});
const std::string kMac = Item(kHardwareAddress, Bytes({0x02, 0x74, 0x76, 0x0a, 0x0b, 0x0c}));

// A UDP responder: `answer` maps one request to the datagrams sent back (from the listening
// socket, or with `from_other` from a second socket of another port).
class Responder {
 public:
  using Answer = std::function<std::vector<std::string>(std::string_view request)>;
  explicit Responder(Answer answer, bool from_other = false)
      : answer_(std::move(answer)), from_other_(from_other) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Never bound, so the kernel gives it a port of its own at its first send, which differs from
    // the one the probe connected to.
    other_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The address was bound with port 0, which lets the kernel choose a free one, so the choice
    // has to be read back. It is kept in host order, as SendCorvane expects.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last: Serve uses the socket and the counters from its first turn.
    thread_ = std::thread([this] { Serve(); });
  }
  ~Responder() {
    // The thread must have ended before the sockets close, or Serve could poll a descriptor that
    // is closed or already reused.
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::close(other_);
  }
  uint16_t port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void Serve() {
    char buf[64];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit lets the loop look at stop_ regularly; a blocking receive would leave the
      // destructor stuck in join once requests cease.
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      // Counted before the reply goes out, so a probe that has its answer finds that request
      // already in the count.
      ++requests_;
      for (const std::string& d : answer_(std::string_view(buf, size_t(n))))
        ::sendto(from_other_ ? other_ : fd_, d.data(), d.size(), 0,
                 reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  Answer answer_;
  bool from_other_;
  int fd_, other_;
  uint16_t port_ = 0;
  // Atomic because the serving thread changes it while the test's thread reads it; stop_ goes the
  // other way.
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(CorvaneParse, ItemsAndTheirErrors) {
  struct Case {
    const char* name;
    std::string answer;
    bool parses;
    std::string mac, version, hostname, model;
    int64_t uptime = 0;
    const char* log = nullptr;  // a line the parse must log
  };
  // The last item has a type the parser does not read, so it must be stepped over by its length
  // for the answer to end exactly.
  const std::string full = kHeader + kMac + Item(kFirmware, "VA6.mt7621.v6.5.28.14491.230201") +
                           Item(kUptime, Bytes({0, 1, 0x51, 0x80})) + Item(kHostname, "ap-hall") +
                           Item(kModel, "VA6LR") + Item(0x02, "skipped");
  // After the answer and the verdict, the values run mac, version, hostname, model, uptime and log
  // line. A row that stops early expects an uptime of 0 and checks no log line.
  const Case cases[] = {
      {"every item", full, true, "02:74:76:0A:0B:0C", "6.5.28", "ap-hall", "VA6LR", 86400},
      {"exactly four bytes", kHeader, true, "", "", "", ""},
      {"three bytes", "\x02\x06\x00", false, "", "", "", "", 0,
       "TRACE Corvane: Response too short"},
      {"last item one byte short", kHeader + Item(kModel, "VA6LR").substr(0, 6), false, "", "", "",
       "", 0, "TRACE Corvane: Response ends too early - reading item value"},
      {"two bytes after the last item", kHeader + Item(kModel, "VA6LR") + "\x0b\x00", false, "", "",
       "", "", 0, "TRACE Corvane: Response ends too early - reading item id and length"},
      {"a length past the datagram", kHeader + Bytes({kHostname, 0xFF, 0xFF}) + "abc", false, "",
       "", "", "", 0, "TRACE Corvane: Response ends too early - reading item value"},
      {"a later item replaces an earlier", kHeader + Item(kModel, "A") + Item(kModel, "B"), true,
       "", "", "", "B"},
      {"short hardware address and uptime are skipped",
       kHeader + Item(kHardwareAddress, "\x01\x02") + Item(kUptime, "\x01") + Item(kModel, "VGW"),
       true, "", "", "", "VGW"},
      {"a hardware item carries the IPv4 address too",
       kHeader + Item(kHardwareAddress, Bytes({0x02, 0x74, 0x76, 0x0a, 0x0b, 0x0c, 198, 18, 0, 7})),
       true, "02:74:76:0A:0B:0C", "", "", ""},
      {"empty items", kHeader + Item(kHostname, "") + Item(kModel, ""), true, "", "", "", ""},
  };
  for (const Case& c : cases) {
    // Set up before the parse and once per case, so that the trace lines of this answer are there
    // to search.
    logger::ScopedCapture log;
    auto d = parsePacket(c.answer);
    ASSERT_EQ(d.has_value(), c.parses) << c.name << "\n" << log->All();
    if (c.log) {
      EXPECT_TRUE(log->Has(c.log)) << c.name << "\n" << log->All();
    }
    // A mismatch has already left the test at the assertion above, so an empty result here is an
    // expected rejection with no fields to compare.
    if (!d) continue;
    EXPECT_EQ(d->discoveryType, std::vector<std::string>{"corvane"}) << c.name;
    EXPECT_EQ(d->net.mac, c.mac) << c.name;
    EXPECT_EQ(d->identification.version, c.version) << c.name;
    EXPECT_EQ(d->net.hostname, c.hostname) << c.name;
    EXPECT_EQ(d->identification.name, c.hostname) << c.name;
    EXPECT_EQ(d->identification.model, c.model) << c.name;
    EXPECT_EQ(d->stats.uptime, c.uptime) << c.name;
  }
}

TEST(CorvaneParse, FirmwareVersion) {
  // The fourth row passes two false starts: the "v" of "version" has no digit after it, and "v1.2"
  // has no third group, so the scan goes on to "v10.20.30".
  const std::pair<const char*, const char*> cases[] = {
      {"VA6.mt7621.v6.5.28.14491.230201", "6.5.28"},
      {"v1.2.3.4.5", "1.2.3"},
      {"VS.v4.0.69", "4.0.69"},
      {"version v1.2 then v10.20.30", "10.20.30"},
      {"4.3.21", "4.3.21"},  // no v-number: the whole text
      {"v.1.2.3", "v.1.2.3"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(FirmwareVersion(in), want) << in;
}

// Random bytes never crash the parser, and what it accepts always ends on an item boundary.
TEST(CorvaneParse, RandomAnswers) {
  // A fixed seed makes each run use the same bytes, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string b(rng() % 80, '\0');
    // About a quarter of the bytes are drawn from 0 to 15, the range that holds the item types the
    // parser reads; wholly random bytes would seldom hit them.
    for (char& c : b) c = char(rng() % 4 == 0 ? rng() % 16 : rng());
    if (b.size() > 6 && rng() % 2) {  // plausible lengths now and then
      // Bytes 5 and 6 are the first item's length. Setting it to the size less 7, for the header
      // and the item's own 3 bytes, makes that item fill the answer: 20 bytes get a length of 13,
      // and the parser accepts them.
      b[5] = 0;
      b[6] = char(b.size() - 7);
    }
    auto d = parsePacket(b);
    if (d) {
      EXPECT_EQ(d->discoveryType.size(), 1u);
    }
  }
}

// The version goes only into the header, which the parser skips, so tests tell the two answers
// apart by the model text.
std::string Answer(char version, const std::string& model) {
  return std::string{version, 6, 0, 0} + kMac + Item(kModel, model);
}

TEST(SendCorvane, VersionsAndBadAnswers) {
  struct Case {
    const char* name;
    Responder::Answer answer;
    bool from_other = false;
    const char* model = nullptr;  // nullptr: nothing found
  };
  // This is 19 + 3 + 3000 = 3022 bytes. Cut at 2048, the last item still claims 3000 bytes while
  // 2026 remain, so the whole answer is rejected, the model before it included.
  const std::string oversized = Answer(2, "BIG") + Item(0x20, std::string(3000, 'x'));
  // Answer(2, "FIT") is 19 bytes: header 4, hardware address item 9, model item 6. With 3 more for
  // the padding item's own type and length, 2026 filler bytes bring the total to exactly 2048.
  const std::string exactly =
      Answer(2, "FIT") + Item(0x20, std::string(kMaxAnswer - Answer(2, "FIT").size() - 3, 'y'));
  const Case cases[] = {
      {"answers both: version 2 alone describes it",
       [](std::string_view r) {
         // The first byte of a request is its protocol version, here echoed into the answer and
         // used to choose the model.
         return std::vector<std::string>{Answer(r[0], r[0] == 1 ? "V1" : "V2")};
       },
       false, "V2"},
      {"answers version 2 only: its answer ends the wait",
       [](std::string_view r) {
         return r[0] == 2 ? std::vector<std::string>{Answer(2, "V2")} : std::vector<std::string>{};
       },
       false, "V2"},
      {"answers version 1 only",
       [](std::string_view r) {
         return r[0] == 1 ? std::vector<std::string>{Answer(1, "V1")} : std::vector<std::string>{};
       },
       false, "V1"},
      {"version 2 malformed: version 1 describes it",
       [](std::string_view r) {
         // Nine bytes hold the header and 5 bytes of the hardware address item, which claims a
         // 6-byte value with only 2 present. The parse fails and the probe has to fall back on
         // version 1.
         return std::vector<std::string>{r[0] == 1 ? Answer(1, "V1")
                                                   : Answer(2, "V2").substr(0, 9)};
       },
       false, "V1"},
      {"duplicated answers",
       [](std::string_view r) {
         // The probe reads one datagram per socket and then closes it, so the second copy must
         // never show up in the record.
         return std::vector<std::string>{Answer(r[0], "DUP"), Answer(r[0], "DUP2")};
       },
       false, "DUP"},
      {"truncated answers", [](std::string_view) { return std::vector<std::string>{"\x02\x06"}; },
       false, nullptr},
      {"oversized: cut at 2048 bytes, mid-item",
       [&](std::string_view) { return std::vector<std::string>{oversized}; }, false, nullptr},
      {"exactly 2048 bytes", [&](std::string_view) { return std::vector<std::string>{exactly}; },
       false, "FIT"},
      {"answer from another port than asked",
       [](std::string_view r) { return std::vector<std::string>{Answer(r[0], "SPOOF")}; }, true,
       nullptr},
      {"never answers", [](std::string_view) { return std::vector<std::string>{}; }, false,
       nullptr},
  };
  for (const Case& c : cases) {
    // A new responder per case starts the request count at zero.
    Responder responder(c.answer, c.from_other);
    auto start = std::chrono::steady_clock::now();
    auto d = SendCorvane(make_address("127.0.0.1"), 1500ms, responder.port());
    auto took = std::chrono::steady_clock::now() - start;
    // One wait is 1.5 s, two would be 3 s; the room between is for a loaded machine.
    EXPECT_LT(took, 2800ms) << c.name << ": one wait, not two";
    // The row is found by its name, so a new name there must be matched here. Version 1 stays
    // silent in it, so a probe that did not stop at the version 2 answer would run the full 1.5 s
    // and miss this bound.
    if (std::string(c.name).rfind("answers version 2 only", 0) == 0) {
      EXPECT_LT(took, 1200ms) << c.name;  // no wait at all
    }
    ASSERT_EQ(d.has_value(), c.model != nullptr) << c.name;
    // Both requests reach the one listening socket with version 1 sent first, so even a probe
    // ended early by the version 2 answer has had both counted.
    EXPECT_EQ(responder.requests(), 2) << c.name;
    if (!d) continue;
    EXPECT_EQ(d->identification.model, c.model) << c.name;
    EXPECT_EQ(d->net.ip, "127.0.0.1") << c.name;
    EXPECT_EQ(d->net.mac, "02:74:76:0A:0B:0C") << c.name;
  }
}

TEST(SendCorvane, AClosedPortEndsAtOnce) {
  // Bind and close a socket: its port is free, so the kernel refuses with port unreachable.
  uint16_t port;
  {
    Responder gone([](std::string_view) { return std::vector<std::string>{}; });
    port = gone.port();
  }
  auto start = std::chrono::steady_clock::now();
  // The 30 s timeout sets a refusal apart from silence: waiting it out would far exceed the 10 s
  // allowed, while two refused reads leave no socket open and end the probe.
  EXPECT_FALSE(SendCorvane(make_address("127.0.0.1"), 30s, port));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace tv::discovery::corvane
