/*
 * Carries a credential from the prompt where it was given to the store that keeps it. It may first
 * answer git's follow-up password prompt, and is then queued on the run. Only the end step of a
 * successful run hands the queue to the store, so credentials from a failed run are dropped.
 */
#include "askpass/remember.hpp"

#include <utility>

#include "askpass/registration.hpp"
#include "askpass/server.hpp"
#include "base/logging.hpp"

namespace vorn::askpass {

using git::net::RememberEntry;
using git::net::RememberOffer;
using prompt::PromptKind;

void keep_for_success(RegisteredRun& run, RememberEntry entry) {
  // The newer entry goes to the end, so a corrected password replaces the earlier one instead of
  // both being stored.
  std::erase_if(run.remember_entries, [&](const RememberEntry& e) { return e.same_credential(entry); });
  run.remember_entries.push_back(std::move(entry));
}

std::optional<Reply> take_follow_up(RegisteredRun& run, const Request& request, const prompt::Prompt& p) {
  const auto& stored = run.stored;
  // The kept credential answers only its own follow-up: the same asking process,
  // scheme, host and user name.
  if (!(p.url && p.kind == PromptKind::secret && !request.ssh_mode && stored && stored->ppid == request.ppid &&
        stored->scheme == p.url->scheme && stored->host == p.url->host && p.url->username &&
        *p.url->username == stored->username))
    return std::nullopt;
  StoredCredential taken = std::move(*run.stored);
  // Moving out of an optional leaves it engaged, so the reset is what stops a second prompt from
  // matching.
  run.stored.reset();
  // Without a chosen helper the credential still answers this prompt but is not queued for
  // storing.
  if (taken.remember_helper)
    keep_for_success(run, RememberEntry{taken.scheme, taken.host, taken.username, taken.secret, *taken.remember_helper});
  return Reply::answer(taken.secret.view());
}

RememberOffer remember_offer(git::net::CredentialStore* store, const prompt::Prompt& p, const PromptTarget& target) {
  if (!p.url || p.url->scheme != "https" || (p.kind != PromptKind::username && p.kind != PromptKind::secret))
    return RememberOffer::unavailable();
  // A stored password needs its user name, and at a secret prompt the URL is the only source for
  // it here.
  if (p.kind == PromptKind::secret && !p.url->username) return RememberOffer::unavailable();
  if (!store) return RememberOffer::unavailable();
  return store->helper_status(target.repo_folder(), p.url->host, p.url->username);
}

void store_remembered(git::net::CredentialStore& store, const std::vector<RememberEntry>& entries) {
  for (const auto& entry : entries) {
    if (auto status = store.remember(entry); !status) {
      logging::warn(logging::modules::askpass_server, "remember failed", {logging::LogField::kind(status.error())});
    }
  }
}

void AskpassServer::set_credential_store(std::shared_ptr<git::net::CredentialStore> store) {
  std::lock_guard guard(store_lock_);
  // A separate flag records the call, so even a null store counts as set and a later one is
  // ignored.
  if (store_set_) return;
  store_ = std::move(store);
  store_set_ = true;
}

std::shared_ptr<git::net::CredentialStore> AskpassServer::credential_store() const {
  std::lock_guard guard(store_lock_);
  return store_;
}

void AskpassServer::remember(const std::string& nonce, bool succeeded) {
  std::vector<RememberEntry> entries;
  // The entries are moved out under the registrations lock and stored after it is released, so
  // slow store calls do not block other runs. The kept credential is dropped whatever the outcome.
  bool known = registrations_.visit(nonce, [&](RegisteredRun& run) {
    run.stored.reset();
    entries = std::move(run.remember_entries);
    run.remember_entries.clear();
  });
  if (!known || !succeeded) return;
  auto store = credential_store();
  if (!store) return;
  store_remembered(*store, entries);
}

}  // namespace vorn::askpass
