/*
 * Runs a speed test in one direction: workers move data over HTTP while a loop samples their byte
 * counts and hands the measurement to a consumer. Do starts Run on a task of its own and returns
 * two unbuffered streams. Each worker gets a startWorker pump, which adds bytes to the shared
 * measurement; Run alone closes samples and decides when to stop. The end comes from cancellation,
 * the maximum duration, a steady speed or the failure of every worker, and the streams close after
 * the pumps have finished.
 */
#include "speedtest/client/speed/speedtest.h"

#include <algorithm>
#include <climits>

#include "kit/format.h"
#include "kit/waitgroup.h"
#include "speedtest/log/log.h"
#include "speedtest/server/util/buffer_service.h"

namespace tv::speedtest::speed {
namespace {

using MeasurementPtr = std::shared_ptr<measure::SpeedMeasurement>;
using server::util::SpeedTestBufferService;

// Tells an ended context from a real failure, so that Run does not report the former to the
// consumer.
bool IsCancellation(const Error& e) {
  return e.Is(Canceled()) || e.Is(DeadlineExceeded());
}

// Feeds one worker's byte counts into the measurement and passes its error on to the run.
void startWorker(const Context& runCtx, const std::shared_ptr<worker::SpeedtestWorker>& w,
                 const MeasurementPtr& m, const Chan<Error>& workerErrors, Duration delay) {
  // The worker gets a child context, so its own failure can stop its transfers without ending the
  // run for the others.
  auto [ctx, cancel] = WithCancel(runCtx);
  // A worker still waiting for its start when the run ends never starts.
  if (delay > Duration::zero() && Sleep(runCtx, delay)) return cancel();
  worker::Transfer t = w->Start(ctx);
  Chan<int64_t> counts = t.counts;
  Chan<Error> errors = t.errors;
  // A receive without a value means the stream has closed. Its channel is then replaced by a nil
  // one, which Select never picks, and the loop ends once both are nil.
  while (!counts.IsNil() || !errors.IsNil()) {
    std::optional<int64_t> c;
    std::optional<Error> e;
    if (Select(OnRecv(counts, c), OnRecv(errors, e)) == 0) {
      if (c)
        m->AddBytesToOpenSample(*c);
      else
        counts = {};
      // Needed because e is unset when a count arrived; going on would take that for a closed
      // error stream.
      continue;
    }
    if (!e) {
      errors = {};
    } else if (*e) {
      // An error that comes after the run has ended is dropped.
      (void)workerErrors.Send(runCtx, *e);
      break;
    }
  }
  cancel();
  // The worker closes its streams once every connection it opened has ended: wait for that, so
  // that no connection of this run outlives it.
  while (!counts.IsNil() || !errors.IsNil()) {
    // Counts received here are dropped: after an error or the end of the streams, nothing more
    // goes into the measurement.
    std::optional<int64_t> c;
    std::optional<Error> e;
    if (Select(OnRecv(counts, c), OnRecv(errors, e)) == 0) {
      if (!c) counts = {};
    } else if (!e) {
      errors = {};
    }
  }
}

// An empty Error means the params are usable. Run calls this before it creates a worker, since
// that dereferences the main server and the tickers need positive intervals.
Error CheckParams(const std::string& name, const SpeedTestParams& p) {
  if (!p.MainServer) return Errorf("speed test %s: no main server", name);
  if (p.OutputInterval <= Duration::zero())
    return Errorf("speed test %s: an output interval of %v; it must be positive", name,
                  p.OutputInterval);
  if (p.DurationMax <= Duration::zero())
    return Errorf("speed test %s: a maximum duration of %v; it must be positive", name,
                  p.DurationMax);
  // A transfer reads into and writes from buffers of these sizes.
  for (const auto& size : {p.TcpBufferSizeRx, p.TcpBufferSizeTx})
    if (size && (*size < 1 || *size > INT_MAX))
      return Errorf("speed test %s: a buffer of %d bytes; it must be 1 to %d", name, *size,
                    INT_MAX);
  return {};
}

void Run(const SpeedTest& test, const Context& ctx, SpeedTestParams params, RunStreams out) {
  auto [runCtx, cancelRun] = WithCancel(ctx);
  Clock& clock = ctx.clock();
  // Only for use before the pumps start, as it does not wait for them. The consumer gets the error
  // and two closed streams, with no measurement.
  auto fail = [&](const Error& e) {
    (void)out.errors.Send(runCtx, e);
    out.errors.Close();
    out.measurements.Close();
    cancelRun();
  };
  if (Error e = CheckParams(test.name, params)) return fail(e);

  auto newWorker = [&](const ServerEvaluationPtr& server, int64_t connections) {
    Duration latency = kFallbackLatency;
    if (auto l = server->Latency()) {
      latency = *l;
    } else if (log::SPEEDTEST) {
      log::W.Printf(
          "Latency unavailable for %s. Using fallback latency (%d ms) for all the calculations.",
          server->Url(), std::chrono::duration_cast<milliseconds>(kFallbackLatency).count());
    }
    return test.workerFactory->NewWorker(server->Url(), connections, latency,
                                         server->ServerVersion(), params);
  };

  auto mainWorker = newWorker(params.MainServer, ConnectionsOfServer(0));
  // The main server's worker sets the sample length for the whole run, since all workers count
  // into one measurement.
  const Duration L = mainWorker->GetIdealSampleDuration();
  auto made = measure::NewMeasurement(test.normalization, params.DurationMin, params.DurationMax, L,
                                      params.DurationInfinite);
  if (!made.ok()) return fail(Errorf("speed test %s: %v", test.name, made.error()));
  MeasurementPtr m = *made;

  // Unbuffered, so a pump with an error waits until the loop takes it or runCtx ends.
  Chan<Error> workerErrors(0);
  WaitGroup pumps;
  // The pumps hold references to locals of this function, so Run must not return before
  // pumps.Wait().
  pumps.Go([&, w = mainWorker] { startWorker(runCtx, w, m, workerErrors, Duration::zero()); });
  // Index 0 stands for the main server. Secondary k starts k staggers late, so the second one
  // waits 2 * kSecondaryStagger.
  for (size_t k = 1; k <= params.SecondaryServers.size(); ++k) {
    auto w = newWorker(params.SecondaryServers[k - 1], ConnectionsOfServer(k));
    pumps.Go([&, w, k] {
      startWorker(runCtx, w, m, workerErrors, static_cast<int64_t>(k) * kSecondaryStagger);
    });
  }
  const size_t W = 1 + params.SecondaryServers.size();
  if (log::SPEEDTEST) log::I.Printf("Speedtest workers launched");

  Ticker sampleTicker(L, clock);
  TimePoint sampleStart = clock.Now();
  Ticker maxTicker(params.DurationMax, clock);
  // A continuous test has no time limit; its maximum duration still sets how many samples the
  // measurement keeps.
  if (params.DurationInfinite) maxTicker.Stop();
  Ticker outputTicker(params.OutputInterval, clock);

  // The first value (speed 0) reaches the consumer before anything else happens.
  (void)out.measurements.Send(runCtx, m);
  // Several output ticks during a slow read collapse into one hand-over, and the consumer gets the
  // same live measurement each time, not a copy.
  bool pending = false;  // an output tick whose hand-over the consumer has not taken yet
  bool errorSent = false;
  std::vector<Error> failures;
  for (;;) {
    std::optional<TimePoint> tick;
    std::optional<Error> failure;
    // While nothing is pending the channel is nil, which keeps the send case below from firing.
    Chan<MeasurementPtr> handTo = pending ? out.measurements : Chan<MeasurementPtr>();
    MeasurementPtr offer = m;
    bool taken = false;
    // The result is the position of the case that fired, so the branches below depend on this
    // argument order.
    const int fired = Select(OnDone(runCtx), OnRecv(maxTicker.C(), tick),
                             OnRecv(outputTicker.C(), tick), OnRecv(workerErrors, failure),
                             OnRecv(sampleTicker.C(), tick), OnSend(handTo, offer, &taken));
    if (fired == 0) break;
    if (fired == 1) {
      // Closes the last, partly filled sample with its real length, so its bytes still count.
      m->CloseSample(clock.Now() - sampleStart);
      if (log::SPEEDTEST) log::I.Printf("Finishing speedtest since maximal test time was reached");
      break;
    }
    if (fired == 2) {
      pending = true;
    } else if (fired == 3) {
      if (failure) failures.push_back(*failure);
      // A pump passes on at most one error, so this counts failed workers. With three workers, two
      // failures leave the run going on the third.
      if (failures.size() < W) continue;
      for (const Error& f : failures) {
        // The first real failure in order of arrival is reported; if all were cancellations, the
        // error stream just closes.
        if (IsCancellation(f)) continue;
        errorSent = !out.errors.Send(runCtx, f);
        break;
      }
      break;
    } else if (fired == 4) {
      // One reading of the clock ends this sample and starts the next, so no time falls between
      // them. A late tick gives a longer sample, not a higher speed.
      const TimePoint now = clock.Now();
      m->CloseSample(now - sampleStart);
      sampleStart = now;
      if (!params.DurationInfinite && m->Snapshot().IsSteady) {
        if (log::SPEEDTEST)
          log::I.Printf("Finishing speedtest prematurely since the measured speed seems stable");
        break;
      }
    } else {
      pending = false;
    }
  }

  // The last hand-over: a consumer that stopped reading at an error is not waited for.
  if (errorSent)
    (void)out.measurements.TrySend(m);
  else
    (void)out.measurements.Send(m);
  sampleTicker.Stop();
  maxTicker.Stop();
  outputTicker.Stop();
  // Cancelling comes before the wait, because the pumps run until their context ends. The streams
  // close last, so a consumer that sees them closed knows that the workers have finished.
  cancelRun();
  pumps.Wait();
  out.errors.Close();
  out.measurements.Close();
  if (log::SPEEDTEST) log::I.Printf("Closing all workers context");
}

// Makes the workers of one direction: a test-server client per worker and the direction's
// transfer.
class httpWorkerFactory : public SpeedTestWorkerFactory {
 public:
  httpWorkerFactory(bool download, std::shared_ptr<spserver::HttpSpeedtestClientFactory> clients)
      : download_(download),
        clientFactory_(std::move(clients)),
        bufferService_(std::make_shared<server::util::defaultBufferService>(kFactoryBufferSize)) {}

