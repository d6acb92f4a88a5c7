/*
 * Turns edited profile fields into a git configuration file and keeps the list of such files in
 * the settings. A display name passes check_name, becomes a slug through file_name, and
 * create_file reserves that path. write_contents then checks the fields, takes one snapshot of the
 * file's values, and passes its keys through set_key, which compares against that snapshot and
 * runs git only for a difference. Since checks come before the first write, a refused field leaves
 * the file as it was. register_file is a separate step that changes only the settings object it is
 * given.
 */
#include "profiles/profile_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/io.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/github/hosts.hpp"
#include "git/github/login.hpp"
#include "profiles/signing.hpp"
#include "settings/document.hpp"

namespace vorn::profiles {

namespace fs = std::filesystem;
namespace identity = git::identity;

namespace {

// Counted in characters of the trimmed name, not in bytes.
constexpr std::size_t longest_name = 64;
constexpr std::size_t longest_user_name = 128;
constexpr std::size_t longest_email = 254;

CommandError refused(ErrorCode code) { return CommandError::refused(code); }

// Calls `visit` with each scalar value of the text; an invalid byte gives U+FFFD.
template <class Visit>
void each_scalar(std::string_view text, Visit visit) {
  // U8_NEXT moves i past the bytes it reads, which is why the loop header has no increment. It
  // gives a negative value for an ill-formed sequence.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t length = std::int32_t(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    visit(c < 0 ? UChar32(0xFFFD) : c);
  }
}

// The alphabetic property does not cover digits, so three number categories are added: decimal
// digits such as 7, letter numbers such as the Roman numeral U+2167, and other numbers such as
// superscript two.
bool letter_or_digit(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Appends nothing when the value has no UTF-8 form, such as a surrogate.
void append_utf8(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t at = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), at, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buffer, std::size_t(at));
}

// The full lower-case mapping of one scalar on its own, with the root locale: no
// language rules and no context (a lone capital sigma stays the medial form).
void append_lower(std::string& out, UChar32 c) {
  // One scalar takes at most two UTF-16 units.
  UChar source[2];
  std::int32_t length = 0;
  UBool error = false;
  U16_APPEND(source, length, 2, c, error);
  if (error) {  // not a scalar: kept as it is
    append_utf8(out, c);
    return;
  }
  // The result can be longer than the source: U+0130 becomes "i" followed by the combining dot
  // U+0307. A result that does not fit counts as a failure and leaves the scalar unchanged.
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t size = u_strToLower(lowered, 8, source, length, "", &status);
  if (U_FAILURE(status)) {
    append_utf8(out, c);
    return;
  }
  for (std::int32_t i = 0; i < size;) {
    UChar32 l;
    U16_NEXT(lowered, i, size, l);
    append_utf8(out, l);
  }
}

bool holds_white_space(std::string_view text) {
  bool found = false;
  each_scalar(text, [&](UChar32 c) { found = found || u_isUWhiteSpace(c); });
  return found;
}

// A text field that is written when it holds more than white space.
std::optional<std::string> given(const std::optional<std::string>& value) {
  // Trimming serves only the blank test and the value comes back as typed. write_contents trims
  // the login itself and hands the other texts to check_ident_text.
  if (!value || text::trim(*value).empty()) return std::nullopt;
  return value;
}

// A key that is present but empty gives an empty string, not none, so that set_key can still tell
// that there is a line to unset.
std::optional<std::string> current(const identity::ConfigMap& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// What the file says about commit.gpgsign before a write. "absent" and "off" are kept apart
// because only an absent flag lets write_contents skip writing "false" without comparing.
enum class Flag : unsigned char { absent, off, on, unreadable };

// Asks for the parsed flag only when the snapshot has the key. A value that cannot be read as a
// flag becomes a state of its own, so that a save can replace it; other errors end the save.
Result<Flag> signing_flag(const fs::path& file, const identity::ConfigMap& map) {
  if (!map.contains("commit.gpgsign")) return Flag::absent;
  auto read = identity::read_gpgsign(file);
  if (!read) {
    if (read.error().is(ErrorCode::signingKeyInvalid)) return Flag::unreadable;
    return std::unexpected(std::move(read.error()));
  }
  if (!*read) return Flag::absent;
  return **read ? Flag::on : Flag::off;
}

}  // namespace

