#pragma once
// The shell's registry of managed values: one value per type, registered once at start-up and
// looked up by type from any thread afterwards.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace ovindra::base {

class StateRegistry {
 public:
  // False, and nothing stored, when a value of this type is registered already.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock held(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // Ends every managed value; a shell does this at exit while its runtime still exists,
  // because the values hold timers and sockets of that runtime.
  void clear() {
    std::unique_lock held(mutex_);
    values_.clear();
  }

  // Null when no value of this type is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_lock held(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace ovindra::base
