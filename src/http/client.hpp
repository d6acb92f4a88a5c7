#pragma once
// The program's one HTTP client: every GitHub request and every avatar download goes
// through it. Copies share one pool of connections, DNS answers and TLS sessions;
// each request runs synchronously on the thread that asks.
//
// Requests and redirects use https only. Plain http is allowed to 127.0.0.1 and
// [::1] alone, and only while test addresses are in force (allow_loopback_http), so
// a crafted redirect can never read a local file or reach another scheme.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace vorn::http {

// The whole request may take this long, redirects and the last body byte included.
inline constexpr std::chrono::milliseconds default_time_limit = std::chrono::seconds(15);
// A JSON body longer than this fails the request.
inline constexpr std::size_t json_body_limit = 10 * 1024 * 1024;
// An image read stops after this many bytes: one more than 64 KiB tells the caller
// the image was too long.
inline constexpr std::size_t image_body_limit = 64 * 1024 + 1;
// All headers of one response together.
inline constexpr std::size_t header_limit = 64 * 1024;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;
  // The first "link" and "x-github-sso" headers of the final response, when their whole
  // value is visible ASCII or tab.
  std::optional<std::string> link;
  std::optional<std::string> sso;
};

// What the transfer collected of the final response, before the rules of HttpReply.
struct RawResponse {
  std::uint16_t status = 0;
  // Header lines of the final response, as received (name and value split at ':').
  Headers headers;
  std::string body;
};

// The first value of the header (name matched without regard to case), or none when
// it is missing or holds a byte outside 32-126 other than tab.
std::optional<std::string> header_value(const Headers& headers, std::string_view name);

// Picks status, link and sso from a received response; the body is already capped.
HttpReply read_reply(RawResponse response);

class Agent {
 public:
  // The shared pool with the given limit for each whole request.
  explicit Agent(std::chrono::milliseconds time_limit = default_time_limit);

  // The same pool with another limit.
  Agent with_time_limit(std::chrono::milliseconds time_limit) const;
  std::chrono::milliseconds time_limit() const { return time_limit_; }

  // One GET with the headers in the order given. `image` reads at most
  // image_body_limit bytes and stops there without error; otherwise a body over
  // json_body_limit fails. Fails with networkFailed when the URL or a header is
  // refused before sending or the transfer fails, and with timedOut when the limit
  // expires. Never judges the status.
  Result<HttpReply> get(std::string_view url, const Headers& headers, bool image) const;
  // A streaming GET with no size limit of its own: each body chunk of a final
  // response in 200-299 goes to `sink` with the announced "Content-Length" (none when
  // absent or not a decimal number); a final status outside that range ends the
  // request before any chunk and is answered as it is. `stop` is looked at at least
  // once a second, so a stalled transfer ends soon after it is set.
  enum class StreamFailure : std::uint8_t { refused, transport, timedOut, stopped, sinkStopped };
  using ChunkSink = std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)>;
  std::expected<std::uint16_t, StreamFailure> stream(std::string_view url, const ChunkSink& sink,
                                                     const std::atomic<bool>& stop) const;
  // One POST of a JSON body, read as a JSON reply.
  Result<HttpReply> post_json(std::string_view url, const Headers& headers, std::string_view body) const;

  struct Pool;

 private:
  friend const Agent& agent();
  Agent(std::shared_ptr<Pool> pool, std::chrono::milliseconds time_limit)
      : pool_(std::move(pool)), time_limit_(time_limit) {}
  Result<HttpReply> send(std::string_view url, const Headers& headers, const std::string* post_body,
                         bool image) const;

  std::shared_ptr<Pool> pool_;
  std::chrono::milliseconds time_limit_;
};

// The process-wide client, made on first use and never torn down.
const Agent& agent();

// Whether http to 127.0.0.1 and [::1] is allowed: only while test service addresses
// replace the public ones.
void allow_loopback_http(bool allowed);
bool loopback_http_allowed();

// The checks made before sending: an https URL (or loopback http when allowed),
// header names that are HTTP tokens and values without control characters but tab.
bool url_allowed(std::string_view url);
bool header_allowed(std::string_view name, std::string_view value);
// Whether the text is an absolute URL with a scheme and a host, whatever the scheme.
bool url_parses(std::string_view url);
// An http or https URL whose host is 127.0.0.1 or [::1].
bool loopback_url(std::string_view url);

}  // namespace vorn::http
