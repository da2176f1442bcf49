#pragma once
// Runs coroutines to their end on a context of the test's own, one after the other. Objects that
// keep I/O objects between calls (a client's idle connections) need the same context each time.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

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
      io_.restart();
      io_.run();
      done.get();
    } else {
      // co_spawn keeps a result only of a type with a default constructor.
      auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
        co_return co_await std::move(inner);
      };
      auto result = boost::asio::co_spawn(io_, wrapped(std::move(task)), boost::asio::use_future);
      io_.restart();
      io_.run();
      return std::move(*result.get());
    }
  }

  boost::asio::io_context& context() { return io_; }

 private:
  boost::asio::io_context io_;
};

}  // namespace ovindra::testing
