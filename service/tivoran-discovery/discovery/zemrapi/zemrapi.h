// The HTTPS device query: the public identification document that the maker's devices serve at
// "/api/v1.0/public/device" on the default HTTPS port, over a client that accepts their
// self-signed certificates.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>

#include "kit/clock.h"
#include "kit/json.h"
#include "tivoran-discovery/config/config.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::discovery::zemrapi {

// A device's document is a few hundred bytes; anything past this is not one.
inline constexpr size_t kMaxAnswer = 64 * 1024;

struct zemrapiIdentification {
  std::string family;
  std::string model;
  std::string product;
  std::string subsystemID;
  static constexpr auto JsonFields() {
    using T = zemrapiIdentification;
    return std::make_tuple(json::Field("family", &T::family), json::Field("model", &T::model),
                           json::Field("product", &T::product),
                           json::Field("subsystemID", &T::subsystemID));
  }
};

struct zemrapiResponse {
  zemrapiIdentification identification;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("identification", &zemrapiResponse::identification));
  }
};

// GET https://<ip>/api/v1.0/public/device within `timeout`: a record with discoveryType
// ["zemrapi"], the address, and family, model, name (the product) and subsystem id of the
// answer; nothing on any failure (trace line only).
std::optional<utils::DiscoveredDevice> SendZemrapi(const boost::asio::ip::address& ip,
                                                   Duration timeout = config::kProbeTimeout);

// The same query of `url`, recording `ip` as the device's address.
std::optional<utils::DiscoveredDevice> QueryDevice(const std::string& url, const std::string& ip,
                                                   Duration timeout);

}  // namespace tv::discovery::zemrapi
