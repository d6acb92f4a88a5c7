#include "base/error.hpp"

#include <cerrno>
#include <set>
#include <system_error>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vorn;
using nlohmann::json;

namespace {

struct KindCase {
  int byte;
  const char* name;
  const char* message_template;
};

// Every kind with its descriptor byte and message template.
const KindCase kind_cases[] = {
    {129, "gitMissing", "git was not found on PATH"},
    {130, "notARepo", "not a git repository: {}"},
    {131, "git", "git exited with code {}: {}"},
    {132, "io", "I/O error: {}"},
    {133, "settings", "settings error: {}"},
    {134, "repoRead", "could not read the repository: {}"},
    {135, "unknownCommit", "unknown commit: {}"},
    {136, "staleDiff", "the diff changed since it was loaded"},
    {137, "repoBusy", "another git process holds the index lock"},
    {138, "hookFailed", "a commit hook failed"},
    {139, "nothingToCommit", "nothing is staged to commit"},
    {140, "noRemote", "the repository has no remote"},
    {141, "pushRejected", "the remote rejected the push"},
    {142, "authFailed", "git could not authenticate with the remote"},
    {143, "ssoBlocked", "GitHub single sign-on blocked the request"},
    {144, "hostKeyUnknown", "SSH does not trust the remote host yet"},
    {145, "hostKeyChanged", "the remote host's SSH key changed"},
    {146, "networkFailed", "git could not reach the remote"},
    {147, "timedOut", "the remote stopped responding"},
    {148, "cancelled", "the network operation was cancelled"},
    {149, "staleLease", "the remote branch moved since it was last fetched"},
    {150, "localChanges", "local changes would be overwritten"},
    {151, "branchExists", "a branch with that name already exists"},
    {152, "invalidRefName", "not a valid branch name"},
    {153, "remoteExists", "a remote with that name already exists"},
    {154, "invalidRemoteName", "not a valid remote name"},
    {155, "invalidUrl", "not a URL git can use for a remote"},
    {156, "branchNotMerged", "the branch is not fully merged"},
    {157, "worktreeDirty", "the worktree has modified or untracked files"},
    {158, "upstreamGone", "the upstream branch no longer exists on the remote"},
    {159, "tagExists", "a tag with that name already exists"},
    {160, "emptyCommit", "the change is already on this branch"},
    {161, "conflictMarkers", "the file still has conflict markers"},
    {162, "destinationExists", "the destination folder already exists and isn't empty"},
    {163, "repoNotFound", "the repository doesn't exist or isn't accessible"},
    {164, "insideRepo", "the folder is inside another repository"},
    {165, "githubFailed", "GitHub did not answer as expected"},
    {166, "invalidCloneUrl", "not a URL git can clone from"},
    {167, "invalidFolderName", "not a folder name every platform accepts"},
    {168, "cloneParentMissing", "the folder to clone into isn't an existing absolute folder"},
    {169, "editorMissing", "the editor could not be opened"},
    {170, "editorArgsUnsafe", "the path can't be passed safely to a .cmd or .bat editor"},
    {171, "aiMissing", "the AI tool wasn't found"},
    {172, "aiOutdated", "the AI tool is too old"},
    {173, "aiNotAllowed", "AI is not allowed in this repository"},
    {174, "aiAuth", "the AI tool is not signed in"},
    {175, "aiLimit", "the AI tool's usage limit is reached"},
    {176, "aiTimedOut", "the AI tool took too long to answer"},
    {177, "aiFailed", "the AI tool's answer could not be used"},
    {178, "aiModel", "the AI tool's model isn't available"},
    {179, "aiUnsupported", "the file is not one the AI tool can merge"},
    {180, "aiOff", "AI is off for this repository"},
    {181, "aiAccount", "no GitHub account for the AI tool"},
    {182, "terminalFailed", "the terminal couldn't start"},
    {183, "updateFailed", "the update couldn't be installed"},
    {184, "cliFailed", "the vorn command couldn't be changed"},
    {185, "logsFailed", "the log folder couldn't be opened"},};

struct CodeCase {
  int number;
  const char* name;
};

const CodeCase code_cases[] = {
    {0, "branchInWorktree"},
    {1, "branchCheckedOut"},
    {2, "noSuchBranch"},
    {3, "noSuchRemoteBranch"},
    {4, "noSuchRef"},
    {5, "noSuchTag"},
    {6, "noSuchCommit"},
    {7, "unknownRemote"},
    {8, "unusableBranchName"},
    {9, "unusableTagName"},
    {10, "malformedSha"},
    {11, "malformedRevision"},
    {12, "notABranchRef"},
    {13, "headDetached"},
    {14, "headUnborn"},
    {15, "notFastForward"},
    {16, "noUpstream"},
    {17, "upstreamNotRemote"},
    {18, "severalPushUrls"},
    {19, "severalUrls"},
    {20, "noSuchWorktree"},
    {21, "mainWorktree"},
    {22, "worktreeLocked"},
    {23, "onlyWorktree"},
    {24, "operationInProgress"},
    {25, "unresolvedConflicts"},
    {26, "nothingToAbort"},
    {27, "nothingToContinue"},
    {28, "nothingToSkip"},
    {29, "noConflictsToUndo"},
    {30, "notConflicted"},
    {31, "noConflictRegions"},
    {32, "regionChoicesMismatch"},
    {33, "nothingToAmend"},
    {34, "nothingStaged"},
    {35, "nothingToReview"},
    {36, "noMergeBase"},
    {37, "emptySummary"},
    {38, "nulInMessage"},
    {39, "multilineSummary"},
    {40, "nothingToStash"},
    {41, "emptyPlan"},
    {42, "emptyPlannedCommit"},
    {43, "tooManyPlannedCommits"},
    {44, "changePlannedTwice"},
    {45, "noSuchChange"},
    {46, "noSuchPlannedCommit"},
    {47, "refineWithoutDraft"},
    {48, "notOnCurrentBranch"},
    {49, "branchMoved"},
    {50, "nothingToEdit"},
    {51, "editedTwice"},
    {52, "tooManyToRewrite"},
    {53, "shallowHistory"},
    {54, "unconvertibleEncoding"},
    {55, "rewritesPushed"},
    {56, "squashBlocked"},
    {57, "pathOutsideRepo"},
    {58, "notARepoFile"},
    {59, "noPaths"},
    {60, "notUntracked"},
    {61, "notAFile"},
    {62, "noSuchHunk"},
    {63, "hunkTooLarge"},
    {64, "whitespaceBlindDiff"},
    {65, "wrongDiffSide"},
    {66, "invalidIgnoreRule"},
    {67, "ignoreTracked"},
    {68, "gitignoreNotAFile"},
    {69, "gitignoreTempExists"},
    {70, "fileNotInCommit"},
    {71, "fileTooLarge"},
    {72, "restoreBlocked"},
    {73, "tooManyTerminals"},
    {74, "tooManyRepoTerminals"},
    {75, "terminalSize"},
    {76, "notAByte"},
    {77, "promptEmpty"},
    {78, "promptTooLong"},
    {79, "promptControlChar"},
    {80, "promptLeadingDash"},
    {81, "promptWithResume"},
    {82, "editorTemplateInvalid"},
    {83, "editorNotFound"},
    {84, "editorInvalid"},
    {85, "pathNotAbsolute"},
    {86, "nameEmpty"},
    {87, "nameTooLong"},
    {88, "nameControlChar"},
    {89, "tooManyTabs"},
    {90, "duplicateTab"},
    {91, "activeTabNotOpen"},
    {92, "tooManyGroups"},
    {93, "invalidGroupId"},
    {94, "duplicateGroupId"},
    {95, "tooManyGroupRepos"},
    {96, "repoInTwoGroups"},
    {97, "tooManyAllGroups"},
    {98, "groupParentInvalid"},
    {99, "subgroupSetsProfile"},
    {100, "groupHueInvalid"},
    {101, "topGroupNeedsColor"},
    {102, "tooManyProfiles"},
    {103, "unknownProfile"},
    {104, "identityInvalid"},
    {105, "githubLoginInvalid"},
    {106, "githubAccountMismatch"},
    {107, "signingKeyInvalid"},
    {108, "profileFileExists"},
    {109, "profileFileMissing"},
    {110, "profileHasNoIdentity"},
    {111, "globalConsentNeeded"},
    {112, "includeValueInvalid"},
    {113, "globalConfigLocked"},
    {114, "globalDefaultUneditable"},
    {115, "globalRuleOrderBlocked"},
    {116, "globalConfigOff"},
    {117, "shellNotFound"},
    {118, "avatarsOff"},
    {119, "noUpdateReady"},
    {120, "updatesOff"},
    {121, "noUpdateToDownload"},
    {122, "badQuery"},
    {123, "tooManyLibraryPaths"},
    {124, "tooManyRefs"},
    {125, "scanRootMissing"},
    {126, "promptGone"},
    {127, "wrongPromptAnswer"},
    {128, "credentialNotSaved"},};

// An error of this kind carrying the sample values "X" (and exit code 7 for git).
CommandError sample(ErrorKind k) {
  switch (k) {
    case ErrorKind::notARepo: return CommandError::not_a_repo("X");
    case ErrorKind::git: return CommandError::git("X", 7);
    case ErrorKind::io: return CommandError::io("X");
    case ErrorKind::settings: return CommandError::settings("X");
    case ErrorKind::repoRead: return CommandError::repo_read("X");
    case ErrorKind::unknownCommit: return CommandError::unknown_commit("X");
    case ErrorKind::hookFailed: return CommandError::hook_failed("X");
    case ErrorKind::aiAccount: return CommandError::ai_account(AiProvider::claude, std::nullopt, std::nullopt);
    default:
      if (k >= ErrorKind::aiMissing && k <= ErrorKind::aiUnsupported) return CommandError::ai(k, AiProvider::claude);
      return CommandError(k);
  }
}

std::string filled(std::string tmpl, ErrorKind k) {
  if (k == ErrorKind::git) {
    tmpl.replace(tmpl.find("{}"), 2, "7");
  }
  if (auto p = tmpl.find("{}"); p != std::string::npos) tmpl.replace(p, 2, "X");
  return tmpl;
}

}  // namespace