// Takes the record apart by position. An unknown "ai" word throws here, so a ProfileFields read
// from JSON holds either a parsed choice or none.
void from_json(const nlohmann::json& j, ProfileFields& out) {
  // The keys' places in the record.
  enum : std::size_t { name_at, user_name_at, email_at, github_at, signing_at, ai_at };
  // The order of this list must match the enum above, because the values are fetched by index.
  const auto f = fields::or_throw(fields::Record::read(
      j, {"name", {"userName", false}, {"email", false}, {"github", false}, {"signing", false}, {"ai", false}},
      "struct ProfileFields", fields::Form::object, fields::Punct::comma));
  out.name = f.at(name_at).get<std::string>();
  auto text = [&](std::size_t i) -> std::optional<std::string> {
    if (f.at(i).is_null()) return std::nullopt;
    return f.at(i).get<std::string>();
  };
  out.userName = text(user_name_at);
  out.email = text(email_at);
  out.github = text(github_at);
  if (!f.at(signing_at).is_null()) out.signing = f.at(signing_at).get<Signing>();
  out.ai.reset();
  if (const nlohmann::json& value = f.at(ai_at); !value.is_null()) {
    // The type is tested first because get_ref throws its own, differently worded error for a
    // value that is not a string.
    if (!value.is_string())
      throw std::invalid_argument(fields::wrong_type("ai", "`claude` or `copilot`", fields::Punct::comma));
    const auto& word = value.get_ref<const std::string&>();
    out.ai = identity::parse_ai_choice(word);
    if (!out.ai) throw std::invalid_argument(fields::unknown_variant(word, "`claude` or `copilot`"));
  }
}

// Trims before measuring, so 64 characters with spaces around them still pass. The result is a
// copy and does not depend on the caller's buffer.
Result<std::string> check_name(std::string_view name) {
  std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return std::unexpected(refused(ErrorCode::nameEmpty));
  if (text::char_count(trimmed) > longest_name) return std::unexpected(refused(ErrorCode::nameTooLong));
  if (text::has_control_char(trimmed)) return std::unexpected(refused(ErrorCode::nameControlChar));
  return std::string(trimmed);
}

// Builds the slug scalar by scalar: letters and digits are lower-cased, and a run of anything else
// becomes one hyphen, with none at either end. "Work & Home" gives ".gitconfig-work-home".
// Different names can share a file name: "Work" and "work!" both give ".gitconfig-work", and
// create_file then refuses the second.
Result<std::string> file_name(std::string_view trimmed) {
  std::string slug;
  each_scalar(trimmed, [&](UChar32 c) {
    if (letter_or_digit(c))
      append_lower(slug, c);
    else if (!slug.empty() && slug.back() != '-')
      slug.push_back('-');
  });
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) return std::unexpected(refused(ErrorCode::nameEmpty));
  return ".gitconfig-" + slug;
}

// Leaves an empty file whose descriptor closes on return; the fields are written separately by
// write_contents.
Result<fs::path> create_file(const fs::path& home, std::string_view name) {
  auto checked = check_name(name);
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto file = file_name(*checked);
  if (!file) return std::unexpected(std::move(file.error()));
  fs::path path = home / *file;
  // Created only when absent, in one step: an existing file is never opened.
  io::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  // With O_EXCL a symbolic link at the path also counts as existing, even if its target is
  // missing. The mode 0666 is narrowed by the process's umask.
  if (!fd) {
    if (errno == EEXIST) return std::unexpected(refused(ErrorCode::profileFileExists));
    return std::unexpected(CommandError::from_errno(errno));
  }
  return path;
}

// The comparison uses the snapshot in the context, which is not updated after a write, so a second
// call for the same key would still compare with the old value.
Status set_key(const WriteContext& context, const std::string& key, const std::optional<std::string>& value) {
  auto now = current(context.current, key);
  if (!value) {
    // git reports an error when asked to unset a key that is not there, so this case must not
    // reach it.
    if (!now) return {};
    return identity::write_config_file(context.file, {"--unset-all", "--", key});
  }
  // An empty stored value never counts as equal, so the key is written again.
  if (now && !now->empty() && *now == *value) return {};
  // --replace-all leaves a single line for a key that had several. The "--" keeps a value that
  // starts with a hyphen from being read as an option.
  return identity::write_config_file(context.file, {"--replace-all", "--", key, *value});
}

