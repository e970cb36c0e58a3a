/*
 * Runs the upload source against in-memory writers and a counting channel. Recorder keeps what was
 * written, so piece sizes and bytes can be compared afterwards; Drain collects the counts waiting
 * in the channel. Other cases cover empty sources, refreshed bytes, writers that misbehave and a
 * second counter.
 */
#include "speedtest/server/util/tx_data_source.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tv::speedtest::server::util {
namespace {

struct Recorder : Writer {
  std::vector<size_t> writes;
  std::vector<uint8_t> bytes;
  std::pair<int64_t, Error> Write(const uint8_t* data, size_t n) override {
    writes.push_back(n);
    bytes.insert(bytes.end(), data, data + n);
    return {static_cast<int64_t>(n), Error()};
  }
};

// Stops at the first empty TryRecv, so it shows what has been handed over up to this moment.
std::vector<int64_t> Drain(Chan<int64_t>& ch) {
  std::vector<int64_t> out;
  while (auto v = ch.TryRecv()) out.push_back(*v);
  return out;
}

TEST(SpeedtestTxDataSourceTest, CountsRunOnePieceBehind) {
  // 1,000,000 bytes through a 512 KiB buffer: two reads, written in pieces of 32 KiB (the second
  // read's last piece is 16,960 bytes), each counted when the next one begins and the last one
  // once the server has answered.
  defaultBufferService svc(524288);
  SpeedtestTxDataSource src(1000000, false, svc.Get(524288));
  Chan<int64_t> ch(64);
  src.AttachCounter(ch, Context::Background());
  src.HeadSent(180);
  Recorder w;
  auto [n, err] = src.WriteTo(w);
  EXPECT_FALSE(err);
  EXPECT_EQ(n, 1000000);
  // The first read gives 16 full pieces; the second has 475712 bytes, which is 14 full pieces and
  // 16960 over.
  std::vector<size_t> pieces(30, kCountedPiece);
  pieces.push_back(16960);
  EXPECT_EQ(w.writes, pieces);
  // The head's 180 is sent at once and leads the list. Of the 31 pieces begun, 30 are counted and
  // 16960 is still pending.
  std::vector<int64_t> counts{180};
  counts.insert(counts.end(), 30, static_cast<int64_t>(kCountedPiece));
  EXPECT_EQ(Drain(ch), counts);
  src.OnFileAck();
  EXPECT_EQ(Drain(ch), (std::vector<int64_t>{16960}));
  EXPECT_TRUE(ch.Closed());
  src.OnFileAck();  // detached: nothing more
}

TEST(SpeedtestTxDataSourceTest, EmptySourceAndZeroLengthReads) {
  defaultBufferService svc(1024);
  SpeedtestTxDataSource empty(0, true, svc.Get(1024));
  uint8_t b[16];
  // A 16-byte read is too short for a refresh (1 % rounds down to 0), so b stays unwritten.
  auto r = empty.Read(b, sizeof b);
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(r.eof);
  Recorder w;
  auto [n, err] = empty.WriteTo(w);
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(err);
  EXPECT_TRUE(w.writes.empty());

  SpeedtestTxDataSource src(10, true, svc.Get(1024));
  std::memset(b, 7, sizeof b);
  r = src.Read(b, 0);
  EXPECT_EQ(r.n, 0u);
  EXPECT_FALSE(r.eof);
  EXPECT_EQ(src.position(), 0);
  EXPECT_EQ(b[0], 7);
}

TEST(SpeedtestTxDataSourceTest, EntropyRefreshesAboutOnePercentOfAPrivateCopy) {
  defaultBufferService svc(524288);
  BufferView view = svc.Get(524288);
  std::vector<uint8_t> original(view.data, view.data + view.size);
  SpeedtestTxDataSource src(524288, true, view);
  Recorder w;
  // WriteTo reads twice, and the second read, which finds the end, refreshes a run again. Recorder
  // has copied the bytes by then, so one run shows.
  ASSERT_FALSE(src.WriteTo(w).second);
  ASSERT_EQ(w.bytes.size(), original.size());
  // The shared buffer is untouched; the sent bytes differ within one run of at most 5242 bytes.
  EXPECT_EQ(std::memcmp(view.data, original.data(), original.size()), 0);
  // first starts past the last index, so it stays there if nothing differs and the ASSERT below
  // fails.
  size_t first = original.size(), last = 0;
  for (size_t i = 0; i < original.size(); ++i)
    if (w.bytes[i] != original[i]) first = std::min(first, i), last = i;
  ASSERT_LT(first, original.size());
  EXPECT_LT(last - first, 5242u);
}

TEST(SpeedtestTxDataSourceTest, BadWritesEndTheLoop) {
  struct Bad : Writer {
    int64_t result;
    Error err;
    int calls = 0;
    std::pair<int64_t, Error> Write(const uint8_t*, size_t) override {
      ++calls;
      return {result, err};
    }
  };
  defaultBufferService svc(100);
  Error own = NewError("pipe closed");
  // Each write is offered 100 bytes: 101 and -1 are out of range and count as 0, while 40 and 100
  // enter the total before the error returns.
  struct Case {
    int64_t result;
    Error err;
    int64_t total;
    std::string text;
  } cases[] = {
      {101, Error(), 0, "invalid write result"},
      {-1, Error(), 0, "invalid write result"},
      {-1, own, 0, "pipe closed"},
      {40, Error(), 40, "short write"},
      {100, own, 100, "pipe closed"},
  };
  for (const auto& c : cases) {
    SpeedtestTxDataSource src(1000, false, svc.Get(100));
    Bad w;
    w.result = c.result;
    w.err = c.err;
    auto [n, err] = src.WriteTo(w);
    EXPECT_EQ(n, c.total) << c.text;
    EXPECT_EQ(err.Message(), c.text);
    // 900 bytes are still left, so a loop that went on would call again.
    EXPECT_EQ(w.calls, 1);
  }
}

TEST(SpeedtestTxDataSourceDeathTest, SecondCounterEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  defaultBufferService svc(16);
  SpeedtestTxDataSource src(10, false, svc.Get(16));
  src.AttachCounter(Chan<int64_t>(1), Context::Background());
  EXPECT_EXIT(src.AttachCounter(Chan<int64_t>(1), Context::Background()),
              ::testing::ExitedWithCode(1),
              "Only single byte count channel can be started for TXDataSource");
}

}  // namespace
}  // namespace tv::speedtest::server::util
