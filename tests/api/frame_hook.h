// Test hook of the event channel: a FIFO whose lines "<type> <payload JSON>" go out as frames.
// Only made when the test setting TIVORAN_TEST_FRAME_FIFO names a path.
#pragma once

#include <string>
#include <thread>

namespace tv::api {

class FrameHook {
 public:
  explicit FrameHook(std::string path);
  ~FrameHook();  // stops the reader and removes the FIFO

 private:
  void Run();
  std::string path_;
  int fifo_ = -1;
  int wake_ = -1;
  std::thread reader_;
};

}  // namespace tv::api
