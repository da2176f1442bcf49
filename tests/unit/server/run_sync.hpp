#pragma once
// Runs coroutines to their end on a context of the test's own, one after the other. Objects that
// keep I/O objects between calls (a client's idle connections) need the same context each time.
// Tasks that go on waiting in the background do not hold a call up.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

namespace ovindra::testing {

class SyncRunner {
 public:
  template <class T>
  T operator()(boost::asio::awaitable<T> task) {
    if constexpr (std::is_void_v<T>) {
      auto done = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
      run_until_ready(done);
      done.get();
    } else {
      // co_spawn keeps a result only of a type with a default constructor.
      auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
        co_return co_await std::move(inner);
      };
      auto result = boost::asio::co_spawn(io_, wrapped(std::move(task)), boost::asio::use_future);
      run_until_ready(result);
      return std::move(*result.get());
    }
  }

  boost::asio::io_context& context() { return io_; }

 private:
  template <class Future>
  void run_until_ready(Future& future) {
    io_.restart();
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      io_.run_one_for(std::chrono::milliseconds(10));
      if (io_.stopped()) io_.restart();
    }
  }

  boost::asio::io_context io_;
};

}  // namespace ovindra::testing
