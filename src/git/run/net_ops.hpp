#pragma once
// Long operations the user may cancel and quitting must stop: the registry of running
// operations (NetOps), their keys and their cancel flags. Network runs, clones, commits,
// AI runs and GitHub lookups register here.

#include <any>
#include <atomic>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vorn::git::net_run {
class AskpassSession;
}

namespace vorn::git {

// The kind of a running operation as the quit flow reports it.
enum class OperationKind : std::uint8_t { clone, signIn, githubLookup, remote, ai, commit, rebase };
std::string_view operation_kind_name(OperationKind kind);

// The key of one running operation. Paths are canonical repository work-tree paths and
// compare component by component, case-sensitive; other values compare exactly.
class OpKey {
 public:
  enum class Variant : std::uint8_t { repo, clone, githubSignIn, githubLookup, ai, commit, rebase, remoteTags, remoteTest };

  // A repository's network runs (fetch, push, remote ref changes, credential probes).
  static OpKey repo(std::filesystem::path path) { return {Variant::repo, std::move(path)}; }
  static OpKey clone(std::uint32_t request_id) { return {Variant::clone, {}, request_id}; }
  static OpKey github_sign_in() { return {Variant::githubSignIn}; }
  static OpKey github_lookup(std::uint64_t lookup_id) { return {Variant::githubLookup, {}, lookup_id}; }
  static OpKey ai(std::filesystem::path path) { return {Variant::ai, std::move(path)}; }
  static OpKey commit(std::filesystem::path path) { return {Variant::commit, std::move(path)}; }
  static OpKey rebase(std::filesystem::path path) { return {Variant::rebase, std::move(path)}; }
  static OpKey remote_tags(std::filesystem::path path, std::string remote) {
    return {Variant::remoteTags, std::move(path), 0, std::move(remote)};
  }
  static OpKey remote_test(std::filesystem::path path) { return {Variant::remoteTest, std::move(path)}; }

  Variant variant() const { return variant_; }
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t id() const { return id_; }
  const std::string& remote() const { return remote_; }
  // "repo", "clone", "githubSignIn", ... as the log line writes it.
  std::string_view name() const { return variant_name(variant_); }
  static std::string_view variant_name(Variant variant);
  OperationKind kind() const;

  std::strong_ordering operator<=>(const OpKey& other) const;
  bool operator==(const OpKey& other) const { return (*this <=> other) == 0; }

 private:
  OpKey(Variant v, std::filesystem::path p = {}, std::uint64_t id = 0, std::string remote = {})
      : variant_(v), path_(std::move(p)), id_(id), remote_(std::move(remote)) {}
  Variant variant_;
  std::filesystem::path path_;
  std::uint64_t id_ = 0;
  std::string remote_;
};

// Set once by whoever stops the operation; read by its runner at every poll.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class NetOps;

// Opens one run's prompt session: `target` says what the prompts are for, in the
// terms of the layer that shows them. That layer registers it once its server
// listens; the registry holds it without knowing the server.
using PromptOpener =
    std::function<std::unique_ptr<net_run::AskpassSession>(const std::any& target, const CancelFlag& cancel)>;

// Proof that an operation is registered. Ending it (or dropping it, on any path)
// removes the entry from the registry.
class NetRegistration {
 public:
  NetRegistration(NetRegistration&& other) noexcept;
  NetRegistration& operator=(NetRegistration&& other) noexcept;
  NetRegistration(const NetRegistration&) = delete;
  NetRegistration& operator=(const NetRegistration&) = delete;
  ~NetRegistration() { end(); }

  const OpKey& key() const { return key_; }
  const CancelFlag& cancel_flag() const { return flag_; }
  // The registry that holds the entry; null once it ended.
  NetOps* registry() const { return ops_; }
  bool cancelled() const { return flag_ && flag_->load(); }
  // Removes the entry now; later calls do nothing.
  void end();

 private:
  friend class NetOps;
  NetRegistration(NetOps* ops, OpKey key, CancelFlag flag) : ops_(ops), key_(std::move(key)), flag_(std::move(flag)) {}
  NetOps* ops_ = nullptr;
  OpKey key_;
  CancelFlag flag_;
};

// The registry of running operations: the managed state "net".
class NetOps {
 public:
  NetOps() = default;
  NetOps(const NetOps&) = delete;
  NetOps& operator=(const NetOps&) = delete;

  // Registers an operation. `cancelled` once quitting began; `repoBusy` when the key
  // is taken. The tag is the AI choice an AI job runs with; none for everything else.
  Result<NetRegistration> begin(OpKey key, std::optional<bool> tag = std::nullopt);
  // Removes the guard's entry (the guard's own end() calls this).
  void end(NetRegistration& guard);
  // Sets the entry's cancel flag; false when no such operation runs.
  bool cancel(const OpKey& key);
  // The AI-step set: the keys of operations inside an AI merge step, under a lock of
  // its own, so that cancelling such an operation can also stop its AI job.
  void begin_ai_step(const OpKey& key);
  void end_ai_step(const OpKey& key);
  bool in_ai_step(const OpKey& key) const;
  // The entry's tag; none when there is no entry or it has no tag.
  std::optional<bool> lookup(const OpKey& key) const;
  // Cancels the entry when its tag is none or equals `value`.
  void cancel_with_tag(const OpKey& key, bool value);
  // Copies of all keys, in the registry's order.
  std::vector<OpKey> snapshot() const;
  // Quitting: refuses every later registration and cancels every running operation.
  void cancel_all();
  // Returns once the registry is empty or the limit has passed.
  void wait_empty(std::chrono::milliseconds limit);

  // How runs prompt, set once when the prompt server's listener started (later calls
  // change nothing); empty means runs cannot prompt.
  void set_prompt_opener(PromptOpener opener);
  PromptOpener prompt_opener() const;

 private:
  struct Entry {
    CancelFlag flag;
    std::optional<bool> tag;
  };
  mutable std::mutex mutex_;
  std::condition_variable empty_;
  bool closed_ = false;
  std::map<OpKey, Entry> entries_;
  mutable std::mutex ai_steps_mutex_;
  std::set<OpKey> ai_steps_;
  PromptOpener prompts_;
  bool prompts_set_ = false;
};

}  // namespace vorn::git
