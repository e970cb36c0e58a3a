// A resource shared by callers that come and go: it is closed (its close function runs, once)
// only when it has been asked to close and no caller is inside any more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tv::peerlink::utils {

class SharedResource {
 public:
  explicit SharedResource(std::function<void()> close_func) : close_func_(std::move(close_func)) {}
  SharedResource(const SharedResource&) = delete;
  SharedResource& operator=(const SharedResource&) = delete;

  // Runs `user` inside the resource unless it is closing (then nothing runs).
  void TryUse(const std::function<void()>& user) { TryUseWithClose(user, false); }
  // As TryUse; with `close` the resource is closed once `user` has returned.
  void TryUseWithClose(const std::function<void()>& user, bool close);
  // Refuses new users; the close function runs now when nobody is inside, else when the last
  // user leaves. A second Close does nothing.
  void Close();

  // Admission and departure of one user; TryUse pairs them.
  bool AddUser();
  void RemoveUser();

 private:
  std::mutex m_;
  int64_t users_ = 0;
  std::function<void()> close_func_;
  bool closing_ = false;
};

// A resource with no users, not closing, that will run `close_func` once.
inline std::shared_ptr<SharedResource> NewSharedResource(std::function<void()> close_func) {
  return std::make_shared<SharedResource>(std::move(close_func));
}

}  // namespace tv::peerlink::utils
