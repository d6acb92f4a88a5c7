#include "avatar/state.hpp"

#include <mutex>

namespace vorn::avatar {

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
