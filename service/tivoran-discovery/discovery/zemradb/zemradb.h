// The maker's device-fingerprint database: a JSON document of every device model with its
// product names, product line, icon and the short names and identifiers devices report, fetched
// over verified HTTPS from the static-content host and turned into a lookup table from those
// names to ready-made device records (model abbreviation, product name, family, icon URLs). The
// table is refreshed when it is older than 72 hours; a refresh that fails keeps the table it had.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/clock.h"
#include "kit/json.h"
#include "tivoran-discovery/utils/device.h"

namespace tv::discovery::zemradb {

struct zemradbIcon {
  std::string id;
  std::vector<std::vector<int64_t>> resolutions;  // [width, height] pairs
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("id", &zemradbIcon::id),
                           json::Field("resolutions", &zemradbIcon::resolutions));
  }
};

struct zemradbLine {
  std::string id;  // the family
  std::string name;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("id", &zemradbLine::id),
                           json::Field("name", &zemradbLine::name));
  }
};

struct zemradbProduct {
  std::string abbrev;
  std::string name;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("abbrev", &zemradbProduct::abbrev),
                           json::Field("name", &zemradbProduct::name));
  }
};

struct zemradbTriplet {
  std::string k1, k2, k3;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("k1", &zemradbTriplet::k1),
                           json::Field("k2", &zemradbTriplet::k2),
                           json::Field("k3", &zemradbTriplet::k3));
  }
};

// One device model. The document's other members (btle, guids, id, sysids) are not read.
struct zemradbDevice {
  zemradbIcon icon;
  zemradbLine line;
  zemradbProduct product;
  std::vector<std::string> shortnames;
  std::string sysid;
  std::vector<zemradbTriplet> triplets;
  static constexpr auto JsonFields() {
    using T = zemradbDevice;
    return std::make_tuple(json::Field("icon", &T::icon), json::Field("line", &T::line),
                           json::Field("product", &T::product),
                           json::Field("shortnames", &T::shortnames),
                           json::Field("sysid", &T::sysid), json::Field("triplets", &T::triplets));
  }
};

struct zemradbResponse {
  std::vector<zemradbDevice> devices;
  std::string version;  // not used
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("devices", &zemradbResponse::devices),
                           json::Field("version", &zemradbResponse::version));
  }
};

// Name -> record; records are shared by their names and never change.
using LookupTable = std::unordered_map<std::string, std::shared_ptr<const utils::DiscoveredDevice>>;

// The document is a few megabytes; a larger body is not the database.
inline constexpr size_t kMaxDocument = 16u << 20;
inline constexpr auto kFetchTimeout = std::chrono::seconds(2);
inline constexpr auto kMaxAge = std::chrono::hours(72);

// The table of a document, its icon URLs on `static_host`; null for a document without devices.
// Each name of `shortnames` and each non-empty k1, k2, k3 of `triplets` keys the device's
// record; a later device that names a key replaces an earlier one.
std::shared_ptr<const LookupTable> createLookupTable(const zemradbResponse& document,
                                                     std::string_view static_host);

// GET `url` over verified HTTPS within `timeout`: the document, or nothing (debug line).
std::optional<zemradbResponse> fetchZemradbFrom(const std::string& url,
                                                Duration timeout = kFetchTimeout);
// The document of the static-content host (config::StaticHost).
std::optional<zemradbResponse> fetchZemradb();

class Database {
 public:
  using Fetch = std::function<std::optional<zemradbResponse>()>;
  // `static_host` names the host of the icon URLs (read at each build).
  explicit Database(Fetch fetch = fetchZemradb, Clock& clock = SystemClock(),
                    std::function<std::string()> static_host = nullptr);

  // The record of `name`, refreshing the table first when there is none or it is older than
  // kMaxAge. Lookups that find the table stale while a refresh runs wait for that refresh.
  std::optional<utils::DiscoveredDevice> FindDevice(std::string_view name);

  // Downloads the document and replaces the table; a failed download or a document without
  // devices keeps the current table (and its age). While a refresh runs, another call waits
  // for it instead of starting its own.
  void RefreshCache();

 private:
  Fetch fetch_;
  Clock& clock_;
  std::function<std::string()> static_host_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool refreshing_ = false;
  std::shared_ptr<const LookupTable> table_;
  TimePoint built_{};
};

// The process's database (over fetchZemradb and the system clock).
Database& Default();
inline std::optional<utils::DiscoveredDevice> FindDevice(std::string_view name) {
  return Default().FindDevice(name);
}
inline void RefreshCache() {
  Default().RefreshCache();
}

}  // namespace tv::discovery::zemradb
