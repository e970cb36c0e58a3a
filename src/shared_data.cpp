/*
 * Keeps a store text and a table of titles behind separate mutexes. Getters return copies made
 * under the lock, so callers never hold a reference that a concurrent setter could change.
 */
#include "shared_data.h"

namespace tivoran::shell {

SharedData::SharedData() {
  titles_.emplace("speed", "Speed");
  titles_.emplace("signal", "Signal");
  titles_.emplace("scan", "Scan");
  titles_.emplace("discovery", "Discovery");
  titles_.emplace("wayspan", "Wayspan");
  titles_.emplace("settings", "Settings");
}

std::string SharedData::store() const {
  std::lock_guard lock(storeMutex_);
  return store_;
}

void SharedData::setStore(std::string text) {
  std::lock_guard lock(storeMutex_);
  store_ = std::move(text);
}

std::string SharedData::title(const std::string& itemId) const {
  std::lock_guard lock(titlesMutex_);
  // Uses find because operator[] would add an entry for an unknown id.
  auto it = titles_.find(itemId);
  return it == titles_.end() ? std::string() : it->second;
}

void SharedData::setTitle(const std::string& itemId, std::string title) {
  std::lock_guard lock(titlesMutex_);
  titles_[itemId] = std::move(title);
}

}  // namespace tivoran::shell
