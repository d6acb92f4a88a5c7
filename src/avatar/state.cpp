/*
 * The call that resolves an e-mail and the calls waiting for it meet in a shared InFlight slot.
 * make_locked() puts the slot in the map, finish() takes it out and stores the outcome, and
 * wait_for() hands that outcome back. AvatarsState takes its configuration once at construction;
 * afterwards only the locked maps and the switch, which has its own reader-writer lock, change.
 */
#include "avatar/state.hpp"

#include "base/app_dirs.hpp"
#include "git/github/hosts.hpp"

namespace vorn::avatar {

nlohmann::ordered_json result_json(const AvatarResult& result) {
  nlohmann::ordered_json j;
  switch (result.kind) {
    case AvatarResult::Kind::image:
      j["kind"] = "image";
      j["url"] = result.url;
      break;
    case AvatarResult::Kind::miss:
      j["kind"] = "miss";
      j["githubTried"] = result.githubTried;
      break;
    case AvatarResult::Kind::retry:
      j["kind"] = "retry";
      break;
  }
  return j;
}

InFlightClaim InFlightClaim::make_locked(AvatarsState& state, std::string email) {
  auto slot = std::make_shared<InFlight>();
  state.in_flight.insert_or_assign(email, slot);
  return InFlightClaim(state, std::move(email), std::move(slot));
}

// The moved-from claim is left with an empty slot_, so its destructor finishes nothing and the
// outcome is left to the new claim.
InFlightClaim::InFlightClaim(InFlightClaim&& other) noexcept
    : state_(other.state_), email_(std::move(other.email_)), slot_(std::move(other.slot_)) {}

InFlightClaim::~InFlightClaim() { release(); }

void InFlightClaim::complete(const AvatarResult& outcome) { finish(outcome); }

void InFlightClaim::release() { finish(std::nullopt); }

void InFlightClaim::finish(const std::optional<AvatarResult>& outcome) {
  if (!slot_) return;
  {
    std::lock_guard g(state_->in_flight_lock);
    auto it = state_->in_flight.find(email_);
    // A newer claim may have replaced the slot under this e-mail, and its entry must stay. The
    // entry goes before the outcome is stored: a later lookup no longer finds this slot, while
    // waiters still read the outcome from the slot itself.
    if (it != state_->in_flight.end() && it->second == slot_) state_->in_flight.erase(it);
  }
  {
    std::lock_guard g(slot_->lock);
    if (outcome) slot_->outcome = *outcome;
    else if (!slot_->outcome) slot_->outcome = AvatarResult::retry();
  }
  slot_->woken.notify_all();
  slot_.reset();
}

AvatarResult wait_for(InFlight& slot) {
  std::unique_lock g(slot.lock);
  // The predicate covers an outcome stored before the wait began as well as a wake-up that brings
  // none.
  slot.woken.wait(g, [&] { return slot.outcome.has_value(); });
  return *slot.outcome;
}

AvatarsState::Config AvatarsState::at(std::filesystem::path folder) {
  auto endpoints = github::hosts::current();
  Config config;
  config.folder = std::move(folder);
  config.graphqlUrl = endpoints.graphql_url;
  config.gravatarBase = endpoints.gravatar_base;
  config.avatarBase = endpoints.avatar_base;
  return config;
}

AvatarsState::AvatarsState(Config config, bool enabled)
    : folder(std::move(config.folder)),
      graphqlUrl(std::move(config.graphqlUrl)),
      gravatarBase(std::move(config.gravatarBase)),
      avatarBase(std::move(config.avatarBase)),
      client(std::move(config.client)),
      clock(std::move(config.clock)),
      monotonic(std::move(config.monotonic)),
      enabled_(enabled) {}

AvatarsState::AvatarsState(bool enabled) : AvatarsState(at(app_dirs::cache() / "avatars"), enabled) {}

bool AvatarsState::enabled() const {
  std::shared_lock lock(enabled_lock_);
  return enabled_;
}

void AvatarsState::set_enabled(bool on) {
  std::unique_lock lock(enabled_lock_);
  enabled_ = on;
}

Status AvatarsState::require_enabled() const {
  if (!enabled()) return std::unexpected(CommandError::refused(ErrorCode::avatarsOff));
  return {};
}

}  // namespace vorn::avatar
