#pragma once
// An ssh-keygen key in the folder that the repository signs with and trusts for
// cara@example.com, the fixtures' committer.

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace vorn::test {

inline void use_ssh_signing(const GitRepo& repo, const TempDir& keys) {
  ASSERT_EQ(run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "t", "-f", (keys / "key").string()}).status, 0);
  write_file(keys / "allowed", "cara@example.com " + read_file(keys / "key.pub"));
  repo.git({"config", "gpg.format", "ssh"});
  repo.git({"config", "user.signingkey", (keys / "key").string()});
  repo.git({"config", "gpg.ssh.allowedSignersFile", (keys / "allowed").string()});
}

}  // namespace vorn::test
