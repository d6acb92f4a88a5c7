/*
 * Reads a commit signing record from JSON, checks its key text and looks for that key on this
 * machine. from_json leaves the key as given and validate_key returns it trimmed. check_key uses
 * the text unchanged, so a leading space would defeat its prefix tests unless validate_key ran
 * first.
 */
#include "profiles/signing.hpp"

#include <sys/stat.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "process/process.hpp"

namespace vorn::profiles {

void from_json(const nlohmann::json& j, Signing& signing) {
  using fields::or_throw;
  // The indexes 0, 1 and 2 used below follow the order of this list, so the two must change
  // together.
  auto f = or_throw(fields::Record::read(j, {"format", "key", "signCommits"}, "struct Signing", fields::Form::object,
                                         fields::Punct::comma));
  const auto name = or_throw(f.string(0));
  if (name == "openpgp") signing.format = SigningFormat::openpgp;
  else if (name == "ssh") signing.format = SigningFormat::ssh;
  else throw std::invalid_argument(fields::unknown_variant(name, "`openpgp` or `ssh`"));
  signing.key = or_throw(f.string(1));
  signing.signCommits = or_throw(f.boolean(2));
}

}  // namespace vorn::profiles

namespace vorn::signing {

namespace {

constexpr std::size_t longest_key = 4096;

// Characters of valid UTF-8 text, each as its code point.
template <class Visit>
void each_character(std::string_view text, Visit visit) {
  // The lead byte alone sets the length and continuation bytes are not checked, so callers must
  // pass valid UTF-8. For C3 A9, n is 2, the lead keeps 0x03, and (0x03 << 6) | 0x29 gives 0xE9.
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Keeps a sequence cut off by the end of the text from being read past it.
    n = std::min(n, text.size() - i);
    char32_t c = n == 1 ? lead : char32_t(lead & (0x7F >> n));
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    visit(c);
    i += n;
  }
}

bool is_file(const std::filesystem::path& path) {
  // stat follows symbolic links, so a link to a regular file counts and a folder does not.
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string_view key_check_name(KeyCheck check) {
  switch (check) {
    case KeyCheck::found: return "found";
    case KeyCheck::missing: return "missing";
    default: return "gpgMissing";
  }
}

Result<profiles::Signing> validate_key(profiles::Signing signing) {
  const auto invalid = [] { return std::unexpected(CommandError::refused(ErrorCode::signingKeyInvalid)); };
  // Text that is not UTF-8 reaches here only through a hand-edited profile; it is no key.
  if (text::utf8_lossy(signing.key) != signing.key) return invalid();
  const std::string_view trimmed = text::trim(signing.key);
  std::size_t count = 0;
  // The limit is in characters, not bytes: 4096 two-byte characters take 8192 bytes and still
  // pass.
  each_character(trimmed, [&](char32_t) { ++count; });
  if (count < 1 || count > longest_key) return invalid();
  bool control = false;
  // This looks at the untrimmed key, so a trailing newline is refused instead of being trimmed
  // away.
  each_character(signing.key, [&](char32_t c) { control = control || c < 0x20 || (c >= 0x7F && c <= 0x9F); });
  if (control) return invalid();
  signing.key = std::string(trimmed);
  return signing;
}

KeyCheck check_key(const profiles::Signing& signing, std::chrono::milliseconds gpg_limit) {
  const std::string& key = signing.key;
  if (signing.format == profiles::SigningFormat::ssh) {
    if (key.starts_with("key::") || key.starts_with("ssh-")) return KeyCheck::found;
    std::filesystem::path path = key;
    if (key.starts_with("~/")) {
      auto home = paths::home_dir();
      if (!home) return KeyCheck::missing;
      // Dropping both characters keeps the right side relative; with its slash left on, it would
      // replace the home folder instead of extending it.
      path = *home / key.substr(2);
    }
    return is_file(path) ? KeyCheck::found : KeyCheck::missing;
  }
  process::Command gpg("gpg");
  // The "--" ends gpg's options, so a key that starts with a dash is not taken as one.
  gpg.args({"--list-secret-keys", "--with-colons", "--"}).arg(key);
  auto ran = process::run(std::move(gpg), std::nullopt, gpg_limit);
  if (!ran) return KeyCheck::gpgMissing;
  return *ran ? KeyCheck::found : KeyCheck::missing;
}

}  // namespace vorn::signing
