#pragma once
// A small HTTP server on 127.0.0.1 that serves bare repositories through
// "git http-backend" (CGI) behind Basic authentication: a real remote that asks
// git for credentials.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {

class GitHttpServer {
 public:
  // Serves the repositories under `root` to requests that carry user and password.
  GitHttpServer(std::filesystem::path root, std::string user, std::string password);
  ~GitHttpServer();
  GitHttpServer(const GitHttpServer&) = delete;
  GitHttpServer& operator=(const GitHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>/<repo>"
  std::string url(const std::string& repo) const;
  // Holds back the next answer until `release` returns (a remote that stays silent
  // until the test has seen what it waits for).
  void hold_next(std::function<void()> release) {
    std::lock_guard guard(hold_lock_);
    hold_ = std::move(release);
  }

  int authorized_requests() const { return authorized_.load(); }
  int refused_requests() const { return refused_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  std::filesystem::path root_;
  std::string expected_auth_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex hold_lock_;
  std::function<void()> hold_;
  std::atomic<int> authorized_{0}, refused_{0};
  std::thread acceptor_;
  std::mutex workers_lock_;
  std::vector<std::thread> workers_;
};

std::string base64(std::string_view bytes);

}  // namespace vorn::test
