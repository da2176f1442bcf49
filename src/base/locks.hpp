#pragma once
// Locks on shared state that remember a holder that ended by an exception.
// Such a lock is poisoned for the rest of the process: every later access fails
// with the internal error "state lock poisoned" instead of seeing half-made changes.

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/error.hpp"

namespace ovindra::base {

template <class T> class Mutex;
template <class T> class MutexGuard;
template <class T> class RwLock;
template <class T> class ReadGuard;
template <class T> class WriteGuard;

inline AppError poisoned_error() { return AppError::internal("state lock poisoned"); }

namespace detail {
// Marks `flag` when the guard that owns this is destroyed by stack unwinding.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(std::atomic<bool>& flag) : flag_(&flag), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(PoisonOnUnwind&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), exceptions_(other.exceptions_) {}
  PoisonOnUnwind& operator=(PoisonOnUnwind&&) = delete;
  ~PoisonOnUnwind() {
    if (flag_ && std::uncaught_exceptions() > exceptions_) flag_->store(true);
  }

 private:
  std::atomic<bool>* flag_;
  int exceptions_;
};
}  // namespace detail

template <class T>
class Mutex {
 public:
  template <class... Args>
  explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

 private:
  template <class U>
  friend class MutexGuard;
  template <class U>
  friend Result<MutexGuard<U>> lock(Mutex<U>&);

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

template <class T>
class MutexGuard {
 public:
  T& operator*() const { return owner_->value_; }
  T* operator->() const { return &owner_->value_; }

 private:
  template <class U>
  friend Result<MutexGuard<U>> lock(Mutex<U>&);
  MutexGuard(Mutex<T>& owner, std::unique_lock<std::mutex> held)
      : owner_(&owner), held_(std::move(held)), poison_(owner.poisoned_) {}

  Mutex<T>* owner_;
  std::unique_lock<std::mutex> held_;
  detail::PoisonOnUnwind poison_;  // destroyed before held_, so the flag is set while the lock is held
};

template <class T>
Result<MutexGuard<T>> lock(Mutex<T>& mutex) {
  std::unique_lock held(mutex.mutex_);
  if (mutex.poisoned_.load()) return unexpected(poisoned_error());
  return MutexGuard<T>(mutex, std::move(held));
}

template <class T>
class RwLock {
 public:
  template <class... Args>
  explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

 private:
  template <class U>
  friend class ReadGuard;
  template <class U>
  friend class WriteGuard;
  template <class U>
  friend Result<ReadGuard<U>> read(RwLock<U>&);
  template <class U>
  friend Result<WriteGuard<U>> write(RwLock<U>&);
  template <class U>
  friend ReadGuard<U> read_ignoring_poison(RwLock<U>&);

  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

// Readers cannot leave a half-made change behind, so only writers poison.
template <class T>
class ReadGuard {
 public:
  const T& operator*() const { return owner_->value_; }
  const T* operator->() const { return &owner_->value_; }

 private:
  template <class U>
  friend Result<ReadGuard<U>> read(RwLock<U>&);
  template <class U>
  friend ReadGuard<U> read_ignoring_poison(RwLock<U>&);
  ReadGuard(RwLock<T>& owner, std::shared_lock<std::shared_mutex> held) : owner_(&owner), held_(std::move(held)) {}

  RwLock<T>* owner_;
  std::shared_lock<std::shared_mutex> held_;
};

template <class T>
class WriteGuard {
 public:
  T& operator*() const { return owner_->value_; }
  T* operator->() const { return &owner_->value_; }

 private:
  template <class U>
  friend Result<WriteGuard<U>> write(RwLock<U>&);
  WriteGuard(RwLock<T>& owner, std::unique_lock<std::shared_mutex> held)
      : owner_(&owner), held_(std::move(held)), poison_(owner.poisoned_) {}

  RwLock<T>* owner_;
  std::unique_lock<std::shared_mutex> held_;
  detail::PoisonOnUnwind poison_;
};

template <class T>
Result<ReadGuard<T>> read(RwLock<T>& lock) {
  std::shared_lock held(lock.mutex_);
  if (lock.poisoned_.load()) return unexpected(poisoned_error());
  return ReadGuard<T>(lock, std::move(held));
}

// For the few readers that must see the value whatever happened to an earlier writer.
template <class T>
ReadGuard<T> read_ignoring_poison(RwLock<T>& lock) {
  return ReadGuard<T>(lock, std::shared_lock(lock.mutex_));
}

template <class T>
Result<WriteGuard<T>> write(RwLock<T>& lock) {
  std::unique_lock held(lock.mutex_);
  if (lock.poisoned_.load()) return unexpected(poisoned_error());
  return WriteGuard<T>(lock, std::move(held));
}

}  // namespace ovindra::base
