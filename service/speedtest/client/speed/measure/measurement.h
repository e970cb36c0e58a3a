// The speed of one test phase from the bytes that its connections report: bytes go into the open
// sample; each closed sample becomes a speed, and after each the measured speed is worked out anew
// from the samples so far (outliers far above the median dropped, empty samples kept, the plain
// mean of the rest) together with the verdict whether the speed has settled.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kit/clock.h"
#include "kit/error.h"

namespace tv::speedtest::measure {

struct SpeedMeasurementSampleNormalization {
  double TopThreshold;        // share of the highest kept samples left out of the trimmed mean
  double MaxScaleFromMedian;  // a sample is kept only below this multiple of the median (> 0)
  double BottomThreshold;     // share of the lowest kept samples left out of the trimmed mean
  // With MaxScaleFromMedian, turns the outlier filter on (both above 0). Low samples are never
  // dropped: an empty or slow sample is time in which the link carried little.
  double MinScaleFromMedian;
};

inline constexpr SpeedMeasurementSampleNormalization NormalizationDownload{0.1, 1000, 0.1, 1000};
// Trimmed alike at both ends: an uneven trim moves the trimmed mean off the samples' centre.
inline constexpr SpeedMeasurementSampleNormalization NormalizationUpload{0.1, 100, 0.1, 100};

class SpeedMeasurement {
 public:
  // The public result, read together under the measurement's lock.
  struct Figures {
    int64_t Speed = 0;                     // bytes per second, never negative
    std::chrono::nanoseconds Duration{0};  // sum of the lengths of the closed samples
    int64_t TotalBytes = 0;
    bool IsSteady = false;
  };

  // Any number of tasks may count bytes at once; counting takes no lock.
  void AddBytesToOpenSample(int64_t bytes) {
    openSampleBytes_.fetch_add(bytes, std::memory_order_relaxed);
  }

  // Closes the open sample, `length` long, and works out the speed and the verdict anew. A length
  // of zero or less gives no speed: the sample stays open and keeps its bytes.
  void CloseSample(Duration length);

  Figures Snapshot() const;

  // The sizes the measurement was made with, in samples.
  struct Counts {
    int64_t Max, Min, Inaccurate, SteadyCheck;
  };
  Counts SampleCounts() const {
    return {sampleCountMax_, sampleCountMin_, sampleCountInaccurate_, steadyCheckSampleCount_};
  }

 private:
  friend Result<std::shared_ptr<SpeedMeasurement>> NewMeasurement(
      const SpeedMeasurementSampleNormalization&, Duration, Duration, Duration, bool);
  SpeedMeasurement() = default;

  int64_t FilledCount() const;
  // Moves `sorted_` from the samples of slots [usedBegin_, usedEnd_) to those of [begin, end),
  // while slot `slot` takes the value `speed`.
  void ReplaceUsedSamples(int64_t slot, double speed, int64_t begin, int64_t end);
  void InsertSorted(double v);
  void EraseSorted(double v);
  int64_t GetSpeed() const;
  bool GetIsSteady() const;

  std::atomic<int64_t> openSampleBytes_{0};

  mutable std::mutex mu_;
  SpeedMeasurementSampleNormalization normalization_{};
  int64_t openSampleIndex_ = 0;
  int64_t sampleCountMin_ = 0;
  int64_t sampleCountMax_ = 0;
  int64_t sampleCountInaccurate_ = 0;
  int64_t steadyCheckSampleCount_ = 0;
  std::vector<double> sampleSpeeds_;        // ring: sample k in slot k mod sampleCountMax_
  std::vector<int64_t> steadCheckSamples_;  // ring of the measured speed after each sample
  bool infinite_ = false;
  // The speeds of the samples that the measured speed is made of (ring slots
  // [usedBegin_, usedEnd_)), kept sorted, so that a closed sample costs an insertion and perhaps a
  // removal rather than a sort of them all.
  std::vector<double> sorted_;
  int64_t usedBegin_ = 0, usedEnd_ = 0;
  Figures figures_;
};

// The largest ring a measurement allocates: 100,000 samples (the service's tests use about 200).
inline constexpr int64_t kMaxSampleCount = 100000;

// A measurement for a phase of at least `durationMin` and at most `durationMax`, sampled every
// `sampleLength`; `infinite` for a continuous test (its speed is that of the latest maximum
// duration). Refused with an error when the inputs cannot make a measurement: a sample length
// outside 1 to 1500 ms, a maximum duration shorter than one sample or making more than
// kMaxSampleCount samples, a negative duration, or a finite test with a minimum duration shorter
// than one sample.
Result<std::shared_ptr<SpeedMeasurement>> NewMeasurement(
    const SpeedMeasurementSampleNormalization& normalization, Duration durationMin,
    Duration durationMax, Duration sampleLength, bool infinite);

// The plain mean and the trimmed mean of `sorted` (ascending), after dropping the samples far
// above the median, each truncated to whole bytes per second.
struct AverageSpeeds {
  int64_t mean = 0, trimmed = 0;
};
AverageSpeeds getAverageSpeedBps(const std::vector<double>& sorted,
                                 const SpeedMeasurementSampleNormalization& n);

}  // namespace tv::speedtest::measure
