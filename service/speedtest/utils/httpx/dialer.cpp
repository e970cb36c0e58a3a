/*
 * Translates the dial settings into libcurl options and extracts the IP from an address with a
 * mask. Install must run before the handle's transfer starts; libcurl then calls OnSocket for a
 * new socket before it connects.
 */
#include "speedtest/utils/httpx/dialer.h"

#include <arpa/inet.h>
#include <curl/curl.h>

namespace tv::speedtest::httpx {
namespace {

int OnSocket(void* clientp, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    // What applying the options reports is logged there and otherwise ignored.
    (void)tcp::ApplySocketOptions(fd, *static_cast<const tcp::SocketOptions*>(clientp));
  }
  // CURL_SOCKOPT_ERROR would make libcurl give up the connection; with OK a failed option does not
  // stop the dial.
  return CURL_SOCKOPT_OK;
}

}  // namespace

void DialerBuilder::Install(CURL* h) const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ms));
  auto ka = std::chrono::duration_cast<std::chrono::seconds>(keepAlive).count();
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, ka > 0 ? 1L : 0L);
  if (ka > 0) {
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(ka));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(ka));
  }
  // The host! prefix makes libcurl read the value as an address or host name, not an interface
  // name. It copies the string, so the temporary may go.
  if (localIp) curl_easy_setopt(h, CURLOPT_INTERFACE, ("host!" + *localIp).c_str());
  if (tcpOptions) {
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &OnSocket);
    // libcurl keeps this pointer, so the builder and its tcpOptions must outlive the handle's use
    // of it.
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &*tcpOptions);
  }
}

std::optional<std::string> IpOfNetworkAddress(const std::string& addr) {
  auto slash = addr.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string ip = addr.substr(0, slash);
  unsigned char buf[16];
  if (inet_pton(AF_INET, ip.c_str(), buf) == 1 || inet_pton(AF_INET6, ip.c_str(), buf) == 1)
    return ip;
  return std::nullopt;
}

}  // namespace tv::speedtest::httpx
