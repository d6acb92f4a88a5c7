#pragma once
// Remembering credentials: the credential a run keeps for git's follow-up password
// prompt, the entries stored once the run has succeeded, and what a prompt may
// offer to remember.

#include <optional>
#include <string>
#include <vector>

#include "askpass/prompt.hpp"
#include "askpass/protocol.hpp"
#include "askpass/target.hpp"
#include "base/secret.hpp"
#include "git/net/credential.hpp"

namespace vorn::askpass {

struct RegisteredRun;

// The credential kept for the follow-up password prompt of a run.
struct StoredCredential {
  std::string scheme;
  std::string host;
  std::string username;
  secret::SecretString secret;
  std::optional<std::uint32_t> ppid;
  std::optional<git::net::CredentialHelper> remember_helper;
};

// Adds a credential to store when the run succeeds, in place of an earlier entry
// for the same credential. Call with the registrations lock held.
void keep_for_success(RegisteredRun& run, git::net::RememberEntry entry);

// The answer to git's follow-up password prompt from the run's kept credential,
// which serves that one prompt and is taken out. Call with the registrations lock
// held.
std::optional<Reply> take_follow_up(RegisteredRun& run, const Request& request, const prompt::Prompt& prompt);

// What the prompt may offer: only https user-name prompts and password prompts that
// name their user, and only with a credential store to ask.
git::net::RememberOffer remember_offer(git::net::CredentialStore* store, const prompt::Prompt& prompt,
                                       const PromptTarget& target);

// Stores the entries in order; a failure is logged and the next entry still tried.
void store_remembered(git::net::CredentialStore& store, const std::vector<git::net::RememberEntry>& entries);

}  // namespace vorn::askpass
