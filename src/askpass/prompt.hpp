#pragma once
// What git or SSH asks its askpass program for, read from the free prompt text.
// Classification never fails: text of no known form becomes a secret prompt
// that shows the text itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::askpass::prompt {

enum class PromptKind : std::uint8_t { username, secret, passphrase, hostKey, notice };
// "username", "secret", "passphrase", "hostKey", "notice".
std::string_view kind_name(PromptKind kind);

// The URL of a "Username for '...'" or "Password for '...'" prompt.
struct PromptUrl {
  std::string scheme;                   // not empty
  std::string host;                     // authority without the user part, port kept; not empty
  std::optional<std::string> username;  // percent-decoded
  bool operator==(const PromptUrl&) const = default;
};

struct Prompt {
  std::optional<PromptUrl> url;
  std::optional<std::string> keyFile;
  std::optional<std::string> host;
  std::optional<std::string> keyType;
  std::optional<std::string> fingerprint;
  std::optional<std::string> text;  // at most 200 Unicode scalar values
  PromptKind kind = PromptKind::secret;
  bool operator==(const Prompt&) const = default;
};

inline constexpr std::size_t shown_text_chars = 200;

// Classifies a prompt text (valid UTF-8) with the SSH client's prompt mode.
Prompt classify(std::string_view text, const std::optional<std::string>& ssh_mode);

// A user-name or password prompt: `rest` is what follows "Username for " or "Password for ".
Prompt parse_url_prompt(PromptKind kind, std::string_view rest);

// The text cut after its n-th Unicode scalar value (all of it when shorter).
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace vorn::askpass::prompt
