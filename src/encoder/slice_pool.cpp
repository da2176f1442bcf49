/*
 * Splits one job over a fixed set of threads: helper i runs slice i in each round, and the calling
 * thread runs slice 0. A run publishes the work pointer and a new generation under the mutex, then
 * waits for the pending count to reach zero. Runs must therefore follow one another, not overlap.
 */
#include "encoder/slice_pool.hpp"

#include <pthread.h>

#include <algorithm>

namespace ovindra::encoder {

SlicePool::SlicePool(int slices) : slices_(std::max(1, slices)) {
  for (int i = 1; i < slices_; ++i) helpers_.emplace_back([this, i] { helper(i); });
}

SlicePool::~SlicePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (auto& thread : helpers_) thread.join();
}

void SlicePool::run(const std::function<void(int)>& work) {
  {
    std::lock_guard lock(mutex_);
    work_ = &work;
    pending_ = slices_ - 1;
    ++generation_;
  }
  start_.notify_all();
  work(0);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return pending_ == 0; });
  work_ = nullptr;
}

void SlicePool::helper(int index) {
  pthread_setname_np(pthread_self(), "ovindra-convert");
  std::uint64_t seen = 0;
  for (;;) {
    const std::function<void(int)>* work = nullptr;
    {
      std::unique_lock lock(mutex_);
      // The generation test rejects spurious wake-ups and keeps a helper from repeating a round it
      // has done.
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      work = work_;
    }
    (*work)(index);
    std::lock_guard lock(mutex_);
    if (--pending_ == 0) done_.notify_one();
  }
}

}  // namespace ovindra::encoder
