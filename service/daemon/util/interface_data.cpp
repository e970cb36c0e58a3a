/*
 * Keeps the last interface list and connected interface behind one shared mutex: setters lock it
 * exclusively, getters share it and return copies. Either setter marks the store initialised, even
 * with an empty list.
 */
#include "daemon/util/interface_data.h"

#include <mutex>

namespace tv::util {

void InterfaceData::SetInterfaces(std::vector<Interface> interfaces) {
  std::unique_lock l(mu_);
  interfaces_ = std::move(interfaces);
  isInitialized_ = true;
}

void InterfaceData::SetConnectedInterface(Interface connected) {
  std::unique_lock l(mu_);
  connectedInterface_ = std::move(connected);
  isInitialized_ = true;
}

std::vector<Interface> InterfaceData::GetInterfaces() const {
  std::shared_lock l(mu_);
  return interfaces_;
}

Interface InterfaceData::GetConnectedInterface() const {
  std::shared_lock l(mu_);
  return connectedInterface_;
}

bool InterfaceData::IsInitialized() const {
  std::shared_lock l(mu_);
  return isInitialized_;
}

// Reads the flag directly because calling IsInitialized would lock mu_ twice in one thread, which
// std::shared_mutex does not allow.
bool InterfaceData::HasData() const {
  std::shared_lock l(mu_);
  return isInitialized_ && !interfaces_.empty();
}

Interface InterfaceData::GetDefaultInterface() const {
  std::shared_lock l(mu_);
  for (const Interface& i : interfaces_)
    if (i.IsDefault) return i;
  return {};
}

}  // namespace tv::util
