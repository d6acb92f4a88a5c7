/*
 * Converts between the bridge's JSON and the askpass records. Outgoing prompt and wait payloads
 * are built key by key in ordered objects, so the order of the assignments is the order of the
 * output. Incoming answers go through parse_prompt_answer, which checks shape and types; from_json
 * wraps it for callers that use the JSON library's conversion and reports failure by throwing.
 */
#include "askpass/records.hpp"

#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_null.hpp"

namespace vorn::askpass {

void to_json(nlohmann::ordered_json& j, const CredentialPrompt& p) {
  j = nlohmann::ordered_json::object();
  j["id"] = p.id;
  nlohmann::ordered_json target;
  to_json(target, p.target);
  j["target"] = std::move(target);
  j["kind"] = prompt::kind_name(p.kind);
  // Optional fields get their key even when they hold no value, so the set of keys is the same for
  // every kind of prompt.
  j["host"] = or_null(p.host);
  j["username"] = or_null(p.username);
  j["keyFile"] = or_null(p.keyFile);
  j["keyType"] = or_null(p.keyType);
  j["fingerprint"] = or_null(p.fingerprint);
  j["text"] = or_null(p.text);
  j["attempt"] = p.attempt;
  nlohmann::ordered_json remember;
  git::net::to_json(remember, p.remember);
  j["remember"] = std::move(remember);
}

void wait_payload(nlohmann::ordered_json& j, const PromptTarget& target, bool waiting) {
  j = nlohmann::ordered_json::object();
  nlohmann::ordered_json t;
  to_json(t, target);
  j["target"] = std::move(t);
  j["waiting"] = waiting;
}

std::optional<PromptAnswer> parse_prompt_answer(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return std::nullopt;
  // A missing key and a value of the wrong type give the same empty result; an empty string is a
  // valid value.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  // Asking for a string reference throws on another type, so the string check above has to come
  // first.
  const auto& name = kind->get_ref<const std::string&>();
  PromptAnswer answer;
  if (name == "credentials") {
    auto username = text("username");
    auto secret = text("secret");
    auto remember = flag("remember");
    // These test whether the values are present, not what they are: "remember": false is accepted,
    // a missing "remember" is refused.
    if (!username || !secret || !remember) return std::nullopt;
    answer.kind = PromptAnswer::Kind::credentials;
    answer.username = std::move(*username);
    answer.secret = secret::SecretString(std::move(*secret));
    answer.remember = *remember;
  } else if (name == "text") {
    auto secret = text("secret");
    auto remember = flag("remember");
    if (!secret || !remember) return std::nullopt;
    answer.kind = PromptAnswer::Kind::text;
    answer.secret = secret::SecretString(std::move(*secret));
    answer.remember = *remember;
  } else if (name == "yes") {
    // Needs no further keys; the secret stays empty, and other keys in the object are ignored.
    answer.kind = PromptAnswer::Kind::yes;
  } else if (name == "cancel") {
    answer.kind = PromptAnswer::Kind::cancel;
  } else {
    return std::nullopt;
  }
  return answer;
}

// On failure the exception leaves `answer` unchanged, since it is assigned only after the whole
// value has been parsed.
void from_json(const nlohmann::json& value, PromptAnswer& answer) {
  auto parsed = parse_prompt_answer(value);
  if (!parsed) throw std::invalid_argument("not a prompt answer");
  answer = std::move(*parsed);
}

}  // namespace vorn::askpass
