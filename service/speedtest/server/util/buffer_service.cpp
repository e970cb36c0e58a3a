/*
 * Serves upload bytes from one shared random buffer, which Get replaces under the lock with a
 * longer one when a request does not fit.
 */
#include "speedtest/server/util/buffer_service.h"

#include "speedtest/log/log.h"
#include "speedtest/server/util/random.h"

namespace tv::speedtest::server::util {

std::shared_ptr<std::vector<uint8_t>> allocateAndFillBuffer(size_t size) {
  auto buf = std::make_shared<std::vector<uint8_t>>(size);
  FillRandom(buf->data(), size);
  if (log::SPEEDTEST)
    log::I.Printf("SpeedTestBufferService - Allocated new buffer of size %d", size);
  return buf;
}

// At least one byte, since doubling a length of 0 in Get would never end.
defaultBufferService::defaultBufferService(size_t initial)
    : buffer_(allocateAndFillBuffer(initial > 0 ? initial : 1)) {}

BufferView defaultBufferService::Get(size_t size) {
  std::lock_guard l(mu_);
  if (buffer_->size() < size) {
    size_t len = buffer_->size();
    while (len < size) len *= 2;
    // Earlier views keep the old buffer. Asked for 700000 with 524288 held, one doubling gives
    // 1048576.
    buffer_ = allocateAndFillBuffer(len);
  }
  return BufferView{buffer_, buffer_->data(), size};
}

size_t defaultBufferService::Capacity() {
  std::lock_guard l(mu_);
  return buffer_->size();
}

}  // namespace tv::speedtest::server::util
