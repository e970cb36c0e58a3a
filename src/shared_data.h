// The shell's only shared state: the pages' store text and the tray titles, each under
// its own lock. No code path holds both locks.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace tivoran::shell {

class SharedData {
 public:
  SharedData();

  std::string store() const;
  void setStore(std::string text);

  // Title of a tray item, empty when the id is unknown.
  std::string title(const std::string& itemId) const;
  void setTitle(const std::string& itemId, std::string title);

  using Titles = std::unordered_map<std::string, std::string>;
  // Runs `f` on the titles under their lock: one tray command reads and writes them whole.
  template <class F>
  auto withTitles(F&& f) {
    std::lock_guard lock(titlesMutex_);
    return f(titles_);
  }

 private:
  mutable std::mutex storeMutex_;
  std::string store_;
  mutable std::mutex titlesMutex_;
  Titles titles_;
};

}  // namespace tivoran::shell