TEST(ErrorModel, EveryKindHasItsNumberNameAndMessage) {
  ASSERT_EQ(std::size(kind_cases), std::size_t(error_kind_count));
  for (int i = 0; i < error_kind_count; ++i) {
    const auto& c = kind_cases[i];
    auto k = ErrorKind(i);
    CommandError e = sample(k);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(e.kind().byte(), c.byte);
    EXPECT_EQ(e.kind().name(), c.name);
    EXPECT_EQ(error_kind_name(k), c.name);
    EXPECT_EQ(e.message(), filled(c.message_template, k));
    json o = e.to_json();
    EXPECT_EQ(o["kind"], c.name);
    EXPECT_EQ(o["message"], filled(c.message_template, k));
  }
}

TEST(ErrorModel, EveryCodeHasItsNumberNameDisplayAndRefusalObject) {
  ASSERT_EQ(std::size(code_cases), std::size_t(error_code_count));
  std::set<std::string> names;
  for (const auto& k : kind_cases) names.insert(k.name);
  for (int i = 0; i < error_code_count; ++i) {
    const auto& c = code_cases[i];
    auto code = ErrorCode(i);
    SCOPED_TRACE(c.name);
    std::string display = c.name;
    display[0] = char(std::toupper(display[0]));
    EXPECT_EQ(error_code_name(code), c.name);
    EXPECT_EQ(error_code_display(code), display);
    CommandError e = CommandError::refused(code);
    EXPECT_EQ(e.kind().byte(), c.number);
    EXPECT_TRUE(e.kind().is_refusal());
    EXPECT_EQ(e.message(), "refused: " + display);
    EXPECT_TRUE(names.insert(c.name).second) << "name used twice";
  }
}

