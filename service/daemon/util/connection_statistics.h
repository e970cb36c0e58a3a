// Received and sent byte counts of one VPN session.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "kit/json.h"

namespace tv::util {

// rx and tx both -1 mean that the session has failed.
struct ConnectionStatistics {
  std::string InvitationSecret;
  int64_t Rx = 0;
  int64_t Tx = 0;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("invitationSecret", &ConnectionStatistics::InvitationSecret),
                           Field("rx", &ConnectionStatistics::Rx),
                           Field("tx", &ConnectionStatistics::Tx));
  }
  friend bool operator==(const ConnectionStatistics&, const ConnectionStatistics&) = default;
};

}  // namespace tv::util
