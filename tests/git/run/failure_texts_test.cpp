/*
 * Feeds sample git and ssh messages to the classifiers and checks the error kind each one answers,
 * then checks the text search by itself. The first test sends each row to one of three readers and
 * compares kinds, with a separate look at the host taken from a changed-key message. The second
 * calls the search directly with a text and a family of phrases, so a wrong match shows up there
 * without a classifier in between.
 */
#include "git/run/failure_texts.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "git/net/failure.hpp"
#include "git/run/cli.hpp"

namespace vorn::git {
namespace {

// Which kind each classifier makes of git's words, read from the one table.
TEST(FailureTexts, EveryClassifierReadsTheTable) {
  // The reader is part of each case because the answer depends on it: "invalid reference" falls
  // back to the git kind through worktree, while an unknown text gives no error at all through
  // network.
  enum class Reader { failure, worktree, network };
  struct Case {
    Reader reader;
    std::string err;
    std::optional<ErrorKind> kind;  // none: the classifier does not know the text
  } cases[] = {
      {Reader::failure, "fatal: Unable to create '/r/.git/index.lock': File exists.", ErrorKind::repoBusy},
      {Reader::failure, "remote: fatal: Unable to create '/r/.git/index.lock': File exists.", ErrorKind::git},
      {Reader::failure, "error: could not lock config file /r/.git/config: File exists", ErrorKind::repoBusy},
      {Reader::failure, "fatal: detected dubious ownership in repository at '/r'", ErrorKind::repoRead},
      {Reader::failure, "fatal: bad revision 'x'", ErrorKind::git},
      {Reader::worktree, "error: Your local changes to the following files would be overwritten by checkout:",
       ErrorKind::localChanges},
      {Reader::worktree, "error: Entry 'a' not uptodate. Cannot merge.", ErrorKind::localChanges},
      {Reader::worktree, "fatal: Unable to create '/r/.git/index.lock': File exists.", ErrorKind::repoBusy},
      {Reader::worktree, "fatal: invalid reference: x", ErrorKind::git},
      {Reader::network, "@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@\nHost key for example.com has changed",
       ErrorKind::hostKeyChanged},
      {Reader::network, "Host key verification failed.", ErrorKind::hostKeyUnknown},
      {Reader::network, "remote: The 'org' organization has enabled or enforced SAML SSO.", ErrorKind::ssoBlocked},
      {Reader::network, "fatal: Authentication failed for 'https://example.com/r'", ErrorKind::authFailed},
      {Reader::network, "git@example.com: Permission denied (publickey).", ErrorKind::authFailed},
      {Reader::network, "fatal: unable to access 'https://x/': Could not resolve host: x", ErrorKind::networkFailed},
      {Reader::network, "fatal: couldn't find remote ref nope", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // Only the error text varies between rows; the status stays 128 and standard output empty. The
    // network reader takes the text alone.
    const cli::GitOutput output{128, "", c.err};
    std::optional<CommandError> error;
    switch (c.reader) {
      case Reader::failure: error = cli::failure_error(output); break;
      case Reader::worktree: error = cli::worktree_failure(output); break;
      case Reader::network: error = net::classify_failure(c.err); break;
    }
    // Has to stop the test on a mismatch: an error where none was expected would otherwise lead to
    // dereferencing an empty c.kind below.
    ASSERT_EQ(error.has_value(), c.kind.has_value());
    if (error) {
      EXPECT_TRUE(error->is(*c.kind)) << error->message();
    }
  }
  // The changed host key names its host.
  auto changed = net::classify_failure("REMOTE HOST IDENTIFICATION HAS CHANGED\nHost key for example.com has changed");
  // Guards the dereference that follows. The host is the word between "Host key for" and "has
  // changed", here on the second line.
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->host(), "example.com");
}

TEST(FailureTexts, MentionsFindsAnyTextOfAFamily) {
  struct Case {
    std::string_view text;
    failures::Texts family;
    bool found;
  } cases[] = {
      {"nothing added to commit but untracked files present", failures::nothing_to_commit, true},
      {"On branch main\nnothing to commit, working tree clean", failures::nothing_to_commit, true},
      {"NOTHING TO COMMIT", failures::nothing_to_commit, false},
      {"error: failed to push some refs\n ! [rejected] main -> main (fetch first)", failures::push_rejected, true},
      {"remote: Repository not found.", failures::repo_not_found, true},
      {"", failures::local_changes, false},
  };
  // The rows show that a phrase may stand on a later line, that letter case counts, and that an
  // empty text matches nothing.
  for (const Case& c : cases) EXPECT_EQ(failures::mentions(c.text, c.family), c.found) << c.text;
  EXPECT_TRUE(failures::mentions("a: is not fully merged", failures::not_fully_merged));
  // The last two words alone are not enough; the pair differs in "is not".
  EXPECT_FALSE(failures::mentions("fully merged", failures::not_fully_merged));
}

}  // namespace
}  // namespace vorn::git
