// The maker's UDP discovery protocol: a 4-byte request to port 10001 (version 1: 01 00 00 00,
// version 2: 02 00 00 00) answered by one datagram of a 4-byte header and items of type (1 byte),
// length (2 bytes, big-endian) and value, with the device's MAC, firmware, uptime, host name and
// model.
#pragma once

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kit/clock.h"
#include "tivoran-discovery/config/config.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::discovery::corvane {

inline constexpr uint16_t kPort = 10001;
// At most this much of an answer is read.
inline constexpr size_t kMaxAnswer = 2048;

// Item types of an answer that the probe reads; others are skipped.
enum Item : uint8_t {
  kHardwareAddress = 0x01,  // the MAC in the first 6 bytes (an IPv4 address may follow)
  kFirmware = 0x03,
  kUptime = 0x0A,  // seconds, unsigned 32-bit
  kHostname = 0x0B,
  kModel = 0x0C,  // short model name
};

// Asks `ip` with both protocol versions and describes it by the version 2 answer when that
// parses, else by the version 1 answer; the record's address is `ip`. Nothing when neither
// answers with a well-formed datagram within `timeout`. Both requests go out at once, each on
// a socket of its own, so a device that never answers costs one `timeout`, and a well-formed
// version 2 answer ends the wait.
std::optional<utils::DiscoveredDevice> SendCorvane(const boost::asio::ip::address& ip,
                                                   Duration timeout = config::kProbeTimeout,
                                                   uint16_t port = kPort);

// Sends each request from a UDP socket of its own connected to address:port and reads one
// datagram per socket (at most kMaxAnswer bytes of it) until all have answered, `enough` says
// so for an answer just read (its index and bytes), or `timeout` has passed. A socket only takes
// datagrams from the address and port it asked.
using EnoughFn = std::function<bool(size_t index, const std::string& answer)>;
std::array<std::optional<std::string>, 2> sendUdpPackets(
    const boost::asio::ip::address& address, uint16_t port,
    const std::array<std::string_view, 2>& requests, Duration timeout,
    const EnoughFn& enough = nullptr);

// A record with discoveryType ["corvane"] and what the items give, or nothing for an answer
// under 4 bytes or whose items do not end exactly at its end. A hardware-address item under 6
// bytes or an uptime item under 4 is skipped.
std::optional<utils::DiscoveredDevice> parsePacket(std::string_view answer);

// The version of a firmware text: the first "v<digits>.<digits>.<digits>" without its "v",
// else the whole text.
std::string FirmwareVersion(std::string_view firmware);

}  // namespace tv::discovery::corvane
