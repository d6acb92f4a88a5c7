#include "askpass/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "base/json_null.hpp"
#include "base/panic.hpp"
#include "logging.hpp"
#include "base/io.hpp"
#include "base/threads.hpp"

namespace vorn::askpass {

using git::net::RememberEntry;
using git::net::RememberKind;
using git::net::RememberOffer;
using prompt::PromptKind;

struct AskpassServer::RegisteredRun {
  std::string nonce;
  std::vector<RememberEntry> remember_entries;
  std::vector<std::uint32_t> notice_ids;
  std::optional<StoredCredential> stored;
  PromptTarget target;
  CancelFlag cancel;
  // How often each (asking process, prompt text) was asked in this run.
  std::map<std::pair<std::optional<std::uint32_t>, std::string>, std::uint32_t> attempts;
};

// Carries exactly one reply from the answering command to the waiting connection.
struct AskpassServer::ReplyChannel {
  std::mutex lock;
  std::condition_variable arrived;
  std::optional<Reply> reply;

  void send(Reply r) {
    {
      std::lock_guard guard(lock);
      reply = std::move(r);
    }
    arrived.notify_all();
  }
  std::optional<Reply> wait_for(std::chrono::milliseconds slice) {
    std::unique_lock guard(lock);
    if (!arrived.wait_for(guard, slice, [&] { return reply.has_value(); })) return std::nullopt;
    return std::move(reply);
  }
  Reply wait() {
    std::unique_lock guard(lock);
    arrived.wait(guard, [&] { return reply.has_value(); });
    return std::move(*reply);
  }
};

struct AskpassServer::PendingPrompt {
  std::uint32_t id = 0;
  std::string nonce;
  std::shared_ptr<ReplyChannel> reply;
  std::optional<prompt::PromptUrl> url;
  std::optional<std::uint32_t> ppid;
  CancelFlag cancel;
  RememberOffer remember;
  PromptKind kind = PromptKind::secret;
};

namespace {

void set_receive_timeout(int fd, std::uint64_t ms) {
  timeval tv{};
  tv.tv_sec = time_t(ms / 1000);
  tv.tv_usec = suseconds_t((ms % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// One request line before the deadline: at most 8192 bytes with its line feed.
std::optional<std::string> read_request_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char piece[read_piece];
  while (line.size() < max_request_line) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    set_receive_timeout(fd, std::min<std::uint64_t>(std::uint64_t(ms), 4'294'967'295ULL));
    std::size_t want = std::min(read_piece, max_request_line - line.size());
    ssize_t n = ::recv(fd, piece, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // timed out or failed
    }
    if (n == 0) return std::nullopt;
    if (const void* lf = std::memchr(piece, '\n', std::size_t(n))) {
      line.append(piece, static_cast<const char*>(lf) - piece);
      if (!valid_utf8(line)) return std::nullopt;
      return line;
    }
    line.append(piece, std::size_t(n));
  }
  return std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const CredentialPrompt& p) {
  j = nlohmann::ordered_json::object();
  j["id"] = p.id;
  nlohmann::ordered_json target;
  to_json(target, p.target);
  j["target"] = std::move(target);
  j["kind"] = prompt::kind_name(p.kind);
  j["host"] = or_null(p.host);
  j["username"] = or_null(p.username);
  j["keyFile"] = or_null(p.keyFile);
  j["keyType"] = or_null(p.keyType);
  j["fingerprint"] = or_null(p.fingerprint);
  j["text"] = or_null(p.text);
  j["attempt"] = p.attempt;
  nlohmann::ordered_json remember;
  git::net::to_json(remember, p.remember);
  j["remember"] = std::move(remember);
}

void wait_payload(nlohmann::ordered_json& j, const PromptTarget& target, bool waiting) {
  j = nlohmann::ordered_json::object();
  nlohmann::ordered_json t;
  to_json(t, target);
  j["target"] = std::move(t);
  j["waiting"] = waiting;
}

std::optional<PromptAnswer> parse_prompt_answer(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  const auto& name = kind->get_ref<const std::string&>();
  PromptAnswer answer;
  if (name == "credentials") {
    auto username = text("username");
    auto secret = text("secret");
    auto remember = flag("remember");
    if (!username || !secret || !remember) return std::nullopt;
    answer.kind = PromptAnswer::Kind::credentials;
    answer.username = std::move(*username);
    answer.secret = secret::SecretString(std::move(*secret));
    answer.remember = *remember;
  } else if (name == "text") {
    auto secret = text("secret");
    auto remember = flag("remember");
    if (!secret || !remember) return std::nullopt;
    answer.kind = PromptAnswer::Kind::text;
    answer.secret = secret::SecretString(std::move(*secret));
    answer.remember = *remember;
  } else if (name == "yes") {
    answer.kind = PromptAnswer::Kind::yes;
  } else if (name == "cancel") {
    answer.kind = PromptAnswer::Kind::cancel;
  } else {
    return std::nullopt;
  }
  return answer;
}

void from_json(const nlohmann::json& value, PromptAnswer& answer) {
  auto parsed = parse_prompt_answer(value);
  if (!parsed) throw std::invalid_argument("not a prompt answer");
  answer = std::move(*parsed);
}

namespace server {
std::string make_nonce() {
  unsigned char bytes[nonce_bytes];
  if (RAND_bytes(bytes, int(sizeof bytes)) != 1) {
    std::size_t got = 0;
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
    nonce.push_back(hex[b >> 4]);
    nonce.push_back(hex[b & 0xF]);
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return nonce;
}

}  // namespace server

// --- Registration ------------------------------------------------------------

Registration::Registration(std::shared_ptr<AskpassServer> server, std::string nonce, PromptTarget target)
    : server_(std::move(server)), nonce_(std::move(nonce)), target_(std::move(target)) {}

Registration::Registration(Registration&& other) noexcept
    : server_(std::move(other.server_)), nonce_(std::move(other.nonce_)), target_(std::move(other.target_)),
      waiting_(other.waiting_.exchange(false)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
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
      {port_variable, std::to_string(server_->port())},
      {nonce_variable, nonce_},
  };
}

bool Registration::is_pending() const { return server_ && server_->is_pending(nonce_); }

void Registration::announce_wait(bool waiting) {
  if (server_ && waiting_.exchange(waiting) != waiting) server_->events().emit_wait(target_, waiting);
}

void Registration::remember(bool succeeded) {
  if (server_) server_->remember(nonce_, succeeded);
}

void Registration::unregister() {
  if (!server_) return;
  auto server = std::move(server_);
  server_.reset();
  if (waiting_.exchange(false)) server->events().emit_wait(target_, false);
  server->unregister(nonce_);
}

// --- AskpassServer -----------------------------------------------------------

AskpassServer::AskpassServer(std::shared_ptr<PromptEvents> events, int listen_fd, std::uint16_t port,
                             std::string executable)
    : events_(std::move(events)), listen_fd_(listen_fd), port_(port), executable_(std::move(executable)) {}

AskpassServer::~AskpassServer() {
  if (listener_.joinable()) {
    if (listener_.get_id() == std::this_thread::get_id()) listener_.detach();
    else listener_.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void AskpassServer::shutdown() {
  stopping_.store(true);
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (listener_.joinable() && listener_.get_id() != std::this_thread::get_id()) listener_.join();
}

void AskpassServer::set_credential_store(std::shared_ptr<git::net::CredentialStore> store) {
  std::lock_guard guard(store_lock_);
  if (store_set_) return;
  store_ = std::move(store);
  store_set_ = true;
}

std::shared_ptr<git::net::CredentialStore> AskpassServer::credential_store() const {
  std::lock_guard guard(store_lock_);
  return store_;
}

AskpassServer::RegisteredRun* AskpassServer::find_run(std::string_view nonce) const {
  // Every registration is visited and equal lengths are compared over every
  // byte, so the time taken does not tell how much of a guessed nonce matched.
  RegisteredRun* found = nullptr;
  for (const auto& run : registrations_) {
    bool same = run->nonce.size() == nonce.size() &&
                CRYPTO_memcmp(run->nonce.data(), nonce.data(), nonce.size()) == 0;
    if (same && !found) found = run.get();
  }
  return found;
}

Registration AskpassServer::register_run(PromptTarget target, CancelFlag cancel) {
  auto run = std::make_unique<RegisteredRun>();
  run->nonce = server::make_nonce();
  run->target = target;
  run->cancel = std::move(cancel);
  std::string nonce = run->nonce;
  {
    std::lock_guard guard(registrations_lock_);
    registrations_.push_back(std::move(run));
  }
  return Registration(shared_from_this(), std::move(nonce), std::move(target));
}

bool AskpassServer::is_registered(std::string_view nonce) const {
  std::lock_guard guard(registrations_lock_);
  return find_run(nonce) != nullptr;
}

bool AskpassServer::is_pending(std::string_view nonce) const {
  std::lock_guard guard(pending_lock_);
  return std::any_of(pending_.begin(), pending_.end(), [&](const auto& p) { return p->nonce == nonce; });
}

void AskpassServer::unregister(const std::string& nonce) {
  std::vector<std::uint32_t> notices;
  {
    std::unique_ptr<RegisteredRun> removed;
    std::lock_guard guard(registrations_lock_);
    auto* run = find_run(nonce);
    if (!run) return;
    auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](const auto& r) { return r.get() == run; });
    removed = std::move(*it);
    registrations_.erase(it);
    notices = std::move(removed->notice_ids);
  }
  for (auto id : notices) events_->emit_prompt_closed(id);
}

void AskpassServer::forget_remembered(RegisteredRun& run, const RememberEntry& entry) {
  std::erase_if(run.remember_entries, [&](const RememberEntry& e) { return e.same_credential(entry); });
}

RememberOffer AskpassServer::remember_offer(const prompt::Prompt& p, const PromptTarget& target) {
  if (!p.url || p.url->scheme != "https" || (p.kind != PromptKind::username && p.kind != PromptKind::secret))
    return RememberOffer::unavailable();
  if (p.kind == PromptKind::secret && !p.url->username) return RememberOffer::unavailable();
  auto store = credential_store();
  if (!store) return RememberOffer::unavailable();
  return store->helper_status(target.repo_folder(), p.url->host, p.url->username);
}

void AskpassServer::listen_loop() {
  while (!stopping_.load()) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0 || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)) {
      if (fd >= 0) ::close(fd);
      if (stopping_.load()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (active_.fetch_add(1) >= max_connections) {
      active_.fetch_sub(1);
      ::close(fd);
      continue;
    }
    try {
      threads::spawn("askpass-connection", [self = shared_from_this(), fd] { self->handle_connection(fd); }).detach();
    } catch (const std::system_error&) {
      ::close(fd);
      active_.fetch_sub(1);
    }
  }
}

void AskpassServer::handle_connection(int fd) {
  struct Done {
    AskpassServer* server;
    int fd;
    ~Done() {
      ::close(fd);
      server->active_.fetch_sub(1);
    }
  } done{this, fd};

  auto line = read_request_line(fd, std::chrono::steady_clock::now() + request_timeout);
  if (!line) return;
  auto request = parse_request(*line);
  if (!request) return;
  set_receive_timeout(fd, 0);  // the wait for the user has no limit of its own
  prompt::Prompt p = prompt::classify(request->prompt, request->ssh_mode);

  std::optional<Reply> from_stored;
  PromptTarget target;
  CancelFlag cancel;
  std::uint32_t attempt = 1;
  bool known = false;
  {
    std::lock_guard guard(registrations_lock_);
    if (RegisteredRun* run = find_run(request->nonce)) {
      known = true;
      auto& count = run->attempts[{request->ppid, request->prompt}];
      attempt = count + 1;
      ++count;
      const auto& stored = run->stored;
      // The kept credential answers only its own follow-up: the same asking
      // process, scheme, host and user name.
      if (p.url && p.kind == PromptKind::secret && !request->ssh_mode && stored && stored->ppid == request->ppid &&
          stored->scheme == p.url->scheme && stored->host == p.url->host && p.url->username &&
          *p.url->username == stored->username) {
        StoredCredential taken = std::move(*run->stored);
        run->stored.reset();
        if (taken.remember_helper) {
          RememberEntry entry{taken.scheme, taken.host, taken.username, taken.secret, *taken.remember_helper};
          forget_remembered(*run, entry);
          run->remember_entries.push_back(std::move(entry));
        }
        from_stored = Reply::answer(taken.secret.view());
      }
      target = run->target;
      cancel = run->cancel;
    }
  }
  if (!known) {
    logging::warn(logging::modules::askpass_server, "askpass request refused");
    return;
  }

  Reply reply;
  if (cancel && cancel->load()) reply = Reply::cancel();
  else if (from_stored) reply = std::move(*from_stored);
  else reply = ask_user(request->nonce, p, request->ppid, attempt, target, cancel);

  std::string out = encode_reply(reply);
  (void)io::send_all(fd, out);
  secret::clear(out);
}

Reply AskpassServer::ask_user(const std::string& nonce, const prompt::Prompt& p, std::optional<std::uint32_t> ppid,
                              std::uint32_t attempt, const PromptTarget& target, const CancelFlag& cancel) {
  std::uint32_t id = next_prompt_id_.fetch_add(1);
  RememberOffer offer = remember_offer(p, target);
  logging::debug(logging::modules::askpass_server, "prompt opened", {logging::LogField::text_of(prompt::kind_name(p.kind))});

  CredentialPrompt event;
  event.id = id;
  event.target = target;
  event.kind = p.kind;
  event.host = p.url ? std::optional<std::string>(p.url->host) : p.host;
  event.username = p.url ? p.url->username : std::nullopt;
  event.keyFile = p.keyFile;
  event.keyType = p.keyType;
  event.fingerprint = p.fingerprint;
  event.text = p.text;
  event.attempt = attempt;
  event.remember = offer;

  if (p.kind == PromptKind::notice) {
    // A notice needs no answer: it stays shown until its run ends.
    events_->emit_prompt(event);
    bool kept = false;
    {
      std::lock_guard guard(registrations_lock_);
      if (RegisteredRun* run = find_run(nonce)) {
        run->notice_ids.push_back(id);
        kept = true;
      }
    }
    if (!kept) events_->emit_prompt_closed(id);
    return Reply::answer("");
  }

  auto channel = std::make_shared<ReplyChannel>();
  {
    auto pending = std::make_unique<PendingPrompt>();
    pending->id = id;
    pending->nonce = nonce;
    pending->reply = channel;
    pending->url = p.url;
    pending->ppid = ppid;
    pending->cancel = cancel;
    pending->remember = offer;
    pending->kind = p.kind;
    std::lock_guard guard(pending_lock_);
    pending_.push_back(std::move(pending));
  }
  events_->emit_prompt(event);

  Reply result;
  for (;;) {
    if (auto reply = channel->wait_for(wait_slice)) {
      result = std::move(*reply);
      break;
    }
    if (!(cancel && cancel->load()) && is_registered(nonce)) continue;
    bool withdrawn = false;
    {
      std::lock_guard guard(pending_lock_);
      auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& e) { return e->id == id; });
      if (it != pending_.end()) {
        pending_.erase(it);
        withdrawn = true;
      }
    }
    if (withdrawn) {
      logging::debug(logging::modules::askpass_server, "prompt cancelled");
      result = Reply::cancel();
    } else {
      // The entry left the list: an answer is on its way.
      result = channel->wait();
    }
    break;
  }
  events_->emit_prompt_closed(id);
  return result;
}

Status AskpassServer::answer(std::uint32_t id, const PromptAnswer& answer) {
  using Kind = PromptAnswer::Kind;
  std::unique_ptr<PendingPrompt> taken;
  Reply reply;
  std::optional<RememberEntry> entry;
  std::optional<StoredCredential> stored;
  {
    std::lock_guard guard(pending_lock_);
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& e) { return e->id == id; });
    if (it == pending_.end()) return std::unexpected(CommandError::refused(ErrorCode::promptGone));
    PendingPrompt& pending = **it;
    if ((pending.cancel && pending.cancel->load()) || !is_registered(pending.nonce))
      return std::unexpected(CommandError::refused(ErrorCode::promptGone));
    auto wrong = [] { return std::unexpected(CommandError::refused(ErrorCode::wrongPromptAnswer)); };
    bool offered = pending.remember.kind == RememberKind::offer;
    switch (answer.kind) {
      case Kind::credentials:
        if (pending.kind != PromptKind::username) return wrong();
        reply = Reply::answer(answer.username);
        if (pending.url) {
          stored = StoredCredential{pending.url->scheme, pending.url->host, answer.username, answer.secret,
                                    pending.ppid, std::nullopt};
          if (offered && answer.remember) stored->remember_helper = pending.remember.helper;
        }
        break;
      case Kind::text:
        if (pending.kind == PromptKind::secret) {
          reply = Reply::answer(answer.secret.view());
          if (pending.url && pending.url->username && offered && answer.remember)
            entry = RememberEntry{pending.url->scheme, pending.url->host, *pending.url->username, answer.secret,
                                  pending.remember.helper};
        } else if (pending.kind == PromptKind::passphrase) {
          reply = Reply::answer(answer.secret.view());
        } else {
          return wrong();
        }
        break;
      case Kind::yes:
        if (pending.kind != PromptKind::hostKey) return wrong();
        reply = Reply::answer("yes");
        break;
      case Kind::cancel:
        reply = Reply::cancel();
        // Cancelling a prompt stops the whole network operation.
        if (pending.cancel) pending.cancel->store(true);
        break;
    }
    taken = std::move(*it);
    pending_.erase(it);
  }
  logging::debug(logging::modules::askpass_server, answer.kind == Kind::cancel ? "prompt cancelled" : "prompt answered");
  if (entry || stored) {
    std::lock_guard guard(registrations_lock_);
    if (RegisteredRun* run = find_run(taken->nonce)) {
      if (entry) {
        forget_remembered(*run, *entry);
        run->remember_entries.push_back(std::move(*entry));
      }
      if (stored) run->stored = std::move(stored);
    }
  }
  taken->reply->send(std::move(reply));
  return {};
}

