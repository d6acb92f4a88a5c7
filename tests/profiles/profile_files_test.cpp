// Profile files: the display name's rule, the file name's slug, creating the file,
// and writing the fields key by key, checked with git's own reading of the file and
// with the words git received.

#include "profiles/profile_files.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/document.hpp"
#include "support/fixtures.hpp"
#include "support/recording_git.hpp"

namespace vorn::profiles {
namespace {

using namespace vorn::test;
namespace fs = std::filesystem;
using git::identity::AiChoice;

// Repeats whole pieces, so a character of several bytes is never cut.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ProfileFiles, NameAndSlug) {
  struct Row {
    std::string name;
    std::optional<std::string> file;  // none: refused
    ErrorCode code = ErrorCode::nameEmpty;
  };
  const std::vector<Row> rows = {
      {" Work ", ".gitconfig-work"},
      {"Müller & Söhne", ".gitconfig-müller-söhne"},
      {"Team A / B!", ".gitconfig-team-a-b"},
      {"İ", ".gitconfig-i\xCC\x87"},
      {"ΟΔΟΣ", ".gitconfig-οδοσ"},
      {"Work\t", ".gitconfig-work"},
      {"--!", std::nullopt, ErrorCode::nameEmpty},
      {"   ", std::nullopt, ErrorCode::nameEmpty},
      {repeat("a", 64), ".gitconfig-" + repeat("a", 64)},
      {repeat("語", 64), ".gitconfig-" + repeat("語", 64)},
      {repeat("a", 65), std::nullopt, ErrorCode::nameTooLong},
      {"Wo\trk", std::nullopt, ErrorCode::nameControlChar},
  };
  for (const Row& row : rows) {
    auto name = check_name(row.name);
    // Either step can refuse, and the row's code is compared with whichever error came first.
    auto file = name ? file_name(*name) : Result<std::string>(std::unexpected(name.error()));
    if (row.file) {
      ASSERT_TRUE(file) << row.name;
      EXPECT_EQ(*file, *row.file) << row.name;
    } else {
      ASSERT_FALSE(file) << row.name;
      EXPECT_TRUE(file.error().is(row.code)) << row.name;
    }
  }
  EXPECT_EQ(check_name(" Work ").value(), "Work");
}

TEST(ProfileFiles, CreateFileNeverOpensAnExistingOne) {
  TempDir home;
  auto made = create_file(home.path(), " Work ");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, home.path() / ".gitconfig-work");
  EXPECT_EQ(fs::file_size(*made), 0u);
  write_file(*made, "[user]\n\tname = kept\n");
  // A different name with the same slug: both give work, so the second call meets the first one's
  // file and must leave its content alone.
  auto again = create_file(home.path(), "work!");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(ErrorCode::profileFileExists));
  EXPECT_EQ(read_file(*made), "[user]\n\tname = kept\n");
  // A home folder that is missing is an io error, not a refusal.
  auto io = create_file(home.path() / "missing", "Other");
  ASSERT_FALSE(io);
  EXPECT_TRUE(io.error().is(ErrorKind::io));
}

// Pairs one profile file in an isolated home with a git that records its calls, so a test can
// check both what the file holds and which writes led there. The path guard is declared after the
// recorder and so goes first, which restores the PATH while the recorder still exists.
struct ProfileFile {
  IsolatedHome home;
  fs::path file = home.home() / ".gitconfig-p";
  RecordingGit git;
  std::unique_ptr<ScopedEnv> path = git.on_path();

  std::string list() const { return vorn::test::run({"git", "config", "-f", file.string(), "--list"}).out; }
  // Uses --add so that a key can be given several values; a plain set would replace the earlier
  // one.
  void set(const std::string& key, const std::string& value) const {
    vorn::test::run({"git", "config", "-f", file.string(), "--add", key, value});
  }
  // The write runs of the last call: listings and boolean reads left out.
  std::string writes() const {
    std::string out;
    std::string all = git.calls();
    for (std::size_t at = 0; at < all.size();) {
      std::size_t nl = all.find('\n', at);
      std::string line = all.substr(at, nl - at);
      // Keeps what follows the file name. The 10 is the length of "config -f " and the 1 skips the
      // space after the file, so a call ending in "--replace-all -- gpg.format openpgp" is
      // returned as just that.
      if (line.find("--replace-all") != std::string::npos || line.find("--unset-all") != std::string::npos)
        out += line.substr(line.find("config -f ") + 10 + file.string().size() + 1) + "\n";
      // Counts on each recorded call ending in a newline; without one the search position would
      // wrap round to 0.
      at = nl + 1;
    }
    return out;
  }
};

// The spaces around the email are deliberate: the file has to end up with a@x, and a second save
// must not take them for a change.
ProfileFields fields(std::optional<Signing> signing = std::nullopt) {
  ProfileFields f;
  f.name = "P";
  f.userName = "Ann";
  f.email = " a@x ";
  f.signing = std::move(signing);
  return f;
}