  std::shared_ptr<worker::SpeedtestWorker> NewWorker(
      const std::string& url, int64_t connections, Duration latency,
      const std::optional<std::string>& serverVersion, const SpeedTestParams& params) override {
    const spserver::HttpSpeedtestClientBuffers buffers = getHttpClientBuffers(params);
    std::shared_ptr<spserver::Client> client = clientFactory_->New(buffers, serverVersion);
    worker::DefaultSpeedtestWorkerParams p;
    p.Name = download_ ? "DOWNLOAD[HTTP]" : "UPLOAD[HTTP]";
    p.Uri = url;
    p.Connections = connections;
    p.Latency = latency;
    p.FileSizeMin = download_ ? 104857600 : 1024;
    p.FileSizeMax = 524288000;
    worker::NewFileTransferFunc transfer;
    if (download_) {
      // The closure owns the client and pool through shared pointers and copies the URL, so it can
      // outlive this call. Each transfer asks the pool for its own buffer.
      transfer = [client, pool = bufferService_, size = static_cast<size_t>(buffers.AppRx), url](
                     const Context& ctx, const worker::FileTransfer& ft) {
        return client->DownloadFile(ctx, ft.Size, pool->Get(size), url);
      };
    } else {
      transfer = [client, pool = bufferService_, random = params.GenRandomContent, url](
                     const Context& ctx, const worker::FileTransfer& ft) {
        return client->UploadFile(ctx, ft.Size, random, pool->Get(kFactoryBufferSize), url);
      };
    }
    return worker::NewDefaultSpeedtestWorker(std::move(p), std::move(transfer));
  }

