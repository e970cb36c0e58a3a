// Workers against the fake test server: stalls, resets and error answers in the middle of real
// transfers, and a cancelled worker that must leave no task and no connection behind.
#include <gtest/gtest.h>

#include <mutex>

#include "lab/speedtest/fake_process.h"
#include "lab/speedtest/test_probes.h"
#include "speedtest/client/http/errors.h"
#include "speedtest/client/speed/worker/stream_reader_for_test.h"
#include "speedtest/client/speed/worker/worker.h"

namespace tv::speedtest::worker {
namespace {

using lab::Eventually;
using lab::FakeProcess;
using lab::LabBinary;
using RealClock = std::chrono::steady_clock;

enum class Direction { Download, Upload };

// Starts real transfers on a test-server client and notes when each began and its size.
class Transfers {
 public:
  Transfers(Direction d, std::string url) : direction_(d), url_(std::move(url)), buffers_(524288) {
    spserver::defaultHttpSpeedtestClientFactory f("tok", "agent/1", std::nullopt);
    client_ = f.New(std::nullopt, "1.0");
  }

  NewFileTransferFunc Func() {
    return [this](const Context& ctx, const FileTransfer& ft) {
      {
        std::lock_guard l(mu_);
        starts_.push_back(RealClock::now());
        sizes_.push_back(ft.Size);
      }
      if (direction_ == Direction::Download)
        return client_->DownloadFile(ctx, ft.Size, buffers_.Get(524288), url_);
      return client_->UploadFile(ctx, ft.Size, true, buffers_.Get(524288), url_);
    };
  }
  size_t Calls() {
    std::lock_guard l(mu_);
    return starts_.size();
  }
  std::vector<RealClock::time_point> Starts() {
    std::lock_guard l(mu_);
    return starts_;
  }
  std::vector<int64_t> Sizes() {
    std::lock_guard l(mu_);
    return sizes_;
  }

