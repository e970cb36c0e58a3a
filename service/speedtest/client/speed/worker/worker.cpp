/*
 * Runs several connections side by side, each making one transfer after another and sizing the
 * next by the time the last one took. Start hands out two unbuffered streams at once and leaves
 * the work to a task, which checks the parameters, starts one task per connection and waits for
 * them all. Byte counts pass from each transfer straight into the shared count stream, while
 * errors stay inside the connection until its retries are used up. At most one error is sent,
 * after the last connection has ended, and then both streams close.
 */
#include "speedtest/client/speed/worker/worker.h"

#include <mutex>
#include <vector>

#include "kit/format.h"
#include "kit/waitgroup.h"
#include "speedtest/client/http/errors.h"
#include "speedtest/log/log.h"

namespace tv::speedtest::worker {
namespace {

// The context of the operation ended: nothing is tried again.
bool IsCancellation(const Error& e) {
  return e.Is(Canceled()) || e.Is(DeadlineExceeded());
}

// Reads a transfer that has been given up until it has ended, so that none of its tasks outlives
// the connection. Its context has been cancelled, so this takes moments; the bound is for a
// transfer that breaks its word.
void DrainAbandoned(const Transfer& t, Clock& clock) {
  Timer limit(std::chrono::seconds(5), clock);
  // Handles of its own: a closed stream is replaced by an empty one so that Select stops picking
  // it, and the loop ends when both are empty.
  Chan<int64_t> counts = t.counts;
  Chan<Error> errors = t.errors;
  while (!counts.IsNil() || !errors.IsNil()) {
    std::optional<int64_t> c;
    std::optional<Error> e;
    std::optional<TimePoint> late;
    switch (Select(OnRecv(counts, c), OnRecv(errors, e), OnRecv(limit.C(), late))) {
      case 0:
        if (!c) counts = {};
        break;
      case 1:
        if (!e) errors = {};
        break;
      default:
        return;
    }
  }
}

// One transfer with its retries. A new one is made for every transfer.
class defaultWorkerConnection {
 public:
  defaultWorkerConnection(const DefaultSpeedtestWorkerParams& params,
                          const NewFileTransferFunc& newFileTransfer)
      : params_(params), newFileTransfer_(newFileTransfer) {}

  // The error that ends the connection, or none when the transfer finished.
  Error fileTransfer(const Context& ctx, int64_t id, const FileTransfer& transfer,
                     const Chan<int64_t>& counts);

 private:
  void handleError(int64_t id, const Error& e);

