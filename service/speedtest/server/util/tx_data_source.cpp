/*
 * Feeds an upload from a memory buffer and reports progress one piece late. BeginWrite takes the
 * next chunk through Read, then each piece runs through BeginPiece, the write and EndPiece;
 * BeginPiece sends the count that EndPiece stored for the piece before. After WriteTo the last
 * count stays pending until OnFileAck sends it.
 */
#include "speedtest/server/util/tx_data_source.h"

#include <algorithm>

#include "speedtest/log/log.h"
#include "speedtest/server/util/random.h"

namespace tv::speedtest::server::util {

SpeedtestTxDataSource::SpeedtestTxDataSource(int64_t fileSize, bool addEntropy,
                                             const BufferView& buffer)
    : FileSize(std::max<int64_t>(fileSize, 0)), addEntropy_(addEntropy), view_(buffer) {
  if (addEntropy_) {
    own_.assign(buffer.data, buffer.data + buffer.size);
    buffer_ = own_.data();
  } else {
    // No copy here: view_ holds the shared owner, which keeps these bytes alive when the service
    // moves on to a longer buffer.
    buffer_ = buffer.data;
  }
  size_ = buffer.size;
}

SpeedtestTxDataSource::ReadResult SpeedtestTxDataSource::Read(uint8_t* dst, size_t n) {
  if (n == 0) return {0, false};
  if (addEntropy_) {
    size_t start = static_cast<size_t>(RandomBelow(n));
    size_t count = static_cast<size_t>(static_cast<float>(n) * 0.01f);
    // Cut at the end of the read: for n = 524288 the run is 5242 bytes, but from start 524000 just
    // 288 fit. For n below 100 it is empty.
    size_t end = std::min(start + count, n);
    FillRandom(dst + start, end - start);
  }
  int64_t left = FileSize - position_;
  if (left <= 0) return {0, true};
  size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left));
  position_ += static_cast<int64_t>(k);
  return {k, false};
}

void SpeedtestTxDataSource::HandOver(int64_t n) {
  if (!chanBc_ || n == 0) return;
  // Dropped when the counter has stopped or the upload was cancelled.
  (void)chanBc_->Send(counterCtx_, n);
}

size_t SpeedtestTxDataSource::BeginWrite() {
  ReadResult r = Read(buffer_, size_);
  return r.n;
}

void SpeedtestTxDataSource::BeginPiece() {
  HandOver(bcUnconfirmed_);
  bcUnconfirmed_ = 0;
}

std::pair<int64_t, Error> SpeedtestTxDataSource::WriteTo(Writer& w) {
  int64_t total = 0;
  for (;;) {
    size_t k = BeginWrite();
    if (k == 0) return {total, Error()};
    for (size_t off = 0; off < k;) {
      const size_t piece = std::min(kCountedPiece, k - off);
      BeginPiece();
      auto [written, err] = w.Write(buffer_ + off, piece);
      if (written < 0 || written > static_cast<int64_t>(piece)) {
        // An impossible count must not enter the total or the pending count; the writer's own
        // error, if it gave one, is kept.
        written = 0;
        if (!err) err = NewError("invalid write result");
      }
      // Recorded before the error checks, so the bytes of a short write can still be reported by
      // OnFileAck.
      EndPiece(static_cast<size_t>(written));
      total += written;
      if (err) return {total, err};
      if (written != static_cast<int64_t>(piece)) return {total, NewError("short write")};
      off += piece;
    }
  }
}

void SpeedtestTxDataSource::AttachCounter(Chan<int64_t> ch, Context ctx) {
  if (chanBc_) log::fatal.Fatal("Only single byte count channel can be started for TXDataSource");
  chanBc_ = std::move(ch);
  counterCtx_ = std::move(ctx);
}

void SpeedtestTxDataSource::OnFileAck() {
  if (!chanBc_) return;
  // Must come before Detach, after which HandOver has no channel to send on.
  HandOver(bcUnconfirmed_);
  bcUnconfirmed_ = 0;
  Detach();
}

void SpeedtestTxDataSource::Detach() {
  if (!chanBc_) return;
  chanBc_->Close();
  chanBc_.reset();
}

}  // namespace tv::speedtest::server::util
