/*
 * Carries a prompt from the asking connection to the user and the reply back. ask_user runs on the
 * connection's side: it lists the prompt as pending, emits it and waits on a ReplyChannel; answer
 * runs on the user's side, checks the reply against the prompt's kind and sends it through that
 * channel. Both remove the entry under pending_lock_, and whichever removes it decides the
 * outcome, so a prompt is either answered or withdrawn, not both. Credentials to be kept are
 * recorded with the run before the reply is sent.
 */
#include "askpass/prompt_flow.hpp"

#include <algorithm>
#include <utility>

#include "askpass/server.hpp"
#include "base/logging.hpp"

namespace vorn::askpass {

using git::net::RememberEntry;
using git::net::RememberKind;
using git::net::RememberOffer;
using prompt::PromptKind;

void ReplyChannel::send(Reply reply) {
  {
    std::lock_guard guard(lock_);
    reply_ = std::move(reply);
  }
  arrived_.notify_all();
}

// The predicate covers a reply sent before the wait began and ignores spurious wake-ups. The reply
// is moved out, so a channel is read successfully only once.
std::optional<Reply> ReplyChannel::wait_for(std::chrono::milliseconds slice) {
  std::unique_lock guard(lock_);
  if (!arrived_.wait_for(guard, slice, [&] { return reply_.has_value(); })) return std::nullopt;
  return std::move(reply_);
}

Reply ReplyChannel::wait() {
  std::unique_lock guard(lock_);
  arrived_.wait(guard, [&] { return reply_.has_value(); });
  return std::move(*reply_);
}

namespace {

CredentialPrompt make_prompt_event(std::uint32_t id, const prompt::Prompt& p, std::uint32_t attempt,
                              const PromptTarget& target, const RememberOffer& offer) {
  CredentialPrompt event;
  event.id = id;
  event.target = target;
  event.kind = p.kind;
  // A URL prompt carries its host inside the URL, a host-key prompt in its own field; the event
  // has one host for both.
  event.host = p.url ? std::optional<std::string>(p.url->host) : p.host;
  event.username = p.url ? p.url->username : std::nullopt;
  event.keyFile = p.keyFile;
  event.keyType = p.keyType;
  event.fingerprint = p.fingerprint;
  event.text = p.text;
  event.attempt = attempt;
  event.remember = offer;
  return event;
}

}  // namespace

bool AskpassServer::is_pending(std::string_view nonce) const {
  std::lock_guard guard(pending_lock_);
  return std::any_of(pending_.begin(), pending_.end(), [&](const auto& p) { return p->nonce == nonce; });
}

Reply AskpassServer::ask_user(const std::string& nonce, const prompt::Prompt& p, std::optional<std::uint32_t> ppid,
                              std::uint32_t attempt, const PromptTarget& target, const CancelFlag& cancel) {
  std::uint32_t id = next_prompt_id_.fetch_add(1);
  RememberOffer offer = remember_offer(credential_store().get(), p, target);
  logging::debug(logging::modules::askpass_server, "prompt opened", {logging::LogField::text_of(prompt::kind_name(p.kind))});
  CredentialPrompt event = make_prompt_event(id, p, attempt, target, offer);

  if (p.kind == PromptKind::notice) {
    // A notice needs no answer: it stays shown until its run ends.
    events_->emit_prompt(event);
    // If the run is already gone, nothing would hold the id for a later close, so the notice is
    // closed here at once.
    bool kept = registrations_.visit(nonce, [&](RegisteredRun& run) { run.notice_ids.push_back(id); });
    if (!kept) events_->emit_prompt_closed(id);
    return Reply::answer("");
  }

  // Shared with the pending entry, so the channel outlives whichever side finishes first, even
  // while send is still notifying.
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
    // Listed before the event is emitted, so that an immediate answer finds its prompt.
    pending_.push_back(std::move(pending));
  }
  events_->emit_prompt(event);

  Reply result;
  for (;;) {
    if (auto reply = channel->wait_for(wait_slice)) {
      result = std::move(*reply);
      break;
    }
    // Cancellation and the end of the run do not wake the channel; they are noticed here, after a
    // slice has passed without a reply.
    if (!(cancel && cancel->load()) && is_registered(nonce)) continue;
    bool withdrawn = false;
    {
      std::lock_guard guard(pending_lock_);
      // The prompt may have been answered since the slice ended. Only if the entry is still listed
      // may this side withdraw it.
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
    // The prompt can still be listed until ask_user finishes its slice, so an answer for a stopped
    // run is refused here.
    if ((pending.cancel && pending.cancel->load()) || !is_registered(pending.nonce))
      return std::unexpected(CommandError::refused(ErrorCode::promptGone));
    // Returning this leaves the entry in the list, so the prompt keeps waiting and can still get a
    // fitting answer.
    auto wrong = [] { return std::unexpected(CommandError::refused(ErrorCode::wrongPromptAnswer)); };
    bool offered = pending.remember.kind == RememberKind::offer;
    switch (answer.kind) {
      case Kind::credentials:
        if (pending.kind != PromptKind::username) return wrong();
        reply = Reply::answer(answer.username);
        if (pending.url) {
          // Only the user name goes back in this reply; the secret entered with it is kept on the
          // run. The helper stays empty unless remembering was both offered and chosen.
          stored = StoredCredential{pending.url->scheme, pending.url->host, answer.username, answer.secret,
                                    pending.ppid, std::nullopt};
          if (offered && answer.remember) stored->remember_helper = pending.remember.helper;
        }
        break;
      case Kind::text:
        if (pending.kind == PromptKind::secret) {
          reply = Reply::answer(answer.secret.view());
          // An entry to remember needs a user name, so a password prompt whose URL has none is
          // answered without one.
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
        // The flag is set with the lock held: an ask_user that sees it must wait for the lock,
        // then finds the entry gone and takes this reply.
        reply = Reply::cancel();
        // Cancelling a prompt stops the whole network operation.
        if (pending.cancel) pending.cancel->store(true);
        break;
    }
    // Moved out and erased under one lock, so no other reader of the list meets the emptied
    // pointer.
    taken = std::move(*it);
    pending_.erase(it);
  }
  logging::debug(logging::modules::askpass_server, answer.kind == Kind::cancel ? "prompt cancelled" : "prompt answered");
  // Done before the send, because the reply lets the asking program go on, and the run must hold
  // the credentials by then.
  if (entry || stored) {
    registrations_.visit(taken->nonce, [&](RegisteredRun& run) {
      if (entry) keep_for_success(run, std::move(*entry));
      if (stored) run.stored = std::move(stored);
    });
  }
  taken->reply->send(std::move(reply));
  return {};
}

namespace server {

Status answer_credential_prompt(AskpassServer* server, std::uint32_t id, const PromptAnswer& answer) {
  if (!server) return std::unexpected(CommandError::refused(ErrorCode::promptGone));
  return server->answer(id, answer);
}

}  // namespace server
}  // namespace vorn::askpass
