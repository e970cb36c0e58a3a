// A read-mostly hash map from a block prefix (up to 40 bits) to a value: open addressing with
// linear probing in one flat array, so that a lookup touches one or two cache lines instead of
// a bucket and a list node. The value-initialised V (nullptr, false) marks an empty slot and is
// what Get answers for a missing key, so it is never stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tv::discovery::oui {

template <class V>
class PrefixMap {
 public:
  // Sets the value of `key`, replacing an earlier one. `v` must not be V{}.
  void Put(uint64_t key, V v) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    Slot& s = Find(slots_, key);
    if (!s.value) ++size_;
    s = {key, v};
  }

  V Get(uint64_t key) const {
    if (slots_.empty()) return V{};
    size_t mask = slots_.size() - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.value || s.key == key) return s.value;
    }
  }

  size_t size() const { return size_; }

 private:
  struct Slot {
    uint64_t key = 0;
    V value{};  // V{}: empty
  };

  static size_t Hash(uint64_t key) { return size_t((key * 0x9E3779B97F4A7C15ull) >> 24); }

  // The slot holding `key`, or the empty slot where it belongs. The table is never full.
  static Slot& Find(std::vector<Slot>& slots, uint64_t key) {
    size_t mask = slots.size() - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
      Slot& s = slots[i];
      if (!s.value || s.key == key) return s;
    }
  }

  // Doubles the table (at most half full afterwards).
  void Grow() {
    std::vector<Slot> bigger(slots_.empty() ? 64 : slots_.size() * 2);
    for (const Slot& s : slots_)
      if (s.value) Find(bigger, s.key) = s;
    slots_.swap(bigger);
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace tv::discovery::oui
