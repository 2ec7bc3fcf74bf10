/*
 * Gives client tests a running host, an event loop on its own thread and a private folder. The
 * test body stays on its own thread and hands awaitables to run, which starts them on io_ and
 * blocks until the result is there; login builds on that once the host knows the key. The host
 * exists before the loop thread starts and is destroyed after that thread has been joined.
 */
#pragma once

#include "peers/KelvoTestHost.h"
#include "peers/KelvoTestHostMemoryLink.h"

#include <KelvoCore/KelvoClient.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace kelvo::test {

// A test host reached over the in-memory link and a client loop of its own; each test
// operation runs as one coroutine on the loop, bounded in time.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              ("kelvo-client-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    // A process identifier can come round again, so a folder left by an earlier run is emptied
    // first.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "files");
    host_ = std::make_unique<KelvoTestHost>(folder_ / "files");
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    // The loop thread is joined before the host goes, because handlers on the loop may still call
    // into the host.
    work_.reset();
    io_.stop();
    thread_.join();
    host_.reset();
    std::filesystem::remove_all(folder_);
  }

  // A fresh host over the same folder, for tables of cases.
  void resetHost() {
    // Transports made earlier hold a plain pointer to the old host, so a new login needs a new
    // transport.
    host_.reset();
    host_ = std::make_unique<KelvoTestHost>(folder_ / "files");
  }

  static const KelvoIdentity& ed25519Identity() {
    static const KelvoIdentity identity(KelvoKeyAlgorithm::ed25519);
    return identity;
  }

  static const KelvoIdentity& rsaIdentity() {
    static const KelvoIdentity identity(KelvoKeyAlgorithm::rsa);
    return identity;
  }

  std::shared_ptr<KelvoClientTransport> memoryTransport() {
    KelvoTestHost* host = host_.get();
    return std::make_shared<KelvoTestHostMemoryTransport>(
        [host](std::shared_ptr<KelvoQUICStream> stream) { host->accept(std::move(stream)); });
  }

  std::shared_ptr<KelvoClient> login(const KelvoIdentity& identity = ed25519Identity()) {
    host_->allowKey(identity.authorizedKey());
    return run(KelvoClient::login(memoryTransport(), "kelvo", identity));
  }

  template <typename T>
  T run(asio::awaitable<T> work) {
    // The future carries the coroutine's exception as well as its result, and get() rethrows it
    // here. Calling run from the loop thread would block the very thread that has to finish the
    // work.
    auto future = asio::co_spawn(io_, std::move(work), asio::use_future);
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      throw std::runtime_error("operation did not finish in time");
    }
    return future.get();
  }

  // The text of the error the operation ends with, or "no error".
  template <typename T>
  std::string errorOf(asio::awaitable<T> work) {
    try {
      run(std::move(work));
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no error";
  }

  std::filesystem::path folder_;
  std::unique_ptr<KelvoTestHost> host_;
  asio::io_context io_;
  // The guard keeps io_.run() from returning while no operation is pending; it is built from io_
  // and so has to be declared after it.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;

};

}  // namespace kelvo::test
