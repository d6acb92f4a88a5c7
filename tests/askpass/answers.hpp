// The answers the user interface gives to prompts, for the askpass tests.

#pragma once

#include <string>
#include <utility>

#include "askpass/records.hpp"

namespace vorn::askpass::answers {

inline PromptAnswer text_answer(std::string secret, bool remember = false) {
  PromptAnswer a;
  a.kind = PromptAnswer::Kind::text;
  // The parameter named secret does not hide the namespace here, because lookup of a name before
  // :: ignores variables.
  a.secret = secret::SecretString(std::move(secret));
  a.remember = remember;
  return a;
}

inline PromptAnswer credentials(std::string user, std::string secret, bool remember = false) {
  PromptAnswer a;
  a.kind = PromptAnswer::Kind::credentials;
  a.username = std::move(user);
  a.secret = secret::SecretString(std::move(secret));
  a.remember = remember;
  return a;
}

// For kinds that carry no data, such as yes or cancel; username, secret and remember keep their
// defaults.
inline PromptAnswer simple(PromptAnswer::Kind kind) {
  PromptAnswer a;
  a.kind = kind;
  return a;
}

}  // namespace vorn::askpass::answers
