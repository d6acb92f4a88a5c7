#pragma once
// What the `--headless` server's connections share: the loop, the hub and the
// windows, the pages and their secrets, the answers' headers and the limits.
// The server owns it; connections refer to it and live in its loop's handlers,
// so destroying it ends them. Sinks hold it weakly: a late delivery after the
// server has gone is dropped.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "carriers/headless.hpp"

namespace vorn::bridge {

class Port;

// A page's secret: this many random bytes, written as twice as many hex digits.
inline constexpr std::size_t secret_bytes = 32;

struct PageSecret {
  std::string label;
  std::string path;
  std::string secret;  // lowercase hex
};

// A connection that has not shown a page's secret; the server drops the oldest of
// these when too many are open.
class Stranger {
 public:
  virtual ~Stranger() = default;
  // Still without a secret and open.
  virtual bool waiting() const = 0;
  // Closes the connection with nothing sent.
  virtual void drop() = 0;
};

struct HeadlessCore {
  boost::asio::io_context context{1};
  Hub* hub = nullptr;
  const Windows* windows = nullptr;
  std::unique_ptr<facilities::HeadlessShell> shell;  // the shell's own facilities
  HeadlessLimits limits;
  std::uint16_t port = 0;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string csp;
  std::vector<PageSecret> pages;
  std::weak_ptr<HeadlessCore> weak;

  HeadlessCore();
  ~HeadlessCore();

  // The label whose secret this is, comparing every secret in constant time.
  std::optional<std::string> match(std::string_view presented) const;

  // A page's port, to detach when the server stops.
  void track(std::shared_ptr<Port> port);
  // The ports tracked and still alive; none are tracked after.
  std::vector<std::shared_ptr<Port>> take_ports();

  // A new connection without a secret, on the loop thread: past `limits.strangers`
  // such connections the oldest is dropped.
  void admit(const std::shared_ptr<Stranger>& stranger);

 private:
  std::mutex ports_mutex_;
  std::vector<std::weak_ptr<Port>> ports_;
  std::deque<std::weak_ptr<Stranger>> strangers_;  // oldest first
};

}  // namespace vorn::bridge
