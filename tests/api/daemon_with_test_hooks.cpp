// The service program with the test hooks the black-box tests drive, built for tests only: the
// shipped `daemon` has none of them.
//
// TIVORAN_TEST_FRAME_FIFO: when it names a path, a FIFO is made there before the API listens;
// every line written to it, "<type> <payload JSON>", goes out as one frame to the current
// WebSocket client.
#include <cstdlib>
#include <memory>

#include "daemon/api/api.h"
#include "daemon/service/entry.h"
#include "daemon/service/steps.h"
#include "frame_hook.h"
#include "kit/env.h"

int main(int argc, char** argv) {
  tv::service::RunSteps steps = tv::service::InstalledSteps();
  steps.startApi = [start = steps.startApi](tv::service::RunContext& rc) -> tv::Error {
    if (std::string fifo = tv::GetEnvOr("TIVORAN_TEST_FRAME_FIFO", ""); !fifo.empty())
      rc.objects.Put(
          std::make_shared<tv::api::FrameHook>(fifo, rc.objects.Get<tv::api::Api>()->hub()));
    return start(rc);
  };
  return tv::service::Main(argc, argv, {TV_ENVIRONMENT, TV_VERSION, TV_LOG_TO_CONSOLE},
                           std::move(steps));
}