 private:
  Direction direction_;
  std::string url_;
  server::util::defaultBufferService buffers_;
  std::shared_ptr<spserver::Client> client_;
  std::mutex mu_;
  std::vector<RealClock::time_point> starts_;
  std::vector<int64_t> sizes_;
};

DefaultSpeedtestWorkerParams Params(int64_t connections, int64_t min, int64_t max) {
  return {"TEST[HTTP]", "", connections, milliseconds(20), min, max};
}

const char* Name(Direction d) {
  return d == Direction::Download ? "download" : "upload";
}

TEST(SpeedtestWorkerServerTest, StallMidTransferIsDetectedWithinTheBoundAndRetried) {
  for (Direction d : {Direction::Download, Direction::Upload}) {
    FakeProcess fake;
    ASSERT_TRUE(fake.Start(LabBinary("fake_testserver"),
                           {"--version", "1.0", "--stall-after", "300000", "--faults", "1"}));
    Transfers transfers(d, fake.Url());
    auto w = NewDefaultSpeedtestWorker(Params(1, 4 << 20, 8 << 20), transfers.Func());
    auto [ctx, cancel] = WithCancel(Context::Background());
    StreamReader reader(w->Start(ctx));
    ASSERT_TRUE(Eventually([&] { return transfers.Calls() >= 3; }, std::chrono::seconds(6)))
        << Name(d);
    cancel();
    ASSERT_TRUE(Eventually([&] { return reader.Done(); })) << Name(d);
    EXPECT_TRUE(reader.Errors().empty()) << Name(d);

    // The stalled transfer's last count, then its retry 1 to 2 s plus 200 ms later, same size.
    auto starts = transfers.Starts();
    RealClock::time_point last{};
    for (auto t : reader.CountTimes())
      if (t < starts[1]) last = t;
    ASSERT_NE(last, RealClock::time_point{}) << Name(d);
    EXPECT_GE(starts[1] - last, kStallInterval + kRetryWait - milliseconds(20)) << Name(d);
    EXPECT_LE(starts[1] - last, 2 * kStallInterval + kRetryWait + milliseconds(300)) << Name(d);
    auto sizes = transfers.Sizes();
    EXPECT_EQ(sizes[0], sizes[1]) << Name(d);
    EXPECT_GT(reader.Bytes(), 4 << 20) << Name(d);
  }
}

TEST(SpeedtestWorkerServerTest, ResetConnectionsAreRetried) {
  FakeProcess fake;
  ASSERT_TRUE(fake.Start(LabBinary("fake_testserver"),
                         {"--version", "1.0", "--reset-after", "65536", "--faults", "2"}));
  Transfers transfers(Direction::Download, fake.Url());
  auto w = NewDefaultSpeedtestWorker(Params(1, 1 << 20, 4 << 20), transfers.Func());
  auto [ctx, cancel] = WithCancel(Context::Background());
  StreamReader reader(w->Start(ctx));
  ASSERT_TRUE(Eventually([&] { return transfers.Calls() >= 5; }));
  cancel();
  ASSERT_TRUE(Eventually([&] { return reader.Done(); }));
  EXPECT_TRUE(reader.Errors().empty());
  auto sizes = transfers.Sizes();
  // Two resets, then the same transfer goes through.
  EXPECT_EQ(sizes[0], sizes[1]);
  EXPECT_EQ(sizes[0], sizes[2]);
  auto starts = transfers.Starts();
  EXPECT_GE(starts[1] - starts[0], kRetryWait);
  EXPECT_GE(starts[2] - starts[1], kRetryWait);
}

TEST(SpeedtestWorkerServerTest, ServersThatFailEveryTransferFailTheWorker) {
  struct Case {
    const char* name;
    Direction direction;
    std::vector<std::string> flags;
    std::function<bool(const Error&)> expected;
  };
  auto is500 = [](const Error& e) {
    auto* h = e.As<http::RestHttpError>();
    return e.Is(http::RestRequestFailedError()) && h && h->Code == 500;
  };
  auto cut = [](const Error& e) {
    return e.Is(http::RestResponseBodyError()) || e.Is(http::IOError());
  };
  for (const Case& c : {
           Case{"download 500", Direction::Download, {"--transfer-status", "500"}, is500},
           Case{"upload 500", Direction::Upload, {"--transfer-status", "500"}, is500},
           Case{"download reset", Direction::Download, {"--reset-after", "65536"}, cut},
           Case{"upload reset", Direction::Upload, {"--reset-after", "65536"}, cut},
       }) {
    FakeProcess fake;
    std::vector<std::string> flags = {"--version", "1.0"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    ASSERT_TRUE(fake.Start(LabBinary("fake_testserver"), flags));
    Transfers transfers(c.direction, fake.Url());
    auto w = NewDefaultSpeedtestWorker(Params(2, 1 << 20, 4 << 20), transfers.Func());
    StreamReader reader(w->Start(Context::Background()));
    ASSERT_TRUE(Eventually([&] { return reader.Done(); })) << c.name;
    // Each connection: the first try and three retries.
    EXPECT_EQ(transfers.Calls(), 8u) << c.name;
    ASSERT_EQ(reader.Errors().size(), 1u) << c.name;
    EXPECT_TRUE(c.expected(reader.Errors()[0])) << c.name << ": " << reader.Errors()[0].Message();
  }
}

TEST(SpeedtestWorkerServerTest, CancelledWorkerLeavesNoTaskAndNoConnection) {
  for (Direction d : {Direction::Download, Direction::Upload}) {
    FakeProcess fake;
    ASSERT_TRUE(fake.Start(LabBinary("fake_testserver"), {"--version", "1.0"}));
    const int baseline = lab::RestingThreadCount();
    {
      Transfers transfers(d, fake.Url());
      auto w = NewDefaultSpeedtestWorker(Params(8, 100 << 20, 500 << 20), transfers.Func());
      auto [ctx, cancel] = WithCancel(Context::Background());
      StreamReader reader(w->Start(ctx));
      ASSERT_TRUE(Eventually([&] { return reader.Bytes() > (16 << 20); })) << Name(d);
      // The eight connections open side by side; on a loaded machine the data of the first can
      // pass 16 MiB before the last is open.
      EXPECT_TRUE(Eventually([&] { return lab::EstablishedTo(fake.port()) == 8; })) << Name(d);
      auto cancelled = RealClock::now();
      cancel();
      ASSERT_TRUE(Eventually([&] { return reader.Done(); })) << Name(d);
      // Transfers of hundreds of MiB were under way: only a cancel that reaches every one of
      // them ends the worker this soon (the bound is loose so a loaded machine does not matter).
      EXPECT_LT(RealClock::now() - cancelled, milliseconds(5000)) << Name(d);
      EXPECT_TRUE(reader.Errors().empty()) << Name(d);
      // Once the streams are closed, every transfer has ended and its connection is closed, while
      // the worker and its client still exist.
      EXPECT_TRUE(Eventually([&] { return lab::ThreadCount() <= baseline + 1; }))  // the reader
          << Name(d);
      EXPECT_TRUE(Eventually([&] { return lab::EstablishedTo(fake.port()) == 0; })) << Name(d);
    }
    EXPECT_EQ(lab::ThreadCount(), baseline) << Name(d);
  }
}

}  // namespace
}  // namespace tv::speedtest::worker