  // Both references point into the worker, which outlives this object because the object lives on
  // the stack of RunConnection.
  const DefaultSpeedtestWorkerParams& params_;
  const NewFileTransferFunc& newFileTransfer_;
  // Failures of this transfer so far; their number decides between another try and giving up.
  std::vector<Error> retriedErrors_;
  // Once set, the connection is over; a failed attempt that leaves it empty is tried again.
  Error err_;
};

Error defaultWorkerConnection::fileTransfer(const Context& ctx, int64_t id,
                                            const FileTransfer& transfer,
                                            const Chan<int64_t>& counts) {
  Ticker stall(kStallInterval, ctx.clock());
  for (;;) {
    if (!retriedErrors_.empty()) {
      if (log::SPEEDTEST)
        log::W.Printf("%s(%s)[%d] RETRY (%d)", params_.Name, params_.Uri, id,
                      retriedErrors_.size());
      // The wait ends early with an error when the context ends, and that error ends the
      // connection.
      if (Error e = Sleep(ctx, kRetryWait)) return e;
    }
    // Each attempt has a context of its own, so that a stalled one can be cancelled while the
    // connection lives on and retries.
    auto [attemptCtx, cancelAttempt] = WithCancel(ctx);
    Transfer t = newFileTransfer_(attemptCtx, transfer);
    // The ticker is shared by all attempts; without the reset a new attempt could meet a tick from
    // the time of the previous one.
    stall.Reset(kStallInterval);
    bool progress = false;  // a count arrived since the last stall tick
    bool failed = false;
    Chan<int64_t> tc = t.counts;
    Chan<Error> te = t.errors;
    while (!failed && (!tc.IsNil() || !te.IsNil())) {
      std::optional<TimePoint> tick;
      std::optional<Error> e;
      std::optional<int64_t> c;
      switch (Select(OnDone(ctx), OnRecv(stall.C(), tick), OnRecv(te, e), OnRecv(tc, c))) {
        case 0:
          err_ = ctx.Err();
          failed = true;
          break;
        case 1:
          // Silence is judged only at ticks, so an attempt is given up after one to two intervals
          // without a count. A count at 0.1 intervals is cleared by the first tick, and the second
          // tick ends the attempt after 1.9 silent intervals.
          if (progress) {
            progress = false;
            break;
          }
          if (log::SPEEDTEST) log::W.Printf("%s(%s)[%d] timed out!", params_.Name, params_.Uri, id);
          handleError(id, Join({http::IOError(), ErrSpeedTestWorkerConnectionTimeout()}));
          failed = true;
          break;
        case 2:
          if (!e) {
            te = {};  // closed: no longer listened to
          } else if (*e) {
            if (log::SPEEDTEST)
              log::W.Printf("%s(%s)[%d] Error: %v", params_.Name, params_.Uri, id, *e);
            handleError(id, *e);
            failed = true;
          }
          break;
        case 3:
          if (!c) {
            // The closed count stream alone does not finish the attempt; an error may still arrive
            // until the error stream closes too.
            tc = {};
          } else if (Error se = counts.Send(ctx, *c)) {
            // A count that cannot be handed on ends the connection without a retry, since a new
            // transfer would have the same consumer.
            err_ = se;
            failed = true;
          } else {
            // Set only after the consumer has taken the count. Counts already passed on stay
            // counted even if this attempt fails later and the whole size is transferred again.
            progress = true;
          }
          break;
      }
    }
    // Must come before the drain, which relies on the cancelled context to make the transfer end
    // soon.
    cancelAttempt();
    if (failed) DrainAbandoned(t, ctx.clock());
    if (err_) return err_;
    if (!failed) {
      retriedErrors_.clear();
      return {};
    }
  }
}

void defaultWorkerConnection::handleError(int64_t id, const Error& e) {
  retriedErrors_.push_back(e);
  // The first kMaxRetries errors each lead to another attempt and the one after them is final;
  // with a limit of 2, the third error would end the connection. A cancellation is final at once.
  if (IsCancellation(e) || retriedErrors_.size() > kMaxRetries) {
    err_ = e;
    if (log::SPEEDTEST)
      log::W.Printf("%s(%s)[%d] FAILED. Maximal RETRY count reached", params_.Name, params_.Uri,
                    id);
  }
}

// Holds the settings shared by its connections. Their tasks only read these members, so they need
// no lock; what changes during a run lives on the stack of the task concerned.
class defaultSpeedtestWorker : public SpeedtestWorker,
                               public std::enable_shared_from_this<defaultSpeedtestWorker> {
 public:
  defaultSpeedtestWorker(DefaultSpeedtestWorkerParams params, NewFileTransferFunc newFileTransfer)
      : params_(std::move(params)),
        flowManager_(newWorkerFileTransferFlowManager(params_.Latency, params_.FileSizeMin,
                                                      params_.FileSizeMax)),
        newFileTransfer_(std::move(newFileTransfer)) {}

  Duration GetIdealSampleDuration() const override { return flowManager_.sampleDuration; }
  Transfer Start(const Context& ctx) override;

 private:
  Error Validate() const;
  void Run(const Context& ctx, const Transfer& out);
  // Runs transfers until the context ends or one fails for good; returns that failure.
  Error RunConnection(const Context& ctx, int64_t id, const Chan<int64_t>& counts);

  // Declared before the flow manager because that is built from these members, the constructor
  // argument having been moved from by then.
  DefaultSpeedtestWorkerParams params_;
  workerThroughputFlowManager flowManager_;
  // Called from the tasks of several connections at the same time.
  NewFileTransferFunc newFileTransfer_;
};

Error defaultSpeedtestWorker::Validate() const {
  if (params_.Connections < 1 || params_.Connections > kMaxWorkerConnections)
    return Errorf("speed test worker %s: %d connections; it needs 1 to %d", params_.Name,
                  params_.Connections, kMaxWorkerConnections);
  // The lower bound of 1 byte also keeps the speed computed from a finished transfer above zero,
  // which the flow manager divides by.
  if (params_.FileSizeMin < 1 || params_.FileSizeMax < params_.FileSizeMin)
    return Errorf("speed test worker %s: transfer sizes %d to %d bytes; they need 1 byte or more",
                  params_.Name, params_.FileSizeMin, params_.FileSizeMax);
  if (!newFileTransfer_) return Errorf("speed test worker %s: no transfer", params_.Name);
  return {};
}

Transfer defaultSpeedtestWorker::Start(const Context& ctx) {
  Transfer out{Chan<int64_t>(0), Chan<Error>(0)};
  // The task holds a shared pointer to the worker, so the caller may drop its own while the run
  // goes on.
  Go([self = shared_from_this(), ctx, out] { self->Run(ctx, out); });
  return out;
}

void defaultSpeedtestWorker::Run(const Context& ctx, const Transfer& out) {
  Error latest;
  if (Error invalid = Validate()) {
    latest = invalid;
  } else {
    if (log::SPEEDTEST) log::I.Printf("%s Test Worker (%s) STARTED", params_.Name, params_.Uri);
    std::mutex mu;
    WaitGroup connections;
    // A connection that fails does not stop the others. The mutex guards the error they share, in
    // which the last failure replaces earlier ones.
    for (int64_t id = 0; id < params_.Connections; ++id)
      connections.Go([&, id] {
        if (Error e = RunConnection(ctx, id, out.counts)) {
          std::lock_guard l(mu);
          latest = e;
        }
      });
    // The connection tasks refer to locals of this method, so it must not go on before they have
    // all ended; after that the error can be read without the lock.
    connections.Wait();
    if (log::SPEEDTEST) log::I.Printf("%s Test Worker (%s) STOPPED", params_.Name, params_.Uri);
  }
  // Nothing is sent once the context has ended, and a send that is still waiting gives up when it
  // ends, so the streams close even if nobody reads.
  if (latest && !ctx.Err()) (void)out.errors.Send(ctx, latest);
  out.errors.Close();
  out.counts.Close();
}

Error defaultSpeedtestWorker::RunConnection(const Context& ctx, int64_t id,
                                            const Chan<int64_t>& counts) {
  // Kept per connection, so each one adapts to its own speed and begins with the minimum size.
  std::optional<FileTransfer> previous;
  while (!ctx.Err()) {
    FileTransfer next = flowManager_.NextTransferParams(previous);
    if (log::SPEEDTEST)
      log::I.Printf("%s Test Worker (%s)[%d] %s", params_.Name, params_.Uri, id, next.String());
    const TimePoint start = ctx.clock().Now();
    defaultWorkerConnection connection(params_, newFileTransfer_);
    if (Error e = connection.fileTransfer(ctx, id, next, counts)) {
      if (log::SPEEDTEST)
        log::I.Printf("%s Test Worker (%s)[%d] Failed: %v", params_.Name, params_.Uri, id, e);
      return e;
    }
    // The time covers failed attempts and the waits between them, so a transfer that needed
    // retries counts as slow and a smaller one tends to follow.
    next.Duration = ctx.clock().Now() - start;
    previous = next;
  }
  // Reached only when the context has ended; Run then leaves this error unsent.
  return ctx.Err();
}

}  // namespace

// The error is built once, on the first call, even if several connections time out together; all
// callers get the same object.
const Error& ErrSpeedTestWorkerConnectionTimeout() {
  static const Error e = NewError("speed test worker connection timed out");
  return e;
}

std::shared_ptr<SpeedtestWorker> NewDefaultSpeedtestWorker(DefaultSpeedtestWorkerParams params,
                                                           NewFileTransferFunc newFileTransfer) {
  // The worker must be owned by a shared pointer, because Start calls shared_from_this.
  return std::make_shared<defaultSpeedtestWorker>(std::move(params), std::move(newFileTransfer));
}

}  // namespace tv::speedtest::worker