 private:
  bool download_;
  std::shared_ptr<spserver::HttpSpeedtestClientFactory> clientFactory_;
  std::shared_ptr<SpeedTestBufferService> bufferService_;
};

}  // namespace

// With three secondary servers this gives 4 + 3 + 3 + 2 = 12 connections.
int64_t ConnectionsOfServer(size_t k) {
  return k == 0 ? 4 : k <= 2 ? 3 : 2;
}

spserver::HttpSpeedtestClientBuffers getHttpClientBuffers(const SpeedTestParams& params) {
  auto asInt = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, INT_MAX)); };
  spserver::HttpSpeedtestClientBuffers b;
  // Without a setting the application buffers are 512 KiB, while the TCP sizes are left as the
  // struct has them.
  b.AppRx = params.TcpBufferSizeRx.value_or(524288);
  b.AppTx = params.TcpBufferSizeTx.value_or(524288);
  if (params.TcpBufferSizeRx) b.TcpRx = asInt(*params.TcpBufferSizeRx);
  if (params.TcpBufferSizeTx) b.TcpTx = asInt(*params.TcpBufferSizeTx);
  return b;
}

RunStreams SpeedTest::Do(const Context& ctx, SpeedTestParams params) const {
  RunStreams out{Chan<std::shared_ptr<measure::SpeedMeasurement>>(0), Chan<Error>(0)};
  // The task holds copies of the test and the context, so the SpeedTest object may go away while
  // the run continues.
  Go([test = *this, ctx, params = std::move(params), out]() mutable {
    Run(test, ctx, std::move(params), out);
  });
  return out;
}

// The flag given to the factory must match the direction and normalization beside it, as it alone
// picks download or upload transfers.
SpeedTest NewSpeedtestHttpDownload(std::shared_ptr<spserver::HttpSpeedtestClientFactory> clients) {
  return SpeedTest{"DOWNLOAD[HTTP]", kDirectionDownload, measure::NormalizationDownload,
                   std::make_shared<httpWorkerFactory>(true, std::move(clients))};
}

SpeedTest NewSpeedtestHttpUpload(std::shared_ptr<spserver::HttpSpeedtestClientFactory> clients) {
  return SpeedTest{"UPLOAD[HTTP]", kDirectionUpload, measure::NormalizationUpload,
                   std::make_shared<httpWorkerFactory>(false, std::move(clients))};
}

}  // namespace tv::speedtest::speed
