/*
 * Downloads a device-fingerprint document, indexes it by the names devices report and answers
 * lookups from that index. FindDevice checks the table's age, has RefreshCache fetch and build a
 * new one when needed, and then searches whatever table is current. A mutex guards the table
 * pointer, its build time and the refresh flag, but is not held during the download or the search.
 * A published table is never modified, only replaced as a whole.
 */
#include "tivoran-discovery/discovery/zemradb/zemradb.h"

#include <algorithm>

#include "io/https_client.h"
#include "kit/format.h"
#include "tivoran-discovery/config/config.h"
#include "tivoran-discovery/logger/logger.h"

namespace tv::discovery::zemradb {

using logger::Logger;

std::shared_ptr<const LookupTable> createLookupTable(const zemradbResponse& doc,
                                                     std::string_view static_host) {
  // The null result is what makes RefreshCache keep its current table.
  if (doc.devices.empty()) return nullptr;
  auto table = std::make_shared<LookupTable>();
  const std::string icons = "https://" + std::string(static_host) + "/fingerprint/zemra/icons/";
  for (const zemradbDevice& dev : doc.devices) {
    auto d = std::make_shared<utils::DiscoveredDevice>();
    d->discoveryType = {std::string(utils::kDiscoveryZemradb)};
    d->identification.model = dev.product.abbrev;
    d->identification.name = dev.product.name;
    d->identification.family = dev.line.id;
    d->identification.subsystemId = dev.sysid;
    d->icon.zemradbId = dev.icon.id;
    std::vector<std::pair<int64_t, int64_t>> sizes;
    // An entry with fewer than two numbers, such as [7], is dropped, since r[1] would be out of
    // range.
    for (const auto& r : dev.icon.resolutions)
      if (r.size() >= 2) sizes.emplace_back(r[0], r[1]);
    // Ordering by width puts the smallest icon first and the largest last, which the front and
    // back picks below rely on. Widths 51, 257, 128 become 51, 128, 257; equal widths keep the
    // document's order.
    std::stable_sort(sizes.begin(), sizes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto [w, h] : sizes)
      d->icon.sources.push_back({w, h, icons + Sprintf("%s_%dx%d.png", dev.icon.id, w, h)});
    if (!d->icon.sources.empty()) {
      d->icon.sourceSmall = d->icon.sources.front().url;
      d->icon.sourceLarge = d->icon.sources.back().url;
    }
    std::shared_ptr<const utils::DiscoveredDevice> record = std::move(d);
    for (const std::string& name : dev.shortnames) (*table)[name] = record;
    for (const zemradbTriplet& t : dev.triplets)
      for (const std::string* k : {&t.k1, &t.k2, &t.k3})
        if (!k->empty()) (*table)[*k] = record;
  }
  return table;
}

std::optional<zemradbResponse> fetchZemradbFrom(const std::string& url, Duration timeout) {
  https::Options o;  // verified: the database comes from outside
  o.timeout = timeout;
  o.connect_timeout = timeout;
  o.max_body = kMaxDocument;
  https::Client client(o);
  return config::GetJson<zemradbResponse>(client, Context::Background(), url, "ZEMRADB",
                                          logger::kDebug);
}

std::optional<zemradbResponse> fetchZemradb() {
  return fetchZemradbFrom("https://" + config::StaticHost() + "/fingerprint/zemra/public.json");
}

Database::Database(Fetch fetch, Clock& clock, std::function<std::string()> static_host)
    : fetch_(std::move(fetch)),
      clock_(clock),
      static_host_(static_host ? std::move(static_host) : config::StaticHost) {}

void Database::RefreshCache() {
  {
    std::unique_lock l(mu_);
    if (refreshing_) {
      // The wait releases mu_, so the refreshing thread can take it to publish. A waiter returns
      // whether that refresh succeeded or not.
      cv_.wait(l, [&] { return !refreshing_; });
      return;
    }
    // Set under the lock, this makes the current thread the only one to download; the lock is then
    // dropped so lookups are not blocked by the network.
    refreshing_ = true;
  }
  Logger().Trace("ZEMRADB: Refreshing cache");
  std::shared_ptr<const LookupTable> built;
  if (auto doc = fetch_()) built = createLookupTable(*doc, static_host_());
  std::lock_guard l(mu_);
  if (built) {
    // Only the pointer changes: a lookup still searching the old table holds its own reference to
    // it.
    table_ = std::move(built);
    built_ = clock_.Now();
  } else if (table_) {
    Logger().Debug("ZEMRADB: refresh failed, keeping the previous table");
  }
  // Cleared after a failed refresh too, or the waiters would never wake.
  refreshing_ = false;
  cv_.notify_all();
}

std::optional<utils::DiscoveredDevice> Database::FindDevice(std::string_view name) {
  bool stale;
  {
    std::lock_guard l(mu_);
    // The comparison is strict, so a table exactly 72 hours old still counts as fresh.
    stale = !table_ || clock_.Now() - built_ > kMaxAge;
  }
  // Called without mu_ held, because RefreshCache locks it itself and std::mutex is not recursive.
  if (stale) RefreshCache();
  Logger().Trace("ZEMRADB: Using cached table");
  std::shared_ptr<const LookupTable> table;
  {
    std::lock_guard l(mu_);
    table = table_;
  }
  if (!table) {
    Logger().Trace("ZEMRADB: Table not available");
    return std::nullopt;
  }
  auto it = table->find(std::string(name));
  if (it == table->end()) return std::nullopt;
  // The caller gets a copy, so changing it cannot touch the record that other names share.
  return *it->second;
}

Database& Default() {
  // Never deleted, so threads that still do lookups while the process exits do not meet a
  // destroyed object.
  static Database* db = new Database();
  return *db;
}

}  // namespace tv::discovery::zemradb
