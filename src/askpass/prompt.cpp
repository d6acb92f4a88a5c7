/*
 * Sorts a prompt text by its opening words and pulls out the parts worth showing. Control enters
 * at classify, which strips the matched prefix and passes the rest to the URL or key-file parser,
 * while host-key text is passed on whole. A parser fills just the optional fields it could read;
 * the URL and passphrase parsers fall back to the remaining text, cut to the shown length. No
 * state is kept between calls, and results own copies of what they take from the input views.
 */
#include "askpass/prompt.hpp"

#include <vector>

#include "base/text.hpp"

namespace vorn::askpass::prompt {
namespace {

constexpr std::string_view username_prefix = "Username for ";
constexpr std::string_view password_prefix = "Password for ";
constexpr std::string_view passphrase_prefix = "Enter passphrase for ";
constexpr std::string_view host_key_prefix = "The authenticity of host ";
// Tested apart from the shorter prefix: without the opening quote the text still counts as a
// host-key prompt, but no host is read.
constexpr std::string_view host_key_quoted = "The authenticity of host '";
constexpr std::string_view fingerprint_separator = " key fingerprint is ";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hexadecimal digits become that byte; everything else stays. The
// bytes are then read as UTF-8 with invalid sequences replaced.
std::string percent_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, "A", while a trailing
    // "%4" stays as written.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(char(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(s[i]);
  }
  return text::utf8_lossy(bytes);
}

Prompt text_prompt(PromptKind kind, std::string_view text) {
  Prompt p;
  p.kind = kind;
  p.text = first_chars(text, shown_text_chars);
  return p;
}

// Takes a quoted path first, so "key '/k/id': " gives /k/id. Otherwise trailing white space and
// then one colon are dropped, so "/k/id: " gives /k/id too. When nothing is left, the text is
// shown instead.
Prompt passphrase_prompt(std::string_view rest) {
  if (rest.starts_with("key ")) rest.remove_prefix(4);
  Prompt p;
  p.kind = PromptKind::passphrase;
  if (!rest.empty() && rest.front() == '\'') {
    auto close = rest.find('\'', 1);
    if (close != std::string_view::npos) {
      p.keyFile = std::string(rest.substr(1, close - 1));
      return p;
    }
  }
  std::string_view left = text::trim_end(rest);
  if (left.ends_with(':')) left.remove_suffix(1);
  if (!left.empty()) {
    p.keyFile = std::string(left);
    return p;
  }
  p.text = first_chars(rest, shown_text_chars);
  return p;
}

// The views point into `text`, which must outlive them. Empty lines in the middle are kept, but a
// final line feed adds no empty line; a carriage return is removed only before a line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (lf == std::string_view::npos) {
      if (!line.empty()) lines.push_back(line);
      break;
    }
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

Prompt host_key_prompt(std::string_view text) {
  Prompt p;
  p.kind = PromptKind::hostKey;
  auto lines = split_lines(text);
  if (!lines.empty() && lines[0].starts_with(host_key_quoted)) {
    std::string_view after = lines[0].substr(host_key_quoted.size());
    std::string_view host = after.substr(0, after.find_first_of("' "));
    if (!host.empty()) p.host = std::string(host);
  }
  if (lines.size() < 2) return p;
  // The first line with the separator ends the search: "ED25519 key fingerprint is SHA256:abc."
  // gives type ED25519 and fingerprint SHA256:abc.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto at = lines[i].find(fingerprint_separator);
    if (at == std::string_view::npos) continue;
    std::string_view type = text::trim(lines[i].substr(0, at));
    std::string_view print = text::trim(lines[i].substr(at + fingerprint_separator.size()));
    while (print.ends_with('.')) print.remove_suffix(1);
    if (!type.empty()) p.keyType = std::string(type);
    if (!print.empty()) p.fingerprint = std::string(print);
    break;
  }
  return p;
}

}  // namespace

std::string_view kind_name(PromptKind kind) {
  switch (kind) {
    case PromptKind::username: return "username";
    case PromptKind::secret: return "secret";
    case PromptKind::passphrase: return "passphrase";
    case PromptKind::hostKey: return "hostKey";
    case PromptKind::notice: return "notice";
  }
  return "secret";
}

// Cuts only in front of a byte that starts a character, so valid UTF-8 stays valid: with n = 2,
// "aéb" is cut at byte 3 and gives "aé".
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte that is not a continuation byte starts a scalar value.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

Prompt parse_url_prompt(PromptKind kind, std::string_view rest) {
  auto fallback = [&] { return text_prompt(kind, rest); };
  if (rest.empty() || rest.front() != '\'') return fallback();
  auto close = rest.find('\'', 1);
  if (close == std::string_view::npos) return fallback();
  std::string_view url = rest.substr(1, close - 1);
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return fallback();
  std::string_view scheme = url.substr(0, sep);
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  std::optional<std::string> username;
  std::string_view host = authority;
  if (auto at = authority.find('@'); at != std::string_view::npos) {
    std::string user = percent_decode(authority.substr(0, at));
    if (!user.empty()) username = std::move(user);
    host = authority.substr(at + 1);
  }
  if (scheme.empty() || host.empty()) return fallback();
  Prompt p;
  p.kind = kind;
  p.url = PromptUrl{std::string(scheme), std::string(host), std::move(username)};
  return p;
}

Prompt classify(std::string_view text, const std::optional<std::string>& ssh_mode) {
  // Tested before the prefixes, so in this mode even a text that starts like a password prompt
  // becomes a notice and asks for nothing.
  if (ssh_mode && *ssh_mode == "none") return text_prompt(PromptKind::notice, text);
  if (text.starts_with(username_prefix)) return parse_url_prompt(PromptKind::username, text.substr(username_prefix.size()));
  if (text.starts_with(password_prefix)) return parse_url_prompt(PromptKind::secret, text.substr(password_prefix.size()));
  if (text.starts_with(passphrase_prefix)) return passphrase_prompt(text.substr(passphrase_prefix.size()));
  if (text.starts_with(host_key_prefix)) return host_key_prompt(text);
  return text_prompt(PromptKind::secret, text);
}

}  // namespace vorn::askpass::prompt