TEST(ErrorModel, RefusalObjectIsExact) {
  EXPECT_EQ(CommandError::refused(ErrorCode::noSuchBranch).to_json().dump(),
            R"({"auth":null,"detail":null,"host":null,"keptStash":null,"kind":"noSuchBranch","login":null,)"
            R"("message":"refused: NoSuchBranch","profile":null,"provider":null,"sso":null})");
}

TEST(ErrorModel, GitErrorKeepsExitCodeAndTextUnchanged) {
  EXPECT_EQ(CommandError::git("fatal: one\nfatal: two", 128).to_json().dump(),
            R"({"auth":null,"detail":null,"host":null,"keptStash":null,"kind":"git","login":null,)"
            R"("message":"git exited with code 128: fatal: one\nfatal: two","profile":null,"provider":null,"sso":null})");
  EXPECT_EQ(CommandError::git("x", -1).message(), "git exited with code -1: x");
}

TEST(ErrorModel, SystemFailuresBecomeIoWithTheSystemsText) {
  struct Case {
    CommandError error;
    std::string text;
  };
  const Case cases[] = {
      {CommandError::from_errno(ENOENT), "No such file or directory"},
      {CommandError::from_errno(EISDIR), "Is a directory"},
      {CommandError::from_error_code(std::make_error_code(std::errc::file_too_large)), "File too large"},
      {CommandError::from_error_code(std::error_code(ENOSPC, std::system_category())), "No space left on device"},
      {CommandError::from_errno(EADDRINUSE, "bind"), "bind: Address already in use"},
      {CommandError::from_error_code(std::make_error_code(std::errc::broken_pipe), "send"), "send: Broken pipe"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.error.is(ErrorKind::io)) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
  }
}

TEST(ErrorModel, HookFailedWithEmptyOutputHasEmptyDetail) {
  json o = CommandError::hook_failed("").to_json();
  EXPECT_EQ(o.dump(),
            R"({"auth":null,"detail":"","host":null,"keptStash":null,"kind":"hookFailed","login":null,)"
            R"("message":"a commit hook failed","profile":null,"provider":null,"sso":null})");
}

