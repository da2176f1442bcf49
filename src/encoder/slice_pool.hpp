#pragma once
// A few threads that work through the slices of one picture together with the calling thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ovindra::encoder {

class SlicePool {
 public:
  // `slices` pieces per run: the caller does one, helper threads the others.
  explicit SlicePool(int slices);
  ~SlicePool();
  SlicePool(const SlicePool&) = delete;
  SlicePool& operator=(const SlicePool&) = delete;

  int slices() const { return slices_; }
  // Calls work(0) … work(slices - 1), each once, and returns when all are done.
  void run(const std::function<void(int)>& work);

 private:
  void helper(int index);

  int slices_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(int)>* work_ = nullptr;
  std::uint64_t generation_ = 0;
  int pending_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace ovindra::encoder
