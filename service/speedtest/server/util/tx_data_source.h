// The data of one upload. It hands out `FileSize` bytes of its buffer, refreshing about 1 % of
// each read with random bytes, and writes each read in pieces of at most kCountedPiece bytes. The
// size of each piece goes to an attached counter only when the next piece begins (the last one
// by OnFileAck, once the server has answered).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "kit/chan.h"
#include "kit/context.h"
#include "kit/error.h"
#include "speedtest/server/util/buffer_service.h"

namespace tv::speedtest::server::util {

// The grain of upload counts. A count stands for bytes that have left for the connection, and
// counts a whole read (512 KiB) apart arrive in lumps that a sample of 50 ms at a slow link
// mostly misses and sometimes holds twice; the measured speed then swings with where the lumps
// fall. 32 KiB is a few percent of a sample at 10 Mbit/s.
inline constexpr size_t kCountedPiece = 32 * 1024;

// Where WriteTo writes: returns the bytes written and an error or none.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual std::pair<int64_t, Error> Write(const uint8_t* data, size_t n) = 0;
};

class SpeedtestTxDataSource {
 public:
  // With `addEntropy` the source refreshes its bytes, so it works on its own copy of `buffer`
  // (views of a shared buffer are read by other uploads at the same time).
  SpeedtestTxDataSource(int64_t fileSize, bool addEntropy, const BufferView& buffer);

  struct ReadResult {
    size_t n = 0;
    bool eof = false;
  };
  // Hands out min(n, remaining) bytes of `dst` (which it does not fill with data); eof when
  // nothing is left. A destination of length 0 reads 0 bytes and changes nothing.
  ReadResult Read(uint8_t* dst, size_t n);

  // Writes the rest of the data to `w`; the sum written and the error (end of data is none).
  std::pair<int64_t, Error> WriteTo(Writer& w);

  // Steps for transports that pull the body: BeginWrite reads the next chunk into the buffer
  // and returns its length, 0 at the end. The transport takes a chunk in pieces of at most
  // kCountedPiece bytes: BeginPiece, when the transport has sent what it took before, reports
  // the previous piece's count; EndPiece records the bytes of the piece taken now.
  size_t BeginWrite();
  const uint8_t* chunk() const { return buffer_; }
  void BeginPiece();
  void EndPiece(size_t written) { bcUnconfirmed_ = static_cast<int64_t>(written); }
  // The request's head has gone out: its bytes count before the first piece.
  void HeadSent(int64_t bytes) { HandOver(bytes); }

  // Attaches the counting channel; hand-overs give up when `ctx` ends. A second attach ends
  // the process.
  void AttachCounter(Chan<int64_t> ch, Context ctx);
  // Hands over the pending count, then closes and detaches the channel.
  void OnFileAck();
  // Closes and detaches the channel without handing over the pending count.
  void Detach();

  const int64_t FileSize;
  int64_t position() const { return position_; }
  size_t bufferSize() const { return size_; }

 private:
  void HandOver(int64_t n);

  int64_t position_ = 0;
  int64_t bcUnconfirmed_ = 0;
  std::optional<Chan<int64_t>> chanBc_;
  Context counterCtx_ = Context::Background();
  bool addEntropy_;
  std::vector<uint8_t> own_;
  BufferView view_;
  uint8_t* buffer_;
  size_t size_;
};

}  // namespace tv::speedtest::server::util
