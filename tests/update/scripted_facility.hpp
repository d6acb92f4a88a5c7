#pragma once
// A scripted updater facility: each check and download waits for the test's next
// step, so a test decides exactly when a check answers and when each chunk arrives.
// Downloads honour the cancel flag only while `honour_cancel` is true, which stands
// in for a task already past its last suspension point.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "update/state.hpp"

namespace vorn::test {

class ScriptedFacility : public update::Facility {
 public:
  using CheckResult = std::expected<std::optional<update::Answer>, update::Failure>;
  struct Chunk {
    std::uint64_t length;
    std::optional<std::uint64_t> total;
  };
  using DownloadEnd = std::expected<std::string, update::Failure>;
  using Step = std::variant<Chunk, DownloadEnd>;

  CheckResult check(const std::atomic<bool>& stop) override {
    std::unique_lock g(m_);
    ++checks_started_;
    cv_.notify_all();
    cv_.wait(g, [&] { return !checks_.empty() || stop.load() || closing_; });
    if (checks_.empty()) return std::unexpected(update::Failure::network);
    auto r = checks_.front();
    checks_.pop_front();
    return r;
  }

  DownloadEnd download(const update::Answer& answer, const update::ChunkFn& chunk,
                       const std::atomic<bool>& cancel) override {
    std::unique_lock g(m_);
    downloads_.push_back(answer);
    cv_.notify_all();
    for (;;) {
      // The flag is polled, as libcurl's progress callback does.
      while (!(!steps_.empty() || (honour_cancel_ && cancel.load()) || closing_))
        cv_.wait_for(g, std::chrono::milliseconds(5));
      if (steps_.empty()) return std::unexpected(update::Failure::stopped);
      Step step = steps_.front();
      steps_.pop_front();
      if (auto* c = std::get_if<Chunk>(&step)) {
        g.unlock();
        chunk(c->length, c->total);
        g.lock();
        ++steps_done_;
        cv_.notify_all();
        continue;
      }
      ++steps_done_;
      cv_.notify_all();
      return std::get<DownloadEnd>(step);
    }
  }

  std::expected<void, update::Failure> install(const update::Answer& answer, const std::string& package) override {
    std::lock_guard g(m_);
    installs_.push_back({answer, package});
    return install_result_;
  }

  void answer_check(CheckResult r) {
    std::lock_guard g(m_);
    checks_.push_back(std::move(r));
    cv_.notify_all();
  }
  void step(Step s) {
    std::lock_guard g(m_);
    steps_.push_back(std::move(s));
    cv_.notify_all();
  }
  // Waits until `n` steps have been taken (the task has run each one's effects).
  void wait_steps(int n) {
    std::unique_lock g(m_);
    ASSERT_TRUE(cv_.wait_for(g, std::chrono::seconds(60), [&] { return steps_done_ >= n; }));
  }
  void wait_checks(int n) {
    std::unique_lock g(m_);
    ASSERT_TRUE(cv_.wait_for(g, std::chrono::seconds(60), [&] { return checks_started_ >= n; }));
  }
  void wait_downloads(std::size_t n) {
    std::unique_lock g(m_);
    ASSERT_TRUE(cv_.wait_for(g, std::chrono::seconds(60), [&] { return downloads_.size() >= n; }))
        << n << " downloads, " << downloads_.size() << " started";
  }
  std::vector<update::Answer> downloads() {
    std::lock_guard g(m_);
    return downloads_;
  }
  int checks_started() {
    std::lock_guard g(m_);
    return checks_started_;
  }
  void honour_cancel(bool on) {
    std::lock_guard g(m_);
    honour_cancel_ = on;
  }
  void close() {
    std::lock_guard g(m_);
    closing_ = true;
    cv_.notify_all();
  }
  void set_install_result(std::expected<void, update::Failure> r) {
    std::lock_guard g(m_);
    install_result_ = r;
  }
  std::vector<std::pair<update::Answer, std::string>> installs() {
    std::lock_guard g(m_);
    return installs_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<CheckResult> checks_;
  std::deque<Step> steps_;
  std::vector<update::Answer> downloads_;
  std::vector<std::pair<update::Answer, std::string>> installs_;
  std::expected<void, update::Failure> install_result_;
  int checks_started_ = 0;
  int steps_done_ = 0;
  bool honour_cancel_ = true;
  bool closing_ = false;
};

// The events a record sent, as JSON texts, waited on in order.
class EventLog {
 public:
  bool send(const nlohmann::ordered_json& payload) {
    std::lock_guard g(m_);
    events_.push_back(payload.dump());
    cv_.notify_all();
    return true;
  }
  std::vector<std::string> all() {
    std::lock_guard g(m_);
    return events_;
  }
  // Waits for at least `n` events in all.
  std::vector<std::string> wait(std::size_t n) {
    std::unique_lock g(m_);
    EXPECT_TRUE(cv_.wait_for(g, std::chrono::seconds(60), [&] { return events_.size() >= n; })) << n;
    return events_;
  }
  std::size_t size() {
    std::lock_guard g(m_);
    return events_.size();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

}  // namespace vorn::test
