#include "speedtest/client/speed/measure/measurement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kit/format.h"
#include "speedtest/log/log.h"

namespace tv::speedtest::measure {
namespace {

// Truncates toward zero; values beyond the range of int64 saturate instead of being undefined.
int64_t TruncateToInt64(double v) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(v < kLimit)) return std::numeric_limits<int64_t>::max();
  if (v < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Four running sums, so that the additions do not wait on each other.
double Sum(const double* p, size_t n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += p[i];
    s1 += p[i + 1];
    s2 += p[i + 2];
    s3 += p[i + 3];
  }
  for (; i < n; ++i) s0 += p[i];
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

AverageSpeeds getAverageSpeedBps(const std::vector<double>& sorted,
                                 const SpeedMeasurementSampleNormalization& n) {
  size_t lo = 0, hi = sorted.size();
  if (hi == 0) return {};
  // For an even count the upper of the two middle samples is the median.
  const double median = sorted[sorted.size() / 2];
  // Only samples far above the median are dropped. A sample far below it, or empty, is a moment
  // in which the link delivered little: leaving it out would report more than the link carried.
  // With a median of 0 (a slow link whose bytes arrive in lumps fewer than every other sample)
  // there is no scale to measure against, and every sample counts.
  if (n.MinScaleFromMedian > 0 && n.MaxScaleFromMedian > 0 && median > 0)
    hi = std::lower_bound(sorted.begin(), sorted.end(), n.MaxScaleFromMedian * median) -
         sorted.begin();
  if (hi <= lo) return {};
  const double* kept = sorted.data() + lo;
  const size_t m = hi - lo;
  const double md = static_cast<double>(m);
  // The normalization is the caller's: positions outside the kept samples are cut back to them.
  double start = std::clamp(std::floor(n.BottomThreshold * md), 0.0, md);
  double end = std::clamp(std::ceil(md - n.TopThreshold * md), start, md);
  const size_t s = static_cast<size_t>(start), e = static_cast<size_t>(end);
  double below = Sum(kept, s), middle = Sum(kept + s, e - s), above = Sum(kept + e, m - e);
  AverageSpeeds out;
  out.mean = TruncateToInt64((below + middle + above) / md);
  out.trimmed = e > s ? TruncateToInt64(middle / static_cast<double>(e - s)) : 0;
  return out;
}

Result<std::shared_ptr<SpeedMeasurement>> NewMeasurement(
    const SpeedMeasurementSampleNormalization& normalization, Duration durationMin,
    Duration durationMax, Duration sampleLength, bool infinite) {
  using std::chrono::duration_cast;
  const int64_t minMs = duration_cast<milliseconds>(durationMin).count();
  const int64_t maxMs = duration_cast<milliseconds>(durationMax).count();
  const int64_t L = duration_cast<milliseconds>(sampleLength).count();
  if (L < 1 || L > 1500)
    return Errorf("speed measurement: a sample length of %d ms is outside 1 to 1500 ms", L);
  if (minMs < 0 || maxMs < 0) return Errorf("speed measurement: a duration is negative");
  // Counts from single-precision quotients, as the service's measurements have always made them.
  const float maxSamples = static_cast<float>(maxMs) / static_cast<float>(L);
  const float minSamples = static_cast<float>(minMs) / static_cast<float>(L);
  if (maxSamples < 1)
    return Errorf(
        "speed measurement: a maximum duration of %d ms is shorter than one sample (%d ms)", maxMs,
        L);
  if (maxSamples > static_cast<float>(kMaxSampleCount))
    return Errorf("speed measurement: a maximum duration of %d ms makes more than %d samples",
                  maxMs, kMaxSampleCount);
  // The ramp-up share of a finite test is measured against its minimum duration.
  if (!infinite && minSamples < 1)
    return Errorf(
        "speed measurement: a minimum duration of %d ms is shorter than one sample (%d ms)", minMs,
        L);

  std::shared_ptr<SpeedMeasurement> m(new SpeedMeasurement());
  m->normalization_ = normalization;
  m->sampleCountMax_ = static_cast<int64_t>(maxSamples);
  m->sampleCountMin_ = static_cast<int64_t>(std::min(minSamples, 2147483647.0f));
  m->sampleCountInaccurate_ = 1000 / L;
  m->steadyCheckSampleCount_ = 1500 / L;
  m->sampleSpeeds_.assign(static_cast<size_t>(m->sampleCountMax_), 0.0);
  m->sorted_.reserve(static_cast<size_t>(m->sampleCountMax_));
  m->steadCheckSamples_.assign(static_cast<size_t>(m->steadyCheckSampleCount_), 0);
  m->infinite_ = infinite;
  if (log::SPEEDTEST)
    log::I.Printf("Speed Measurement sample slice allocated for %d samples. Sample length: %d ms",
                  m->sampleCountMax_, L);
  return m;
}

int64_t SpeedMeasurement::FilledCount() const {
  return std::min(sampleCountMax_, openSampleIndex_ + 1);
}

void SpeedMeasurement::InsertSorted(double v) {
  sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), v), v);
}

