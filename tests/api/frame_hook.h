// Test hook of the event channel: a FIFO whose lines "<type> <payload JSON>" go out as frames.
// Only made when the test setting TIVORAN_TEST_FRAME_FIFO names a path.
#pragma once

#include <memory>
#include <string>
#include <thread>

namespace tv::api {

class WebSocketHub;

class FrameHook {
 public:
  // The frames go out through `hub`.
  FrameHook(std::string path, std::shared_ptr<WebSocketHub> hub);
  ~FrameHook();  // stops the reader and removes the FIFO

 private:
  void Run();
  std::string path_;
  std::shared_ptr<WebSocketHub> hub_;
  int fifo_ = -1;
  int wake_ = -1;
  std::thread reader_;
};

}  // namespace tv::api
