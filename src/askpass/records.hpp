#pragma once
// The records that cross between the askpass server and the user interface: the
// prompt the user sees, the wait notice, and the user's answer, with their JSON
// forms.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "askpass/prompt.hpp"
#include "askpass/target.hpp"
#include "base/secret.hpp"
#include "git/net/credential.hpp"

namespace vorn::askpass {

// The payload of "credential-prompt".
struct CredentialPrompt {
  std::uint32_t id = 0;
  PromptTarget target;
  prompt::PromptKind kind = prompt::PromptKind::secret;
  std::optional<std::string> host;
  std::optional<std::string> username;
  std::optional<std::string> keyFile;
  std::optional<std::string> keyType;
  std::optional<std::string> fingerprint;
  std::optional<std::string> text;
  std::uint32_t attempt = 1;
  git::net::RememberOffer remember;
};
// The eleven keys in their fixed order.
void to_json(nlohmann::ordered_json& j, const CredentialPrompt& prompt);

// The three events towards the user interface; the application supplies them.
class PromptEvents {
 public:
  virtual ~PromptEvents() = default;
  virtual void emit_prompt(const CredentialPrompt& prompt) = 0;
  virtual void emit_prompt_closed(std::uint32_t id) = 0;
  virtual void emit_wait(const PromptTarget& target, bool waiting) = 0;
};
// The payload of "credential-wait": {"target":..,"waiting":..}.
void wait_payload(nlohmann::ordered_json& j, const PromptTarget& target, bool waiting);

// The user interface's answer to a prompt.
struct PromptAnswer {
  enum class Kind : std::uint8_t { credentials, text, yes, cancel };
  Kind kind = Kind::cancel;
  std::string username;         // credentials
  secret::SecretString secret;  // credentials, text
  bool remember = false;        // credentials, text
};
// Strict reading: "kind" one of the four, every key of that kind present with its
// type. Nothing for anything else (the command layer rejects the call).
std::optional<PromptAnswer> parse_prompt_answer(const nlohmann::json& value);
// The same for the command layer's argument reader: throws std::invalid_argument
// with a fixed text (never the answer's content) when the value does not fit.
void from_json(const nlohmann::json& value, PromptAnswer& answer);

}  // namespace vorn::askpass
