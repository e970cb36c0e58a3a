/*
 * Fills a string with OpenSSL's random bytes; zero bytes succeed without asking OpenSSL, and its
 * failure becomes an error.
 */
#include "kit/random.h"

#include <openssl/rand.h>

namespace tv {

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return NewError("crypto/rand: the secure random source failed");
  return out;
}

}  // namespace tv