void SpeedMeasurement::EraseSorted(double v) {
  // Every value erased was inserted before, bit for bit (speeds are never NaN).
  sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), v));
}

void SpeedMeasurement::ReplaceUsedSamples(int64_t slot, double speed, int64_t begin, int64_t end) {
  const int64_t oldBegin = usedBegin_, oldEnd = usedEnd_;
  begin = std::min(begin, end);
  auto inOld = [&](int64_t s) { return s >= oldBegin && s < oldEnd; };
  auto inNew = [&](int64_t s) { return s >= begin && s < end; };
  // Slots of one range that the other does not hold: the range cut at the other's two ends.
  auto forEachOutside = [](int64_t b, int64_t e, int64_t ob, int64_t oe, auto fn) {
    for (int64_t s = b; s < std::min(e, ob); ++s) fn(s);
    for (int64_t s = std::max(b, oe); s < e; ++s) fn(s);
  };
  forEachOutside(oldBegin, oldEnd, begin, end, [&](int64_t s) { EraseSorted(sampleSpeeds_[s]); });
  const bool keptSlot = inOld(slot) && inNew(slot);
  if (keptSlot) EraseSorted(sampleSpeeds_[slot]);
  sampleSpeeds_[slot] = speed;
  if (keptSlot) InsertSorted(speed);
  forEachOutside(begin, end, oldBegin, oldEnd, [&](int64_t s) { InsertSorted(sampleSpeeds_[s]); });
  usedBegin_ = begin;
  usedEnd_ = end;
}

void SpeedMeasurement::CloseSample(Duration length) {
  if (length <= Duration::zero()) return;
  const int64_t bytes = openSampleBytes_.exchange(0, std::memory_order_relaxed);
  const int64_t ns = length.count();
  const double seconds =
      static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
  const double speed = static_cast<double>(bytes) / seconds;

  std::lock_guard l(mu_);
  figures_.Duration += length;
  figures_.TotalBytes = SaturatingAdd(figures_.TotalBytes, bytes);
  const int64_t filled = FilledCount();
  int64_t begin = 0;
  if (!infinite_) {
    // The ignored ramp-up grows with the progress towards the minimum duration, then stays at one
    // second's worth of samples.
    begin = openSampleIndex_ > sampleCountMin_
                ? sampleCountInaccurate_
                : TruncateToInt64(static_cast<double>(openSampleIndex_ + 1) *
                                  (static_cast<double>(sampleCountInaccurate_) /
                                   static_cast<double>(sampleCountMin_)));
  }
  ReplaceUsedSamples(openSampleIndex_ % sampleCountMax_, speed, begin, filled);
  figures_.Speed = GetSpeed();
  steadCheckSamples_[static_cast<size_t>(openSampleIndex_ % steadyCheckSampleCount_)] =
      figures_.Speed;
  figures_.IsSteady = GetIsSteady();
  ++openSampleIndex_;
}

// The plain mean of the kept samples: their bytes over their time. The trimmed mean is not taken
// even when larger: samples come in lumps (a read, a write, a segment of the shaped link), and on a
// steady link whose rate is not a whole number of lumps per sample the trimmed mean leans towards
// the commoner lump count, a few percent above what the link carried.
int64_t SpeedMeasurement::GetSpeed() const {
  AverageSpeeds a = getAverageSpeedBps(sorted_, normalization_);
  return std::max<int64_t>(0, a.mean);
}

bool SpeedMeasurement::GetIsSteady() const {
  const int64_t filled = FilledCount();
  if (filled < sampleCountMin_ || filled < steadyCheckSampleCount_) return false;
  auto [lo, hi] = std::minmax_element(steadCheckSamples_.begin(), steadCheckSamples_.end());
  if (*hi == 0) return false;
  return 1.0 - static_cast<double>(*lo) / static_cast<double>(*hi) < 0.02;
}

SpeedMeasurement::Figures SpeedMeasurement::Snapshot() const {
  std::lock_guard l(mu_);
  return figures_;
}

}  // namespace tv::speedtest::measure
