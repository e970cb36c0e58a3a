// Random bytes for upload data: a buffer that only grows, handed out as views that keep the
// buffer they came from alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tv::speedtest::server::util {

// A view of `size` bytes at `data`, kept alive by `owner`.
struct BufferView {
  std::shared_ptr<std::vector<uint8_t>> owner;
  uint8_t* data = nullptr;
  size_t size = 0;
};

class SpeedTestBufferService {
 public:
  virtual ~SpeedTestBufferService() = default;
  // A view of the first `size` bytes of the random buffer, grown (doubled) when shorter.
  virtual BufferView Get(size_t size) = 0;
};

class defaultBufferService : public SpeedTestBufferService {
 public:
  // Starts with `initial` random bytes (at least one).
  explicit defaultBufferService(size_t initial);
  BufferView Get(size_t size) override;
  size_t Capacity();

 private:
  std::mutex mu_;
  std::shared_ptr<std::vector<uint8_t>> buffer_;
};

// A new buffer of `size` random bytes.
std::shared_ptr<std::vector<uint8_t>> allocateAndFillBuffer(size_t size);

}  // namespace tv::speedtest::server::util
