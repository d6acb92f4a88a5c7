/*
 * Ties a network run's lifetime to its entry in the server's registry. A run is added under a
 * random nonce, the nonce reaches git through environment variables, and later lookups find the
 * run by it. The handle holds a shared reference to the server, and an empty reference marks a
 * handle that was moved from or already ended, on which the calls that need the server do nothing.
 */
#include "askpass/registration.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "askpass/protocol.hpp"
#include "askpass/server.hpp"
#include "base/panic.hpp"

namespace vorn::askpass {

// A new key starts at zero in the map, so its first asking yields 1. The same text from another
// process has its own count.
std::uint32_t RegisteredRun::count_attempt(std::optional<std::uint32_t> ppid, const std::string& prompt) {
  return ++attempts[{ppid, prompt}];
}

std::string RunRegistry::add(PromptTarget target, CancelFlag cancel) {
  auto run = std::make_unique<RegisteredRun>();
  run->nonce = server::make_nonce();
  run->target = std::move(target);
  run->cancel = std::move(cancel);
  // Copied while the run is still owned here; once it is in the list and the lock is released,
  // another thread may remove it.
  std::string nonce = run->nonce;
  std::lock_guard guard(lock_);
  runs_.push_back(std::move(run));
  return nonce;
}

bool RunRegistry::contains(std::string_view nonce) const {
  std::lock_guard guard(lock_);
  return find(nonce) != nullptr;
}

std::vector<std::uint32_t> RunRegistry::remove(std::string_view nonce) {
  // Declared before the guard: the run and its secrets go after the lock is released.
  std::unique_ptr<RegisteredRun> removed;
  std::lock_guard guard(lock_);
  RegisteredRun* run = find(nonce);
  if (!run) return {};
  auto it = std::find_if(runs_.begin(), runs_.end(), [&](const auto& r) { return r.get() == run; });
  removed = std::move(*it);
  runs_.erase(it);
  return std::move(removed->notice_ids);
}

RegisteredRun* RunRegistry::find(std::string_view nonce) const {
  // Every registration is visited and equal lengths are compared over every
  // byte, so the time taken does not tell how much of a guessed nonce matched.
  RegisteredRun* found = nullptr;
  for (const auto& run : runs_) {
    // The length check comes first because the comparison reads nonce.size() bytes from both
    // buffers.
    bool same = run->nonce.size() == nonce.size() &&
                CRYPTO_memcmp(run->nonce.data(), nonce.data(), nonce.size()) == 0;
    if (same && !found) found = run.get();
  }
  return found;
}

Registration::Registration(std::shared_ptr<AskpassServer> server, std::string nonce, PromptTarget target)
    : server_(std::move(server)), nonce_(std::move(nonce)), target_(std::move(target)) {}

// Takes over the wait state with the server, so a notice already announced is withdrawn once, by
// the new owner.
Registration::Registration(Registration&& other) noexcept
    : server_(std::move(other.server_)), nonce_(std::move(other.nonce_)), target_(std::move(other.target_)),
      waiting_(other.waiting_.exchange(false)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // The run held so far must end before its server and nonce are overwritten, or it would stay
    // registered with no handle to remove it.
    unregister();
    server_ = std::move(other.server_);
    nonce_ = std::move(other.nonce_);
    target_ = std::move(other.target_);
    waiting_.store(other.waiting_.exchange(false));
  }
  return *this;
}

Registration::~Registration() { unregister(); }

std::vector<std::pair<std::string, std::string>> Registration::environment() const {
  if (!server_) return {};
  return {
      {"GIT_ASKPASS", server_->executable_path()},
      {"SSH_ASKPASS", server_->executable_path()},
      {"SSH_ASKPASS_REQUIRE", "force"},
      {port_variable, server_->socket_path()},
      {nonce_variable, nonce_},
  };
}

bool Registration::is_pending() const { return server_ && server_->is_pending(nonce_); }

void Registration::announce_wait(bool waiting) {
  // Swapping and comparing in one atomic step lets just one of two simultaneous callers emit the
  // change.
  if (server_ && waiting_.exchange(waiting) != waiting) server_->events().emit_wait(target_, waiting);
}

void Registration::remember(bool succeeded) {
  if (server_) server_->remember(nonce_, succeeded);
}

void Registration::unregister() {
  if (!server_) return;
  // Emptying the member first turns a second call, such as the destructor's, into a no-op, while
  // the local reference keeps the server alive through the calls below.
  auto server = std::move(server_);
  server_.reset();
  if (waiting_.exchange(false)) server->events().emit_wait(target_, false);
  server->unregister(nonce_);
}

namespace server {

std::string make_nonce() {
  unsigned char bytes[nonce_bytes];
  if (RAND_bytes(bytes, int(sizeof bytes)) != 1) {
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it has.
    while (got < sizeof bytes) {
      ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) panic::raise("system random source unavailable");
      got += std::size_t(n);
    }
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string nonce;
  nonce.reserve(2 * nonce_bytes);
  for (unsigned char b : bytes) {
    // High digit first: the byte 0xA7 becomes "a7".
    nonce.push_back(hex[b >> 4]);
    nonce.push_back(hex[b & 0xF]);
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return nonce;
}

}  // namespace server
}  // namespace vorn::askpass
