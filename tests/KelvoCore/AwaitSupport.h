#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace kelvo::testing {

// Runs one coroutine to its end on a private io_context and returns its value or rethrows its
// error. Bounded in time so that a hang fails the test instead of the suite.
template <typename T>
T runAwaitable(asio::awaitable<T> work, std::chrono::seconds limit = std::chrono::seconds(20)) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("coroutine did not finish in time");
    io.run_for(std::chrono::milliseconds(20));
    if (io.stopped()) io.restart();
  }
  return future.get();
}

}  // namespace kelvo::testing