TEST(ErrorModel, AuthFailedObject) {
  EXPECT_TRUE(CommandError::auth_failed().to_json()["auth"].is_null());
  EXPECT_EQ(CommandError::auth_failed().message(), "git could not authenticate with the remote");
  AuthFailure a{Transport::ssh, true, std::nullopt, false, true};
  EXPECT_EQ(CommandError::auth_failed(a).to_json().dump(),
            R"({"auth":{"agent":null,"github":true,"helper":true,"passwordRefused":false,"transport":"ssh"},)"
            R"("detail":null,"host":null,"keptStash":null,"kind":"authFailed","login":null,)"
            R"("message":"git could not authenticate with the remote","profile":null,"provider":null,"sso":null})");
}

TEST(ErrorModel, SsoBlockedObject) {
  SsoBlock s{std::nullopt, Transport::https, SsoCredential::credentialManager, true};
  EXPECT_EQ(CommandError::sso_blocked(s).to_json().dump(),
            R"({"auth":null,"detail":null,"host":null,"keptStash":null,"kind":"ssoBlocked","login":null,)"
            R"("message":"GitHub single sign-on blocked the request","profile":null,"provider":null,)"
            R"("sso":{"credential":"credentialManager","org":null,"rewritten":true,"transport":"https"}})");
  s.org = "acme";
  EXPECT_EQ(CommandError::sso_blocked(s).to_json()["sso"]["org"], "acme");
  EXPECT_TRUE(CommandError::sso_blocked().to_json()["sso"].is_null());
}

TEST(ErrorModel, AKeptStashIsNamedOnAnyError) {
  EXPECT_EQ(CommandError::git("fatal: x", 128).with_kept_stash(std::string(40, 'a')).to_json()["keptStash"],
            std::string(40, 'a'));
  EXPECT_EQ(CommandError(ErrorKind::repoBusy).with_kept_stash("b").to_json()["kind"], "repoBusy");
}

TEST(ErrorModel, ProviderLoginProfileAndHost) {
  EXPECT_TRUE(CommandError(ErrorKind::aiOff).to_json()["provider"].is_null());
  EXPECT_EQ(CommandError::ai(ErrorKind::aiMissing, AiProvider::copilot).to_json()["provider"], "copilot");
  json acc = CommandError::ai_account(AiProvider::claude, "octo", std::nullopt).to_json();
  EXPECT_EQ(acc["login"], "octo");
  EXPECT_TRUE(acc["profile"].is_null());
  EXPECT_EQ(acc["provider"], "claude");
  EXPECT_TRUE(CommandError::host_key_changed().to_json()["host"].is_null());
  EXPECT_EQ(CommandError::host_key_changed("example.org").to_json()["host"], "example.org");
  EXPECT_TRUE(CommandError(ErrorKind::hostKeyUnknown).to_json()["host"].is_null());
  EXPECT_EQ(CommandError::background_task_failed().to_json()["message"], "I/O error: background task failed");
}

TEST(ErrorKindReader, AcceptsNamesAndSingleMemberObjects) {
  struct Case {
    json value;
    int byte;
  };
  const Case cases[] = {
      {"gitMissing", 129},
      {"logsFailed", 185},
      {"repoBusy", 137},
      {"noSuchBranch", 2},
      {"credentialNotSaved", 128},
      {"branchInWorktree", 0},
      {json{{"repoBusy", nullptr}}, 137},
      {json{{"noSuchTag", nullptr}}, 5},
  };
  for (const auto& c : cases) {
    auto r = VornErrorKind::deserialize(c.value);
    ASSERT_TRUE(r.has_value()) << c.value.dump();
    EXPECT_EQ(r->byte(), c.byte) << c.value.dump();
    EXPECT_EQ(r->to_json(), c.value.is_string() ? c.value : json(c.value.begin().key()));
  }
}

TEST(ErrorKindReader, RefusesEverythingElseWithOneText) {
  const json refused[] = {
      json{{"repoBusy", true}},
      json{{"repoBusy", nullptr}, {"gitMissing", nullptr}},
      json::object(),
      "",
      nullptr,
      5,
      json::array({"gitMissing"}),
      "GitMissing",
      "NoSuchBranch",
      "refused",
      "local",
      "gitMissing ",
  };
  for (const auto& v : refused) {
    auto r = VornErrorKind::deserialize(v);
    ASSERT_FALSE(r.has_value()) << v.dump();
    EXPECT_EQ(r.error(), "data did not match any variant of untagged enum VornErrorKind");
  }
}
