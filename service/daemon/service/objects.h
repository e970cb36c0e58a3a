// The long-lived objects that the start order creates, kept by type.
#pragma once

#include <map>
#include <memory>
#include <typeindex>

namespace tv::service {

// A step puts what it creates; later steps get it by its type. Used by the start order's task
// only, one step after another, so it needs no lock.
class Objects {
 public:
  template <class T>
  void Put(std::shared_ptr<T> object) {
    items_[std::type_index(typeid(T))] = std::move(object);
  }
  // Null when no step has made a T (its package is not part of this build).
  template <class T>
  std::shared_ptr<T> Get() const {
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> items_;
};

}  // namespace tv::service