// Works in two phases: the checks below fill local copies without touching the file, and the
// writes start only after the file's present state has been read. A new check belongs before the
// first set call.
Status write_contents(const fs::path& file, const ProfileFields& fields) {
  auto name = check_name(fields.name);
  if (!name) return std::unexpected(std::move(name.error()));
  std::optional<std::string> user_name;
  if (auto v = given(fields.userName)) {
    auto checked = identity::check_ident_text(*v, longest_user_name);
    if (!checked) return std::unexpected(std::move(checked.error()));
    user_name = std::move(*checked);
  }
  std::optional<std::string> email;
  if (auto v = given(fields.email)) {
    auto checked = identity::check_ident_text(*v, longest_email);
    if (!checked) return std::unexpected(std::move(checked.error()));
    // Checked here in addition to check_ident_text, because a user name may contain spaces while
    // an email may not.
    if (holds_white_space(*checked)) return std::unexpected(refused(ErrorCode::identityInvalid));
    email = std::move(*checked);
  }
  std::optional<std::string> login;
  if (auto v = given(fields.github)) {
    std::string trimmed(text::trim(*v));
    if (auto valid = github::validate_login(trimmed); !valid) return valid;
    login = std::move(trimmed);
  }
  std::optional<Signing> signing;
  if (fields.signing) {
    auto valid = signing::validate_key(*fields.signing);
    if (!valid) return std::unexpected(std::move(valid.error()));
    signing = std::move(*valid);
  }

  WriteContext context{{}, file};
  // Without a file the snapshot stays empty: keys to unset are then skipped, and the first key to
  // set makes git create the file.
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    auto map = identity::config_map(file);
    if (!map) return std::unexpected(std::move(map.error()));
    context.current = std::move(*map);
  }
  // Remembered from the snapshot because user.signingkey may be unset further down, before this
  // answer is needed.
  auto signing_key = current(context.current, "user.signingkey");
  bool had_key = signing_key && !signing_key->empty();
  auto flag = signing_flag(file, context.current);
  if (!flag) return std::unexpected(std::move(flag.error()));

  // Each key is set at most once in a call, which is what lets the comparisons rely on a snapshot
  // that is not refreshed.
  auto set = [&](const std::string& key, const std::optional<std::string>& value) {
    return set_key(context, key, value);
  };
  if (auto st = set("vorn.name", *name); !st) return st;
  if (auto st = set("user.name", user_name); !st) return st;
  if (auto st = set("user.email", email); !st) return st;
  if (auto st = set("user.signingkey", signing ? std::optional(signing->key) : std::nullopt); !st) return st;
  if (!signing) {
    // Signing settings made by hand in a file without a key are left alone.
    if (had_key) {
      // Dropping the key of a profile takes its format and its signing flag along, since they
      // belonged to that key.
      if (auto st = set("gpg.format", std::nullopt); !st) return st;
      if (auto st = set("commit.gpgsign", std::nullopt); !st) return st;
    }
  } else {
    // Only ssh or not ssh is compared. A file without gpg.format that should use openpgp gets no
    // line, and another format such as "x509" stays when openpgp is wanted, matching how
    // parse_profile_file reads it.
    auto format = current(context.current, "gpg.format");
    bool ssh_now = format && *format == "ssh";
    bool want_ssh = signing->format == SigningFormat::ssh;
    if (ssh_now != want_ssh) {
      if (auto st = set("gpg.format", std::string(signing_format_name(signing->format))); !st) return st;
    }
    // Compares the meaning of the flag, not its text: a value that already reads as the wanted
    // flag keeps its spelling. With the flag on and signCommits false, "false" is written; with no
    // flag and signCommits false, nothing is.
    bool write_flag = false;
    switch (*flag) {
      case Flag::on:
      case Flag::off:
        write_flag = (*flag == Flag::on) != signing->signCommits;
        break;
      case Flag::absent:
        write_flag = signing->signCommits;
        break;
      case Flag::unreadable:
        write_flag = true;
        break;
    }
    if (write_flag) {
      if (auto st = set("commit.gpgsign", std::string(signing->signCommits ? "true" : "false")); !st) return st;
    }
  }
  if (auto st = set(github::hosts::username_key(), login); !st) return st;

  // With no choice given, a known word or an empty value is unset by the last line, while an
  // unknown word ends the function early.
  std::optional<std::string> ai;
  if (fields.ai) {
    ai = std::string(identity::ai_choice_name(*fields.ai));
  } else if (auto now = current(context.current, "vorn.ai"); now && !now->empty() && !identity::parse_ai_choice(*now)) {
    return {};  // a word this program did not write stays
  }
  return set("vorn.ai", ai);
}

// The home folder of another user, written "~name/", does not pass as "~/".
Status check_profile_path(std::string_view path) {
  if (text::trim(path).empty() || text::has_control_char(path))
    return std::unexpected(refused(ErrorCode::includeValueInvalid));
  if (!paths::is_absolute_path(path) && !path.starts_with("~/"))
    return std::unexpected(refused(ErrorCode::pathNotAbsolute));
  return {};
}

// Looks for the file before testing the limit, so listing a file again succeeds even when the list
// is full. With 16 entries a new file is refused. The path is stored as given, with "~/" left
// unexpanded.
Status register_file(settings::Settings& settings, const std::string& path) {
  if (auto st = check_profile_path(path); !st) return st;
  auto home = paths::home_dir();
  for (const std::string& listed : settings.profileFiles)
    if (same_file(listed, path, home)) return {};
  if (settings.profileFiles.size() >= max_profiles) return std::unexpected(refused(ErrorCode::tooManyProfiles));
  settings.profileFiles.push_back(path);
  return {};
}

}  // namespace vorn::profiles
