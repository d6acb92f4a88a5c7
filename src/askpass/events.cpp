/*
 * Turns credential events into ordered JSON and hands them to the stored emitter; an empty emitter
 * counts as a failed emission, so it is logged and not called.
 */
#include "askpass/events.hpp"

#include <nlohmann/json.hpp>

#include "base/logging.hpp"

namespace vorn::askpass {
namespace {

// These warnings belong to the application's side of the bridge.
void warn(std::string_view message) { logging::warn(logging::modules::lib, message); }

}  // namespace

void EmittingPromptEvents::emit_prompt(const CredentialPrompt& prompt) {
  nlohmann::ordered_json payload;
  to_json(payload, prompt);
  if (!emit_ || !emit_(prompt_event, payload)) warn("prompt not emitted");
}

void EmittingPromptEvents::emit_prompt_closed(std::uint32_t id) {
  // The payload is the bare number, not an object: closing prompt 7 sends 7.
  if (!emit_ || !emit_(prompt_closed_event, nlohmann::ordered_json(id))) warn("prompt close not emitted");
}

void EmittingPromptEvents::emit_wait(const PromptTarget& target, bool waiting) {
  nlohmann::ordered_json payload;
  wait_payload(payload, target, waiting);
  if (!emit_ || !emit_(wait_event, payload)) warn("wait not emitted");
}

}  // namespace vorn::askpass
