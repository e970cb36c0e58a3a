#include "speedtest/client/speed/measure/measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

namespace tv::speedtest::measure {
namespace {

std::shared_ptr<SpeedMeasurement> Make(const SpeedMeasurementSampleNormalization& n, int64_t minMs,
                                       int64_t maxMs, int64_t sampleMs, bool infinite) {
  auto m =
      NewMeasurement(n, milliseconds(minMs), milliseconds(maxMs), milliseconds(sampleMs), infinite);
  EXPECT_TRUE(m.ok()) << m.error().Message();
  return m.ok() ? *m : nullptr;
}

TEST(SpeedtestMeasurementTest, SampleCountsFromDurations) {
  struct Case {
    int64_t minMs, maxMs, sampleMs;
    SpeedMeasurement::Counts want;
  };
  for (const Case& c : {
           Case{3000, 10000, 150, {66, 20, 6, 10}},
           Case{3000, 10000, 50, {200, 60, 20, 30}},
           Case{3000, 10000, 200, {50, 15, 5, 7}},
           // Counts come from single-precision quotients: 17,407,999 ms is 17,408,000 as a float,
           // so the ring has 17,000 samples where whole-number division would give 16,999.
           Case{3000, 17407999, 1024, {17000, 2, 0, 1}},
       }) {
    auto m = Make(NormalizationDownload, c.minMs, c.maxMs, c.sampleMs, false);
    ASSERT_TRUE(m);
    auto got = m->SampleCounts();
    EXPECT_EQ(got.Max, c.want.Max) << c.sampleMs;
    EXPECT_EQ(got.Min, c.want.Min) << c.sampleMs;
    EXPECT_EQ(got.Inaccurate, c.want.Inaccurate) << c.sampleMs;
    EXPECT_EQ(got.SteadyCheck, c.want.SteadyCheck) << c.sampleMs;
  }
}

TEST(SpeedtestMeasurementTest, InputsThatCannotMakeAMeasurementAreRefused) {
  struct Case {
    int64_t minMs, maxMs, sampleMs;
    bool infinite;
    const char* want;
  };
  for (const Case& c : {
           Case{3000, 10000, 0, false, "a sample length of 0 ms is outside 1 to 1500 ms"},
           Case{3000, 10000, -5, false, "a sample length of -5 ms is outside 1 to 1500 ms"},
           Case{3000, 10000, 1501, false, "a sample length of 1501 ms is outside 1 to 1500 ms"},
           Case{3000, 0, 100, true, "a maximum duration of 0 ms is shorter than one sample"},
           Case{3000, 99, 100, false, "a maximum duration of 99 ms is shorter than one sample"},
           Case{0, 1000000000, 50, true, "makes more than 100000 samples"},
           Case{0, 10000, 100, false, "a minimum duration of 0 ms is shorter than one sample"},
           Case{-1, 10000, 100, true, "a duration is negative"},
       }) {
    auto m = NewMeasurement(NormalizationDownload, milliseconds(c.minMs), milliseconds(c.maxMs),
                            milliseconds(c.sampleMs), c.infinite);
    ASSERT_FALSE(m.ok()) << c.want;
    EXPECT_NE(m.error().Message().find(c.want), std::string::npos) << m.error().Message();
  }
  // A continuous test needs no minimum duration.
  EXPECT_TRUE(NewMeasurement(NormalizationDownload, milliseconds(0), milliseconds(10000),
                             milliseconds(100), true)
                  .ok());
}

TEST(SpeedtestMeasurementTest, AveragesDropHighOutliersAndKeepEmptySamples) {
  struct Case {
    const char* name;
    std::vector<double> sorted;
    SpeedMeasurementSampleNormalization n;
    AverageSpeeds want;
  };
  std::vector<double> tens;
  for (int i = 1; i <= 10; ++i) tens.push_back(100.0 * i);
  std::vector<double> outlier(9, 100.0);
  outlier.push_back(1e6);
  std::vector<double> oneHigh(9, 100.0);
  oneHigh.push_back(1000);
  std::vector<double> oneLow{10};
  oneLow.insert(oneLow.end(), 9, 1000.0);
  // Ten samples of 500 and ten of 1,500: the upload trim is even at both ends, so the trimmed
  // mean stays at the samples' centre (an uneven one made it 1,033).
  std::vector<double> lumpy(10, 500.0);
  lumpy.insert(lumpy.end(), 10, 1500.0);
  for (const Case& c : {
           Case{"100..1000", tens, NormalizationDownload, {550, 550}},
           Case{"100..1000 upload", tens, NormalizationUpload, {550, 550}},
           Case{"outlier download", outlier, NormalizationDownload, {100, 100}},
           Case{"outlier upload", outlier, NormalizationUpload, {100, 100}},
           Case{"lumpy upload", lumpy, NormalizationUpload, {1000, 1000}},
           // Five kept samples: start 0, end 5, so the trimmed mean is the mean.
           Case{"five", {10, 20, 30, 40, 60}, NormalizationDownload, {32, 32}},
           // Ten kept: positions 1 to 8 form the trimmed mean.
           Case{"one high", oneHigh, NormalizationDownload, {190, 100}},
           Case{"one low", oneLow, NormalizationDownload, {901, 1000}},
           // Empty and slow samples take part like any other; 1000 times the median is dropped.
           Case{"empty samples", {0, 0, 1000, 1000, 1000}, NormalizationDownload, {600, 600}},
           Case{"far below", {1, 1000, 1000, 1000000}, NormalizationDownload, {667, 667}},
           // Most samples empty: no scale to drop anything by.
           Case{"median zero", {0, 0, 0, 500, 1000}, NormalizationUpload, {300, 300}},
           Case{"all zero", {0, 0, 0}, NormalizationDownload, {0, 0}},
           Case{"empty", {}, NormalizationDownload, {0, 0}},
           // Without both scales nothing is dropped; thresholds beyond the samples are cut back.
           Case{"no filter", {1, 1, 1000000}, {0.1, 0, 0.1, 1000}, {333334, 333334}},
           Case{"garbage thresholds", {1, 2, 3}, {-1, 1000, -1, 1000}, {2, 2}},
           Case{"everything trimmed", {1, 2, 3}, {1, 1000, 1, 1000}, {2, 0}},
       }) {
    AverageSpeeds got = getAverageSpeedBps(c.sorted, c.n);
    EXPECT_EQ(got.mean, c.want.mean) << c.name;
    EXPECT_EQ(got.trimmed, c.want.trimmed) << c.name;
  }
}

// The bytes a steady link delivers in each sample when they arrive in lumps of `lump` bytes (a
// segment of the shaped link, a read, a write) at `rate` bytes/s, after a linear ramp of `rampMs`
// from nothing; `phase` (0 to 1) shifts the lumps against the sample ticks.
std::vector<int64_t> Lumps(double rate, int64_t lump, int samples, int sampleMs, int rampMs = 0,
                           double phase = 0.5) {
  // Bytes delivered by time t (ms): the ramp's triangle, then the full rate.
  auto delivered = [&](double t) {
    double r = rate / 1000.0;
    if (t < rampMs) return r * t * t / (2.0 * rampMs);
    return r * (t - rampMs / 2.0);
  };
  std::vector<int64_t> out;
  for (int k = 0; k < samples; ++k) {
    auto lumpsBy = [&](double t) {
      return static_cast<int64_t>(std::floor(delivered(t) / static_cast<double>(lump) + phase));
    };
    out.push_back((lumpsBy((k + 1.0) * sampleMs) - lumpsBy(1.0 * k * sampleMs)) * lump);
  }
  return out;
}

TEST(SpeedtestMeasurementTest, SteadyLinksAreMeasuredAsTheirRate) {
  // The service's settings: minimum 3 s, maximum 15 s, and the sample length of a near server.
  // Each series runs as a test would: until the speed is steady or the maximum is reached. The
  // rates are goodputs of shaped links (95.64 % of the shaping rate), in bytes/s.
  auto goodput = [](double mbit) { return mbit * 1e6 * 0.9564 / 8; };
  struct Case {
    const char* name;
    double rate;
    std::vector<int64_t> bytes;
    SpeedMeasurementSampleNormalization n = NormalizationDownload;
  };
  const int L = 50, N = 300;
  const std::vector<Case> cases = {
      {"940 Mbit/s, 16 KiB reads", goodput(940), Lumps(goodput(940), 16384, N, L)},
      {"500 Mbit/s, 512 KiB writes", goodput(500), Lumps(goodput(500), 524288, N, L),
       NormalizationUpload},
      {"500 Mbit/s, 64 KiB pieces", goodput(500), Lumps(goodput(500), 65536, N, L),
       NormalizationUpload},
      {"100 Mbit/s, ramping over 800 ms", goodput(100), Lumps(goodput(100), 65536, N, L, 800)},
      // A 64 KiB segment every 55 ms: one sample in eleven is empty.
      {"10 Mbit/s, 64 KiB segments", goodput(10), Lumps(goodput(10), 65536, N, L)},
      {"10 Mbit/s, 64 KiB segments, ramping", goodput(10), Lumps(goodput(10), 65536, N, L, 500)},
      {"20 Mbit/s, 64 KiB pieces", goodput(20), Lumps(goodput(20), 65536, N, L),
       NormalizationUpload},
      // 1.9 lumps a sample: nine in ten samples hold two, and a trimmed mean would say 2.
      {"1.9 lumps a sample", 1.9 * 65536 * 20, Lumps(1.9 * 65536 * 20, 65536, N, L)},
      {"1.7 lumps a sample, upload", 1.7 * 65536 * 20, Lumps(1.7 * 65536 * 20, 65536, N, L),
       NormalizationUpload},
  };
  for (const Case& c : cases) {
    auto m = Make(c.n, 3000, 15000, L, false);
    ASSERT_TRUE(m);
    SpeedMeasurement::Figures f;
    int k = 0;
    for (; k < N; ++k) {
      m->AddBytesToOpenSample(c.bytes[k]);
      m->CloseSample(milliseconds(L));
      f = m->Snapshot();
      if (f.IsSteady) break;
    }
    EXPECT_NEAR(static_cast<double>(f.Speed) / c.rate, 1.0, 0.01)
        << c.name << ": " << f.Speed << " after sample " << k;
  }
}

// A series of byte counts, one per closed sample, and what the measurement makes of it.
struct Series {
  const char* name;
  std::vector<int64_t> bytes;
  SpeedMeasurementSampleNormalization n = NormalizationDownload;
  std::vector<std::pair<int, int64_t>> speedAfter;  // sample index -> speed
  int steadyAt = -1;                                // first index where steady; -1 never
};

std::vector<int64_t> Pattern(int n, const std::function<int64_t(int)>& f) {
  std::vector<int64_t> out;
  for (int k = 0; k < n; ++k) out.push_back(f(k));
  return out;
}

TEST(SpeedtestMeasurementTest, FiniteSeries) {
  // Samples of 100 ms; minimum 3 s (30 samples), maximum 10 s (100), ramp-up 10, window 15.
  // Byte counts per sample, so 1,000,000 bytes is 10,000,000 bytes/s.
  const std::vector<Series> cases = {
      {"steady",
       Pattern(100, [](int) { return 1000000; }),
       NormalizationDownload,
       {{0, 10000000}, {29, 10000000}, {99, 10000000}},
       29},
      // A linear ramp over the first second: left out step by step, gone by sample 30.
      {"ramping",
       Pattern(100, [](int k) { return k < 10 ? 100000 * (k + 1) : 1000000; }),
       NormalizationDownload,
       {{0, 1000000}, {9, 7000000}, {15, 9090909}, {29, 10000000}},
       36},
      // One of four connections stalls at sample 12: a quarter less from then on.
      {"one stalled connection",
       Pattern(100, [](int k) { return k < 12 ? 1000000 : 750000; }),
       NormalizationDownload,
       {{11, 10000000}, {12, 9722222}, {29, 7750000}, {40, 7661290}, {99, 7555555}},
       43},
      {"bursty",
       Pattern(100, [](int k) { return k % 2 == 0 ? 1500000 : 500000; }),
       NormalizationDownload,
       {{29, 10000000}, {30, 10238095}, {31, 10000000}, {99, 10000000}},
       47},
      // One sample a thousand times the rest is dropped (download: not below 1000 x median).
      {"one huge outlier",
       Pattern(100, [](int k) { return k == 20 ? int64_t(10000000000) : 1000000; }),
       NormalizationDownload,
       {{20, 10000000}, {29, 10000000}},
       29},
      {"one huge outlier, upload",
       Pattern(100, [](int k) { return k == 20 ? int64_t(10000000000) : 1000000; }),
       NormalizationUpload,
       {{20, 10000000}, {29, 10000000}},
       29},
  };
  for (const Series& s : cases) {
    auto m = Make(s.n, 3000, 10000, 100, false);
    ASSERT_TRUE(m);
    int steadyAt = -1;
    size_t next = 0;
    for (int k = 0; k < static_cast<int>(s.bytes.size()); ++k) {
      m->AddBytesToOpenSample(s.bytes[k]);
      m->CloseSample(milliseconds(100));
      auto f = m->Snapshot();
      if (f.IsSteady && steadyAt < 0) steadyAt = k;
      if (next < s.speedAfter.size() && s.speedAfter[next].first == k) {
        EXPECT_EQ(f.Speed, s.speedAfter[next].second) << s.name << " after sample " << k;
        ++next;
      }
    }
    EXPECT_EQ(next, s.speedAfter.size()) << s.name;
    EXPECT_EQ(steadyAt, s.steadyAt) << s.name;
  }
}

TEST(SpeedtestMeasurementTest, RampUpIsLeftOutInStepWithTheMinimumDuration) {
  // 150 ms samples, minimum 3 s: 20 samples, ramp-up 6. The ramp's samples are half the speed:
  // after sample 0 nothing is ignored, after index 9 three samples, after index 19 all six.
  auto m = Make(NormalizationDownload, 3000, 10000, 150, false);
  ASSERT_TRUE(m);
  std::vector<std::pair<int, int64_t>> want = {{0, 500}, {5, 500}, {9, 785}, {19, 1000}};
  size_t next = 0;
  for (int k = 0; k < 22; ++k) {
    m->AddBytesToOpenSample(k < 6 ? 75 : 150);  // 500 and 1000 bytes/s
    m->CloseSample(milliseconds(150));
    if (next < want.size() && want[next].first == k) {
      EXPECT_EQ(m->Snapshot().Speed, want[next++].second) << "after sample " << k;
    }
  }
  auto f = m->Snapshot();
  EXPECT_EQ(f.Speed, 1000);
  EXPECT_EQ(f.TotalBytes, 6 * 75 + 16 * 150);
  EXPECT_EQ(f.Duration, milliseconds(22 * 150));
}

TEST(SpeedtestMeasurementTest, ContinuousTestReportsTheLatestMaximumDuration) {
  // A ring of 10 samples of 100 ms.
  auto m = Make(NormalizationDownload, 0, 1000, 100, true);
  ASSERT_TRUE(m);
  for (int k = 0; k < 20; ++k) {
    m->AddBytesToOpenSample(k < 10 ? 100000 : 200000);
    m->CloseSample(milliseconds(100));
    if (k == 9) {
      EXPECT_EQ(m->Snapshot().Speed, 1000000);
    } else if (k == 14) {
      EXPECT_EQ(m->Snapshot().Speed, 1500000);
    }
  }
  EXPECT_EQ(m->Snapshot().Speed, 2000000);
  // The window (15 samples) never fits in a ring of 10: a continuous test is never steady here.
  EXPECT_FALSE(m->Snapshot().IsSteady);
}

TEST(SpeedtestMeasurementTest, SteadinessThresholdIsTwoPercent) {
  // 750 ms samples in a ring of two: the speed is the mean of the last two samples and the
  // window holds the last two speeds.
  auto m = Make(NormalizationDownload, 0, 1500, 750, true);
  ASSERT_TRUE(m);
  auto close = [&](int64_t bytes) {
    m->AddBytesToOpenSample(bytes);
    m->CloseSample(milliseconds(750));
    return m->Snapshot();
  };
  EXPECT_FALSE(close(750).IsSteady);  // one speed: the window is not full yet
  EXPECT_TRUE(close(750).IsSteady);   // 1000, 1000
  auto f = close(720);                // sample 960: speeds 1000, 980
  EXPECT_EQ(f.Speed, 980);
  EXPECT_FALSE(f.IsSteady);  // 1 - 0.98 is 0.020000000000000018
  f = close(750);            // 980, 980
  EXPECT_TRUE(f.IsSteady);
  f = close(735);  // sample 980: speeds 980, 990
  EXPECT_EQ(f.Speed, 990);
  EXPECT_TRUE(f.IsSteady);  // 1 - 980/990 = 0.0101...
  // All zero: speed 0 and never steady.
  auto z = Make(NormalizationDownload, 0, 1500, 750, true);
  for (int k = 0; k < 5; ++k) z->CloseSample(milliseconds(750));
  EXPECT_EQ(z->Snapshot().Speed, 0);
  EXPECT_FALSE(z->Snapshot().IsSteady);
}

TEST(SpeedtestMeasurementTest, OddSampleLengthsAndCounts) {
  auto m = Make(NormalizationDownload, 3000, 10000, 100, false);
  ASSERT_TRUE(m);
  // A sample of no length has no speed: it stays open with its bytes.
  m->AddBytesToOpenSample(500);
  m->CloseSample(Duration::zero());
  m->CloseSample(-milliseconds(5));
  EXPECT_EQ(m->Snapshot().TotalBytes, 0);
  m->AddBytesToOpenSample(500);
  m->CloseSample(milliseconds(100));
  EXPECT_EQ(m->Snapshot().Speed, 10000);
  EXPECT_EQ(m->Snapshot().TotalBytes, 1000);
  // Counts near the limits of int64 saturate instead of overflowing.
  m->AddBytesToOpenSample(INT64_MAX);
  m->CloseSample(Duration(1));
  auto f = m->Snapshot();
  EXPECT_EQ(f.TotalBytes, INT64_MAX);
  EXPECT_GE(f.Speed, 0);
  // A test longer than its ring keeps its slots: a finite test wraps without harm.
  for (int k = 0; k < 250; ++k) {
    m->AddBytesToOpenSample(100);
    m->CloseSample(milliseconds(100));
  }
  EXPECT_EQ(m->Snapshot().Speed, 1000);
}

TEST(SpeedtestMeasurementTest, CountsFromManyTasksWhileSamplesClose) {
  auto m = Make(NormalizationDownload, 0, 10000, 50, true);
  ASSERT_TRUE(m);
  std::atomic<bool> stop{false};
  std::thread closer([&] {
    while (!stop.load()) {
      m->CloseSample(milliseconds(50));
      (void)m->Snapshot();
    }
  });
  std::vector<std::thread> pumps;
  for (int t = 0; t < 4; ++t)
    pumps.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) m->AddBytesToOpenSample(3);
    });
  for (auto& p : pumps) p.join();
  stop = true;
  closer.join();
  m->CloseSample(milliseconds(50));
  EXPECT_EQ(m->Snapshot().TotalBytes, 4 * 20000 * 3);
}

}  // namespace
}  // namespace tv::speedtest::measure
