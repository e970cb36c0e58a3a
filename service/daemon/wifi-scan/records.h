// Records of one analysed Wi-Fi network as the pages receive them.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "kit/json.h"

namespace tv::wifiscan {

// Like the other records here, it describes itself through JsonFields: a constexpr tuple that
// pairs each key text with a pointer to member. A new member needs its own Field entry there,
// because nothing else in the struct ties it to a key.
struct McsInfo {
  uint8_t ss = 0;                  // spatial streams
  uint8_t mcsIndex = 0;            // highest MCS index
  uint16_t speedCapabilities = 0;  // Mbit/s

  // Defaulted, so a member added later joins the comparison by itself.
  friend bool operator==(const McsInfo&, const McsInfo&) = default;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("ss", &McsInfo::ss), Field("mcsIndex", &McsInfo::mcsIndex),
                           Field("speedCapabilities", &McsInfo::speedCapabilities));
  }
};

struct FrequencyInfo {
  uint16_t central = 0;
  uint16_t lower = 0;
  uint16_t upper = 0;

  friend bool operator==(const FrequencyInfo&, const FrequencyInfo&) = default;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("central", &FrequencyInfo::central),
                           Field("lower", &FrequencyInfo::lower),
                           Field("upper", &FrequencyInfo::upper));
  }
};

// The gateway-console device that owns the access point.
struct VarnoData {
  std::string icon_device_zemradb_id;
  std::string name;
  std::string model;
  std::string mac;

  friend bool operator==(const VarnoData&, const VarnoData&) = default;
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("icon_device_zemradb_id", &VarnoData::icon_device_zemradb_id),
                           Field("name", &VarnoData::name), Field("model", &VarnoData::model),
                           Field("mac", &VarnoData::mac));
  }
};

// One analysed network, members in the order the pages receive them.
struct Network {
  std::string ssid;
  std::string bssid;
  // Signed 8 bits hold -128 to 127, the range the request decoder also accepts for its rssi
  // values.
  int8_t rssi = 0;
  uint16_t channel = 0;
  std::string cc;
  std::string security;
  uint16_t channelWidth = 0;
  uint16_t channelBand = 0;
  // The JSON key repeats this capital C, unlike the other keys, and its entry is the only one
  // passed kOmitEmpty.
  bool Channel40MhzAbove = false;
  bool isConnected = false;
  uint8_t utilization = 0;
  uint16_t clients = 0;
  uint8_t wifiType = 0;
  // The three nested records carry their own JsonFields, so their keys are set in those structs
  // and not in the tuple below.
  McsInfo mcsInfo;
  VarnoData varnoData;
  std::string vendor;
  FrequencyInfo frequencyInfo;
  uint16_t distance = 0;

  // Repeats the declaration order above. The two lists are kept in step by hand, so a member added
  // or moved in one has to be added or moved in the other.
  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(
        Field("ssid", &Network::ssid), Field("bssid", &Network::bssid),
        Field("rssi", &Network::rssi), Field("channel", &Network::channel),
        Field("cc", &Network::cc), Field("security", &Network::security),
        Field("channelWidth", &Network::channelWidth), Field("channelBand", &Network::channelBand),
        Field("Channel40MhzAbove", &Network::Channel40MhzAbove, tv::json::kOmitEmpty),
        Field("isConnected", &Network::isConnected), Field("utilization", &Network::utilization),
        Field("clients", &Network::clients), Field("wifiType", &Network::wifiType),
        Field("mcsInfo", &Network::mcsInfo), Field("varnoData", &Network::varnoData),
        Field("vendor", &Network::vendor), Field("frequencyInfo", &Network::frequencyInfo),
        Field("distance", &Network::distance));
  }
};

}  // namespace tv::wifiscan
