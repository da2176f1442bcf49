#pragma once
// The async runtime and the blocking pool that an application handle hands out, with their
// threads. The owner calls `stop` before it clears what the tasks use; the destructor stops too.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <thread>
#include <vector>

namespace ovindra::app {

class RuntimeThreads {
 public:
  RuntimeThreads(unsigned runtime_threads, unsigned blocking_threads);
  RuntimeThreads(const RuntimeThreads&) = delete;
  RuntimeThreads& operator=(const RuntimeThreads&) = delete;
  ~RuntimeThreads() { stop(); }

  boost::asio::any_io_executor runtime() { return runtime_.get_executor(); }
  boost::asio::any_io_executor blocking_pool() { return blocking_pool_.get_executor(); }

  // Ends the runtime's tasks and the blocking pool's queued work and joins every thread. Once
  // is enough; later calls return at once.
  void stop();

 private:
  boost::asio::io_context runtime_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  std::vector<std::thread> runtime_threads_;
  boost::asio::thread_pool blocking_pool_;
};

}  // namespace ovindra::app