TEST(ProfileFiles, UnchangedFieldsRunNoWrite) {
  ProfileFile p;
  ASSERT_TRUE(write_contents(p.file, fields(Signing{SigningFormat::ssh, "key", true})));
  // The listing follows the order in which the keys were written, so this fixes the order as well
  // as the values.
  EXPECT_EQ(p.list(), "vorn.name=P\nuser.name=Ann\nuser.email=a@x\nuser.signingkey=key\ngpg.format=ssh\n"
                      "commit.gpgsign=true\n");
  p.git.clear();
  // The key differs only in its spaces, which are trimmed before the comparison, so the save finds
  // nothing to write.
  ASSERT_TRUE(write_contents(p.file, fields(Signing{SigningFormat::ssh, " key ", true})));
  EXPECT_EQ(p.writes(), "");
  // Reading the flag as a boolean lets git turn spellings such as yes or on into true, so those
  // would count as unchanged too.
  EXPECT_TRUE(p.git.mentioned("--type=bool --get commit.gpgsign"));
}

TEST(ProfileFiles, SigningKeys) {
  ProfileFile p;
  // A new openpgp profile gets no format; false without a flag writes none.
  ASSERT_TRUE(write_contents(p.file, fields(Signing{SigningFormat::openpgp, "K", false})));
  EXPECT_EQ(p.list(), "vorn.name=P\nuser.name=Ann\nuser.email=a@x\nuser.signingkey=K\n");
  // ssh, then back to openpgp: "openpgp" is written over "ssh".
  ASSERT_TRUE(write_contents(p.file, fields(Signing{SigningFormat::ssh, "K", false})));
  p.git.clear();
  ASSERT_TRUE(write_contents(p.file, fields(Signing{SigningFormat::openpgp, "K", false})));
  // One write is enough: the key is still K, and the flag is absent, which already means false.
  EXPECT_EQ(p.writes(), "--replace-all -- gpg.format openpgp\n");
  // An unreadable flag is overwritten whatever signCommits is.
  p.set("commit.gpgsign", "maybe");
  p.git.clear();
  ASSERT_TRUE(write_contents(p.file, fields(Signing{SigningFormat::openpgp, "K", false})));
  EXPECT_EQ(p.writes(), "--replace-all -- commit.gpgsign false\n");
  // Signing off with a key unsets the three keys.
  p.git.clear();
  ASSERT_TRUE(write_contents(p.file, fields()));
  EXPECT_EQ(p.writes(),
            "--unset-all -- user.signingkey\n--unset-all -- gpg.format\n--unset-all -- commit.gpgsign\n");
  // Without a key, hand-made format and flag stay.
  p.set("gpg.format", "x509");
  p.set("commit.gpgsign", "true");
  p.git.clear();
  // The previous save removed the signing key, so signing already counts as off here. The save
  // then leaves the other two keys as it finds them.
  ASSERT_TRUE(write_contents(p.file, fields()));
  EXPECT_EQ(p.writes(), "");
}

TEST(ProfileFiles, AiChoiceAndRepeatedKeys) {
  ProfileFile p;
  p.set("vorn.ai", "copilot");
  // No choice in the fields means the key is removed, as long as the file holds a value that is
  // known.
  ASSERT_TRUE(write_contents(p.file, fields()));
  EXPECT_EQ(p.list().find("vorn.ai"), std::string::npos);
  // An unknown value is kept when the fields name no choice. Naming one replaces it, and none is a
  // choice of its own that is written out, unlike a field left empty.
  p.set("vorn.ai", "gemini");
  ASSERT_TRUE(write_contents(p.file, fields()));
  EXPECT_NE(p.list().find("vorn.ai=gemini"), std::string::npos);
  auto with_ai = fields();
  with_ai.ai = AiChoice::none;
  ASSERT_TRUE(write_contents(p.file, with_ai));
  EXPECT_NE(p.list().find("vorn.ai=none"), std::string::npos);

  // Three values: equal to the last, nothing is written; else collapsed into one.
  for (const char* v : {"a", "b", "Ann"}) p.set("user.name", v);
  p.git.clear();
  ASSERT_TRUE(write_contents(p.file, with_ai));
  EXPECT_EQ(p.writes(), "");
  auto renamed = with_ai;
  renamed.userName = "Bo";
  ASSERT_TRUE(write_contents(p.file, renamed));
  // Asks for all values of the key: a single line shows that the earlier ones were replaced, not
  // just followed by a new one.
  EXPECT_EQ(vorn::test::run({"git", "config", "-f", p.file.string(), "--get-all", "user.name"}).out, "Bo\n");
}

