#include "app/runtime_threads.hpp"

namespace ovindra::app {

RuntimeThreads::RuntimeThreads(unsigned runtime_threads, unsigned blocking_threads)
    : keep_running_(runtime_.get_executor()), blocking_pool_(blocking_threads) {
  for (unsigned i = 0; i < runtime_threads; ++i) runtime_threads_.emplace_back([this] { runtime_.run(); });
}

void RuntimeThreads::stop() {
  keep_running_.reset();
  runtime_.stop();
  for (auto& thread : runtime_threads_) thread.join();
  runtime_threads_.clear();
  blocking_pool_.stop();
  blocking_pool_.join();
}

}  // namespace ovindra::app
