#pragma once

#include "peers/KelvoTestHost.h"
#include "peers/KelvoTestHostMemoryLink.h"
#include "peers/KelvoTestHostProcess.h"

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

// A key pair made by ssh-keygen at test time, and the login credentials it gives: the
// signature comes from `ssh-keygen -Y sign`, so neither side of the test signs for the other.
struct TestKey {
  std::filesystem::path privateKey;
  std::string authorizedKey;

  static TestKey generate(const std::filesystem::path& folder, const std::string& type) {
    const auto path = folder / ("id_" + type);
    std::vector<std::string> argv{"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "kelvo-test", "-f", path.string()};
    if (type == "rsa") argv.insert(argv.end(), {"-b", "3072"});
    if (runProgram(argv).status != 0) throw std::runtime_error("ssh-keygen could not make a key");
    std::ifstream in(path.string() + ".pub");
    std::string line;
    std::getline(in, line);
    return TestKey{path, line};
  }

  KelvoLoginCredentials credentials() const {
    const auto key = privateKey;
    return KelvoLoginCredentials{authorizedKey, [key](const std::string& payload) {
                                   const auto result =
                                       runProgram({"ssh-keygen", "-Y", "sign", "-q", "-f", key.string(), "-n",
                                                   "kelvo-shell-auth-v1"},
                                                  payload);
                                   if (result.status != 0) throw std::runtime_error("ssh-keygen could not sign");
                                   return result.output;
                                 }};
  }
};

// A test host reached over the in-memory link and a client loop of its own; each test
// operation runs as one coroutine on the loop, bounded in time.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              ("kelvo-client-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "files");
    host_ = std::make_unique<KelvoTestHost>(folder_ / "files");
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    work_.reset();
    io_.stop();
    thread_.join();
    host_.reset();
    std::filesystem::remove_all(folder_);
  }

  // A fresh host over the same folder, for tables of cases.
  void resetHost() {
    host_.reset();
    host_ = std::make_unique<KelvoTestHost>(folder_ / "files");
  }

  static const TestKey& ed25519Key() {
    static const TestKey key = TestKey::generate(keyFolder(), "ed25519");
    return key;
  }

  static const TestKey& rsaKey() {
    static const TestKey key = TestKey::generate(keyFolder(), "rsa");
    return key;
  }

  std::shared_ptr<KelvoClientTransport> memoryTransport() {
    auto connection = host_->connection();
    KelvoTestHost* host = host_.get();
    return std::make_shared<KelvoTestHostMemoryTransport>(
        [host, connection](std::shared_ptr<KelvoQUICStream> stream) { host->accept(connection, std::move(stream)); });
  }

  std::shared_ptr<KelvoClient> login(const TestKey& key = ed25519Key()) {
    host_->allowKey(key.authorizedKey);
    return run(KelvoClient::login(memoryTransport(), "kelvo", key.credentials()));
  }

  template <typename T>
  T run(asio::awaitable<T> work) {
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
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;

 private:
  static std::filesystem::path keyFolder() {
    static const std::filesystem::path folder = [] {
      auto path = std::filesystem::temp_directory_path() / ("kelvo-client-keys-" + std::to_string(::getpid()));
      std::filesystem::remove_all(path);
      std::filesystem::create_directories(path);
      return path;
    }();
    return folder;
  }
};

}  // namespace kelvo::test
