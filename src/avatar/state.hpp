#pragma once
// The state all avatar code shares. Settings touch only the on/off switch.

#include <shared_mutex>

#include "base/error.hpp"

namespace vorn::avatar {

class AvatarsState {
 public:
  explicit AvatarsState(bool enabled) : enabled_(enabled) {}
  AvatarsState(const AvatarsState&) = delete;
  AvatarsState& operator=(const AvatarsState&) = delete;

  // Whether author pictures may be looked up online (reader lock).
  bool enabled() const;
  // Written only after the settings file saved the new preference (writer lock).
  void set_enabled(bool on);
  // The refusal avatarsOff while the switch is off.
  Status require_enabled() const;

 private:
  mutable std::shared_mutex enabled_lock_;
  bool enabled_;
};

}  // namespace vorn::avatar