TEST(ProfileFiles, ValidationComesFirst) {
  ProfileFile p;
  struct Row {
    ProfileFields fields;
    ErrorCode code;
  };
  // Starts from fields that pass and changes one of them, so each row can fail for one reason
  // only.
  auto with = [](auto change) {
    ProfileFields f = fields();
    change(f);
    return f;
  };
  const std::vector<Row> rows = {
      {with([](ProfileFields& f) { f.email = "a b@x"; }), ErrorCode::identityInvalid},
      {with([](ProfileFields& f) { f.userName = "A <b>"; }), ErrorCode::identityInvalid},
      {with([](ProfileFields& f) { f.github = "-octo"; }), ErrorCode::githubLoginInvalid},
      {with([](ProfileFields& f) { f.signing = Signing{SigningFormat::ssh, "  ", true}; }),
       ErrorCode::signingKeyInvalid},
      {with([](ProfileFields& f) { f.name = " "; }), ErrorCode::nameEmpty},
  };
  for (const Row& row : rows) {
    auto st = write_contents(p.file, row.fields);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(row.code));
  }
  // The checks of all fields come before the first write: a bad value must not leave a
  // half-written file, or even an empty one, and git is not run at all.
  EXPECT_FALSE(fs::exists(p.file));
  EXPECT_EQ(p.git.calls(), "");
}

TEST(ProfileFiles, AFileLockedByGitFailsAtItsFirstWrite) {
  ProfileFile p;
  ASSERT_TRUE(write_contents(p.file, fields()));
  // Git creates this file itself while it writes, so one that is already there makes the write
  // fail. The new name is what gives the save something to write.
  write_file(p.file.string() + ".lock", "");
  auto renamed = fields();
  renamed.name = "Q";
  auto st = write_contents(p.file, renamed);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrorKind::repoBusy));
}

TEST(ProfileFiles, FieldsDecoding) {
  // A null for signing is read as no signing, and a key that is missing leaves its field empty.
  auto f = nlohmann::json::parse(R"({"name":"W","ai":"copilot","signing":null})").get<ProfileFields>();
  EXPECT_EQ(f.name, "W");
  EXPECT_EQ(f.ai, AiChoice::copilot);
  EXPECT_FALSE(f.userName);
  for (const char* bad : {R"({"ai":null})", R"({"name":"W","ai":"gemini"})", R"({"name":"W","ai":1})"}) {
    try {
      (void)nlohmann::json::parse(bad).get<ProfileFields>();
      ADD_FAILURE() << bad;
    } catch (const std::exception& e) {
      std::string what = e.what();
      // Picks the row whose ai is a string. Only there does the error have to list the accepted
      // choices; of the other two, one lacks the name and one has a number.
      if (std::string(bad).find("ai\":\"") != std::string::npos) {
        EXPECT_NE(what.find("`claude`"), std::string::npos) << what;
        EXPECT_NE(what.find("`copilot`"), std::string::npos) << what;
      }
    }
  }
}

TEST(ProfileFiles, FieldsDecodingFailuresKeepTheirTexts) {
  // A value of the wrong type and a string outside the choices get different texts. The first row
  // has two oddities, and the missing name is the one reported.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"ai":null})", "missing field `name`"},
      {R"(["W"])", "invalid type, expected struct ProfileFields"},
      {R"({"name":"W","ai":1})", "invalid type for `ai`, expected `claude` or `copilot`"},
      {R"({"name":"W","ai":"gemini"})", "unknown variant `gemini`, expected `claude` or `copilot`"},
  };
  for (const auto& [bad, text] : cases) {
    try {
      (void)nlohmann::json::parse(bad).get<ProfileFields>();
      // Reached only if decoding let the input through. An exception of another type is not caught
      // below and fails the test as well.
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), text) << bad;
    }
  }
}

TEST(ProfileFiles, RegisterFile) {
  IsolatedHome home;
  write_file(home.home() / ".gitconfig-w", "");
  settings::Settings s;
  // Listed by its full path and then registered with the tilde: both mean the same file, so the
  // list stays at one entry.
  s.profileFiles = {(home.home() / ".gitconfig-w").string()};
  ASSERT_TRUE(register_file(s, "~/.gitconfig-w"));
  EXPECT_EQ(s.profileFiles.size(), 1u);
  // A tilde alone names the home folder, not a file in it, and with a backslash after it it is not
  // taken for the home folder. Blank text and control characters get the other code.
  for (auto [path, code] : {std::pair{"rel/p", ErrorCode::pathNotAbsolute}, {"~\\p", ErrorCode::pathNotAbsolute},
                            {"~", ErrorCode::pathNotAbsolute}, {"  ", ErrorCode::includeValueInvalid},
                            {"/a\tb", ErrorCode::includeValueInvalid}}) {
    auto st = register_file(s, path);
    ASSERT_FALSE(st) << path;
    EXPECT_TRUE(st.error().is(code)) << path;
  }
  // One entry is there already, so these 15 fill the list to its limit of 16.
  for (int i = 1; i < 16; ++i) ASSERT_TRUE(register_file(s, "/p/" + std::to_string(i)));
  EXPECT_TRUE(register_file(s, "/p/new").error().is(ErrorCode::tooManyProfiles));
  // A file that is already listed is still accepted when the list is full, because nothing has to
  // be added.
  EXPECT_TRUE(register_file(s, "~/.gitconfig-w"));
  EXPECT_EQ(s.profileFiles.size(), 16u);
}

}  // namespace
}  // namespace vorn::profiles
