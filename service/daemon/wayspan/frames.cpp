/*
 * Packs and unpacks the frames of a console message. A reply passes through SecretFromReply, which
 * has one FrameReader take the header and then the body, inflating flagged data before the body is
 * decoded as JSON. The reader's position carries over between calls, so frames must be read in the
 * order they were written.
 */
#include "daemon/wayspan/frames.h"

#include <zlib.h>

#include "kit/format.h"

namespace tv::wayspan {

Result<std::string> Deflate(std::string_view data) {
  // compressBound gives the worst case, so one call is enough; compress2 then sets size to the
  // length really used.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  int rc =
      compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), data.size(), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return Errorf("zlib: compression failed (%d)", rc);
  out.resize(size);
  return out;
}

Result<std::string> Inflate(std::string_view data) {
  // The stream's header is read first, as a reader opening the stream would.
  if (data.size() < 2) return NewError("zlib: unexpected EOF");
  const auto cmf = static_cast<uint8_t>(data[0]), flg = static_cast<uint8_t>(data[1]);
  // Deflate with a window of at most 32 KiB, and a checksum: 0x78 0x9c passes, as 30876 is 31 *
  // 996.
  if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0)
    return NewError("zlib: invalid header");
  if (flg & 0x20) return NewError("zlib: invalid dictionary");

  z_stream z{};
  if (inflateInit(&z) != Z_OK) return NewError("zlib: cannot start the decompression");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    // Checked after each 4096-byte piece, so a small input cannot grow far past the limit in
    // memory.
    if (out.size() > kMaxInflated) {
      inflateEnd(&z);
      return Errorf("zlib: the data decompresses to more than %d bytes", kMaxInflated);
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream was cut short
  }
  inflateEnd(&z);
  return out;
}

std::string EncodeFrame(uint8_t type, uint8_t format, bool compressed, std::string_view data) {
  std::string out;
  out.reserve(8 + data.size());
  out += char(type);
  out += char(format);
  out += char(compressed ? 1 : 0);
  out += '\0';
  const auto n = static_cast<uint32_t>(data.size());
  // Highest byte first: 258 is written as 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8) out += char((n >> shift) & 0xff);
  out.append(data);
  return out;
}

uint8_t FrameReader::Byte() {
  return pos_ < payload_.size() ? static_cast<uint8_t>(payload_[pos_++]) : 0;
}

Result<std::string> FrameReader::Next(uint8_t type, uint8_t format) {
  // A mismatch has already consumed the byte, so the same reader cannot retry the frame as another
  // type.
  if (uint8_t t = Byte(); t != type)
    return Errorf("unexpected type: expected=%d received=%d", type, t);
  if (uint8_t f = Byte(); f != format)
    return Errorf("unexpected format: expected=%d received=%d", format, f);
  const bool compressed = Byte() == 1;
  Byte();
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | Byte();
  // substr shortens a length that runs past the end, and the position moves by what was really
  // taken.
  std::string_view data = payload_.substr(std::min(pos_, payload_.size()), length);
  pos_ += data.size();
  if (compressed) return Inflate(data);
  return std::string(data);
}

Result<std::string> SecretFromReply(std::string_view payload) {
  FrameReader reader(payload);
  // The header's content is dropped, but reading it is what moves the reader to the body.
  if (auto header = reader.Next(kHeaderFrameType, kHeaderFrameFormat); !header)
    return header.error();
  auto body = reader.Next(kBodyFrameType, kBodyFrameFormat);
  if (!body) return body.error();
  Body decoded;
  // The decoder's message could quote the secret.
  if (json::Decode(*body, decoded)) return NewError("the console's reply body is not JSON");
  return decoded.Secret;
}

}  // namespace tv::wayspan
