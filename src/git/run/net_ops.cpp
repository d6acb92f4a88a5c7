/*
 * Tracks running operations in a map guarded by a mutex, so that a second one under the same key
 * is refused and others can ask a running one to stop. begin() stores a flag and hands the same
 * flag to the caller in a move-only registration. Cancelling merely sets that flag; the entry
 * stays, and its key stays busy, until the registration ends. Ending erases the entry and wakes
 * wait_empty(), so quitting calls cancel_all() first and then waits.
 */
#include "git/run/net_ops.hpp"

#include <utility>

namespace vorn::git {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- OpKey ----

std::string_view operation_kind_name(OperationKind kind) {
  switch (kind) {
    case OperationKind::clone: return "clone";
    case OperationKind::signIn: return "signIn";
    case OperationKind::githubLookup: return "githubLookup";
    case OperationKind::remote: return "remote";
    case OperationKind::ai: return "ai";
    case OperationKind::commit: return "commit";
    case OperationKind::rebase: return "rebase";
  }
  return {};
}

std::string_view OpKey::variant_name(Variant variant) {
  switch (variant) {
    case Variant::repo: return "repo";
    case Variant::clone: return "clone";
    case Variant::githubSignIn: return "githubSignIn";
    case Variant::githubLookup: return "githubLookup";
    case Variant::ai: return "ai";
    case Variant::commit: return "commit";
    case Variant::rebase: return "rebase";
    case Variant::remoteTags: return "remoteTags";
    case Variant::remoteTest: return "remoteTest";
  }
  return {};
}

// Coarser than the key: a fetch and a remote test of one repository hold separate entries, yet
// both report as remote.
OperationKind OpKey::kind() const {
  switch (variant_) {
    case Variant::clone: return OperationKind::clone;
    case Variant::githubSignIn: return OperationKind::signIn;
    case Variant::githubLookup: return OperationKind::githubLookup;
    case Variant::ai: return OperationKind::ai;
    case Variant::commit: return OperationKind::commit;
    case Variant::rebase: return OperationKind::rebase;
    case Variant::repo:
    case Variant::remoteTags:
    case Variant::remoteTest: return OperationKind::remote;
  }
  return OperationKind::remote;
}

// Orders the map and the AI-step set. Fields a variant does not use keep their defaults and
// compare equal, so clone requests 3 and 4 differ at the id alone.
std::strong_ordering OpKey::operator<=>(const OpKey& other) const {
  if (auto c = variant_ <=> other.variant_; c != 0) return c;
  // Component-wise comparison: "/a//b" and "/a/b" name the same folder.
  if (int c = path_.compare(other.path_); c != 0) return c <=> 0;
  if (auto c = id_ <=> other.id_; c != 0) return c;
  return remote_.compare(other.remote_) <=> 0;
}

// ---- NetRegistration ----

NetRegistration::NetRegistration(NetRegistration&& other) noexcept
    : ops_(std::exchange(other.ops_, nullptr)), key_(other.key_), flag_(std::move(other.flag_)) {}

NetRegistration& NetRegistration::operator=(NetRegistration&& other) noexcept {
  if (this != &other) {
    // The entry held so far must go before its key and flag are overwritten, or nothing could
    // remove it any more.
    end();
    ops_ = std::exchange(other.ops_, nullptr);
    key_ = other.key_;
    flag_ = std::move(other.flag_);
  }
  return *this;
}

void NetRegistration::end() {
  if (ops_) ops_->end(*this);
}

// ---- NetOps ----

Result<NetRegistration> NetOps::begin(OpKey key, std::optional<bool> tag) {
  std::lock_guard lock(mutex_);
  // Checked under the lock cancel_all() takes: an operation is either in the map in time to be
  // flagged, or refused here.
  if (closed_) return std::unexpected(CommandError(ErrorKind::cancelled));
  if (entries_.contains(key)) return std::unexpected(CommandError(ErrorKind::repoBusy));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  entries_.emplace(key, Entry{flag, tag});
  return NetRegistration(this, std::move(key), std::move(flag));
}

void NetOps::end(NetRegistration& guard) {
  if (guard.ops_ != this) return;
  guard.ops_ = nullptr;
  std::lock_guard lock(mutex_);
  // Only this guard's own entry: a key that was taken over later is not ours.
  auto it = entries_.find(guard.key_);
  // Compares the pointers, not the values they hold.
  if (it != entries_.end() && it->second.flag == guard.flag_) entries_.erase(it);
  if (entries_.empty()) empty_.notify_all();
}

bool NetOps::cancel(const OpKey& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  it->second.flag->store(true);
  return true;
}

void NetOps::begin_ai_step(const OpKey& key) {
  std::lock_guard lock(ai_steps_mutex_);
  ai_steps_.insert(key);
}

void NetOps::end_ai_step(const OpKey& key) {
  std::lock_guard lock(ai_steps_mutex_);
  ai_steps_.erase(key);
}

bool NetOps::in_ai_step(const OpKey& key) const {
  std::lock_guard lock(ai_steps_mutex_);
  return ai_steps_.contains(key);
}

std::optional<bool> NetOps::lookup(const OpKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.tag;
}

void NetOps::cancel_with_tag(const OpKey& key, bool value) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  // A tag of true with value false is left running; an untagged entry is cancelled for either
  // value.
  if (!it->second.tag || *it->second.tag == value) it->second.flag->store(true);
}

std::vector<OpKey> NetOps::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<OpKey> keys;
  keys.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) keys.push_back(key);
  return keys;
}

void NetOps::cancel_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& [key, entry] : entries_) entry.flag->store(true);
}

void NetOps::wait_empty(milliseconds limit) {
  std::unique_lock lock(mutex_);
  const auto start = Clock::now();
  while (!entries_.empty()) {
    auto elapsed = Clock::now() - start;
    if (elapsed >= limit) return;
    // Rounded up so that a remainder of 0.4 ms waits 1 ms instead of spinning on zero. The elapsed
    // time counts from the first call, so early wake-ups do not extend the limit.
    empty_.wait_for(lock, std::chrono::ceil<milliseconds>(limit - elapsed));
  }
}

void NetOps::set_prompt_opener(PromptOpener opener) {
  std::lock_guard lock(mutex_);
  if (prompts_set_) return;
  // An empty opener counts as set too, so a later one cannot replace it.
  prompts_set_ = true;
  prompts_ = std::move(opener);
}

PromptOpener NetOps::prompt_opener() const {
  std::lock_guard lock(mutex_);
  // A copy, so the caller can run it without holding the registry's lock.
  return prompts_;
}

}  // namespace vorn::git
