/*
 * Exercises signing keys at three points: the check of the text, decoding from JSON, and the
 * lookup that tells whether a key can be found. The text and JSON cases need no surroundings,
 * while the lookups run against a private home folder, a throwaway gpg key store or a fake gpg
 * placed alone on PATH. Environment changes are held by scoped objects, so where they stand in a
 * test body decides which checks they affect.
 */
#include "profiles/signing.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::test {
namespace {

using profiles::Signing;
using profiles::SigningFormat;
using signing::check_key;
using signing::KeyCheck;
using signing::validate_key;

Signing ssh(std::string key) { return {SigningFormat::ssh, std::move(key), true}; }
Signing pgp(std::string key) { return {SigningFormat::openpgp, std::move(key), true}; }

TEST(SigningKey, ValidationTable) {
  std::string two_byte_4096;
  // Each pass adds one two-byte character, giving 4096 characters in 8192 bytes, which a limit
  // counted in bytes would refuse.
  for (int i = 0; i < 4096; ++i) two_byte_4096 += "\xc3\xa9";
  struct Case {
    std::string key;
    std::optional<std::string> valid;
  };
  // Outer spaces are stripped before the length is counted, so 2 + 4096 + 1 characters pass. A tab
  // or newline at an end is refused instead of stripped.
  const Case cases[] = {
      {std::string(4096, 'k'), std::string(4096, 'k')},
      {std::string(4097, 'k'), std::nullopt},
      {"  " + std::string(4096, 'k') + " ", std::string(4096, 'k')},
      {two_byte_4096, two_byte_4096},  // characters, not bytes
      {"ABCD1234\n", std::nullopt},
      {"\tABCD1234", std::nullopt},
      {"  ABCD1234  ", "ABCD1234"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"key\x7f", std::nullopt},
      {"key\xc2\x85", std::nullopt},  // U+0085
      {"key\xc2\xa0x", "key\xc2\xa0x"},
  };
  for (const auto& c : cases) {
    auto checked = validate_key(ssh(c.key));
    if (c.valid) {
      ASSERT_TRUE(checked) << c.key.substr(0, 20);
      EXPECT_EQ(checked->key, *c.valid);
    } else {
      ASSERT_FALSE(checked) << c.key.substr(0, 20);
      EXPECT_TRUE(checked.error().is(ErrorCode::signingKeyInvalid));
    }
  }
}

TEST(SigningKey, DecodingRefusesOtherFormats) {
  Signing decoded;
  profiles::from_json(nlohmann::json{{"format", "ssh"}, {"key", "k"}, {"signCommits", true}, {"extra", 1}}, decoded);
  EXPECT_EQ(decoded, ssh("k"));
  for (const char* format : {"OpenPGP", "x509"})
    EXPECT_THROW(profiles::from_json(nlohmann::json{{"format", format}, {"key", "k"}, {"signCommits", true}}, decoded),
                 std::invalid_argument);
  EXPECT_THROW(profiles::from_json(nlohmann::json{{"key", "k"}, {"signCommits", true}}, decoded), std::invalid_argument);
}

TEST(SigningKey, SshKeysAndFiles) {
  IsolatedHome home;
  write_file(home.home() / ".ssh" / "id_ed25519.pub", "ssh-ed25519 AAAA me\n");
  fs::create_directories(home.home() / ".ssh" / "folder");
  struct Case {
    std::string key;
    KeyCheck check;
  };
  // Text starting with "key::" or "ssh-" counts as found without a file. The others are paths, and
  // a folder does not pass for a key file.
  const Case cases[] = {
      {"key::ssh-ed25519 AAAA", KeyCheck::found},
      {"ssh-ed25519 AAAA", KeyCheck::found},
      {"~/.ssh/id_ed25519.pub", KeyCheck::found},
      {(home.home() / ".ssh" / "id_ed25519.pub").string(), KeyCheck::found},
      {"~/.ssh/folder", KeyCheck::missing},
      {"~/.ssh/absent", KeyCheck::missing},
      {"~", KeyCheck::missing},
  };
  for (const auto& c : cases) EXPECT_EQ(check_key(ssh(c.key)), c.check) << c.key;
  ScopedEnv no_home("HOME", std::nullopt);
  // Without HOME the password database gives root's folder, which has no such file.
  EXPECT_EQ(check_key(ssh("~/.ssh/vorn-test-no-such-key")), KeyCheck::missing);
}

// A private gpg key store with one secret key; its agent is stopped at the end.
class GpgHome {
 public:
  GpgHome() : env_("GNUPGHOME", dir_.path().string()) {
    fs::permissions(dir_.path(), fs::perms::owner_all, fs::perm_options::replace);
    RunResult made = run({"gpg", "--batch", "--passphrase", "", "--quick-gen-key", "Vorn Test <vorn@example.com>",
                          "ed25519", "sign", "never"});
    EXPECT_EQ(made.status, 0) << made.err;
  }
  // The members are still alive in this body, so gpgconf sees this GNUPGHOME and stops the agent
  // of this store.
  ~GpgHome() { run({"gpgconf", "--kill", "all"}); }

 private:
  // Must stay declared before env_, whose initialiser reads this path.
  TempDir dir_;
  ScopedEnv env_;
};

TEST(SigningKey, GpgSecretKeys) {
  GpgHome gpg;
  EXPECT_EQ(check_key(pgp("vorn@example.com")), KeyCheck::found);
  EXPECT_EQ(check_key(pgp("nobody@example.com")), KeyCheck::missing);
  EXPECT_EQ(check_key(pgp("--version")), KeyCheck::missing);  // after "--": a name, not an option
}

TEST(SigningKey, GpgMissingOrHanging) {
  TempDir bin;
  const fs::path pid_file = bin / "gpg.pid";
  // exec keeps the shell's pid, so the recorded number is that of the sleep itself. The path to
  // sleep is absolute because PATH will hold only this folder.
  write_script(bin / "gpg", "echo $$ > '" + pid_file.string() + "'\nexec /bin/sleep 60\n");
  {
    ScopedEnv path("PATH", bin.path().string());
    KillAtEnd cleanup;
    // A gpg that outlasts the 300 ms limit is reported like an absent one.
    EXPECT_EQ(check_key(pgp("ABCD"), std::chrono::milliseconds(300)), KeyCheck::gpgMissing);
    auto pids = wait_for_pids(pid_file, 1);
    ASSERT_EQ(pids.size(), 1u);
    cleanup.add(pids);
    // check_key must have ended the process, not merely stopped waiting for it.
    EXPECT_TRUE(wait_gone(pids[0]));
  }
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(check_key(pgp("ABCD")), KeyCheck::gpgMissing);
}

}  // namespace
}  // namespace vorn::test