void AskpassServer::remember(const std::string& nonce, bool succeeded) {
  std::vector<RememberEntry> entries;
  {
    std::lock_guard guard(registrations_lock_);
    RegisteredRun* run = find_run(nonce);
    if (!run) return;
    run->stored.reset();
    entries = std::move(run->remember_entries);
    run->remember_entries.clear();
  }
  if (!succeeded) return;
  auto store = credential_store();
  if (!store) return;
  for (const auto& entry : entries) {
    if (auto status = store->remember(entry); !status) {
      logging::warn(logging::modules::askpass_server, "remember failed", {logging::LogField::kind(status.error())});
    }
  }
}

namespace server {

Status answer_credential_prompt(AskpassServer* server, std::uint32_t id, const PromptAnswer& answer) {
  if (!server) return std::unexpected(CommandError::refused(ErrorCode::promptGone));
  return server->answer(id, answer);
}

Result<std::shared_ptr<AskpassServer>> start(std::shared_ptr<PromptEvents> events,
                                             std::optional<std::filesystem::path> executable) {
  auto io_failure = [](int err) { return std::unexpected(CommandError::io(std::strerror(err))); };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return io_failure(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, listen_backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    return io_failure(err);
  }
  std::string exe;
  if (executable) {
    exe = executable->string();
  } else {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
      ::close(fd);
      return std::unexpected(CommandError::io(ec.message()));
    }
    exe = self.string();
  }
  std::shared_ptr<AskpassServer> server(new AskpassServer(std::move(events), fd, ntohs(addr.sin_port), std::move(exe)));
  try {
    server->listener_ = threads::spawn("askpass-listener", [server] { server->listen_loop(); });
  } catch (const std::system_error& e) {
    return std::unexpected(CommandError::io(e.code().message()));
  }
  return server;
}

}  // namespace server
}  // namespace vorn::askpass
