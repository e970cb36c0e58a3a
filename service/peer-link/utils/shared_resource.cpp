/*
 * Counts users under a mutex and runs the close function from whichever comes last, the Close call
 * or the last user's departure.
 */
#include "peer-link/utils/shared_resource.h"

#include "peer-link/logger/log.h"

namespace tv::peerlink::utils {

void SharedResource::TryUseWithClose(const std::function<void()>& user, bool close) {
  if (!AddUser()) return;
  user();
  RemoveUser();
  if (close) Close();
}

bool SharedResource::AddUser() {
  std::lock_guard l(m_);
  if (closing_) return false;
  ++users_;
  return true;
}

void SharedResource::RemoveUser() {
  std::function<void()> taken;
  {
    std::lock_guard l(m_);
    if (users_ == 0) logger::Panic("Zero users of SharedResource");
    // The decrement yields the old count, so 1 means the last user. The exchange empties
    // close_func_, so a later Close finds nothing to run.
    if (users_-- == 1 && closing_) taken = std::exchange(close_func_, nullptr);
  }
  // Outside the lock: the close function may block or take other locks.
  if (taken) taken();
}

void SharedResource::Close() {
  std::function<void()> taken;
  {
    std::lock_guard l(m_);
    closing_ = true;
    if (users_ == 0) taken = std::exchange(close_func_, nullptr);
  }
  if (taken) taken();
}

}  // namespace tv::peerlink::utils
