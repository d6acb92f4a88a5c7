#pragma once
// The application's PromptEvents: the three credential events go to every
// window through the application's event emitter.

#include <functional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "askpass/server.hpp"

namespace vorn::askpass {

inline constexpr std::string_view prompt_event = "credential-prompt";
inline constexpr std::string_view prompt_closed_event = "credential-prompt-closed";
inline constexpr std::string_view wait_event = "credential-wait";

class EmittingPromptEvents : public PromptEvents {
 public:
  // Emits an event to every window; false when it could not be emitted. The
  // payloads keep their keys in the order the user interface documents.
  using Emit = std::function<bool(std::string_view event, const nlohmann::ordered_json& payload)>;
  explicit EmittingPromptEvents(Emit emit) : emit_(std::move(emit)) {}

  // A failed emission is logged ("prompt not emitted", "prompt close not
  // emitted", "wait not emitted") and changes nothing else.
  void emit_prompt(const CredentialPrompt& prompt) override;
  void emit_prompt_closed(std::uint32_t id) override;
  void emit_wait(const PromptTarget& target, bool waiting) override;

 private:
  Emit emit_;
};

}  // namespace vorn::askpass
