#pragma once
// The one failure type of every command, its kind descriptor and the refusal codes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

namespace vorn {

// Why a command refused a request it could read. The numbering is part of the
// one-byte kind descriptor, so the order never changes.
enum class ErrorCode : std::uint8_t {
  branchInWorktree, branchCheckedOut, noSuchBranch, noSuchRemoteBranch, noSuchRef, noSuchTag, noSuchCommit,
  unknownRemote, unusableBranchName, unusableTagName, malformedSha, malformedRevision, notABranchRef,
  headDetached, headUnborn, notFastForward, noUpstream, upstreamNotRemote, severalPushUrls, severalUrls,
  noSuchWorktree, mainWorktree, worktreeLocked, onlyWorktree, operationInProgress, unresolvedConflicts,
  nothingToAbort, nothingToContinue, nothingToSkip, noConflictsToUndo, notConflicted, noConflictRegions,
  regionChoicesMismatch, nothingToAmend, nothingStaged, nothingToReview, noMergeBase, emptySummary,
  nulInMessage, multilineSummary, nothingToStash, emptyPlan, emptyPlannedCommit, tooManyPlannedCommits,
  changePlannedTwice, noSuchChange, noSuchPlannedCommit, refineWithoutDraft, notOnCurrentBranch, branchMoved,
  nothingToEdit, editedTwice, tooManyToRewrite, shallowHistory, unconvertibleEncoding, rewritesPushed,
  squashBlocked, pathOutsideRepo, notARepoFile, noPaths, notUntracked, notAFile, noSuchHunk, hunkTooLarge,
  whitespaceBlindDiff, wrongDiffSide, invalidIgnoreRule, ignoreTracked, gitignoreNotAFile,
  gitignoreTempExists, fileNotInCommit, fileTooLarge, restoreBlocked, tooManyTerminals, tooManyRepoTerminals,
  terminalSize, notAByte, promptEmpty, promptTooLong, promptControlChar, promptLeadingDash, promptWithResume,
  editorTemplateInvalid, editorNotFound, editorInvalid, pathNotAbsolute, nameEmpty, nameTooLong,
  nameControlChar, tooManyTabs, duplicateTab, activeTabNotOpen, tooManyGroups, invalidGroupId,
  duplicateGroupId, tooManyGroupRepos, repoInTwoGroups, tooManyAllGroups, groupParentInvalid,
  subgroupSetsProfile, groupHueInvalid, topGroupNeedsColor, tooManyProfiles, unknownProfile, identityInvalid,
  githubLoginInvalid, githubAccountMismatch, signingKeyInvalid, profileFileExists, profileFileMissing,
  profileHasNoIdentity, globalConsentNeeded, includeValueInvalid, globalConfigLocked,
  globalDefaultUneditable, globalRuleOrderBlocked, globalConfigOff, shellNotFound, avatarsOff, noUpdateReady,
  updatesOff, noUpdateToDownload, badQuery, tooManyLibraryPaths, tooManyRefs, scanRootMissing, promptGone,
  wrongPromptAnswer, credentialNotSaved,
};
inline constexpr int error_code_count = 129;

// The 57 error kinds in their fixed order; `refused` is not a kind but the case
// that carries an ErrorCode.
enum class ErrorKind : std::uint8_t {
  gitMissing, notARepo, git, io, settings, repoRead, unknownCommit, staleDiff, repoBusy, hookFailed,
  nothingToCommit, noRemote, pushRejected, authFailed, ssoBlocked, hostKeyUnknown, hostKeyChanged,
  networkFailed, timedOut, cancelled, staleLease, localChanges, branchExists, invalidRefName, remoteExists,
  invalidRemoteName, invalidUrl, branchNotMerged, worktreeDirty, upstreamGone, tagExists, emptyCommit,
  conflictMarkers, destinationExists, repoNotFound, insideRepo, githubFailed, invalidCloneUrl,
  invalidFolderName, cloneParentMissing, editorMissing, editorArgsUnsafe, aiMissing, aiOutdated,
  aiNotAllowed, aiAuth, aiLimit, aiTimedOut, aiFailed, aiModel, aiUnsupported, aiOff, aiAccount,
  terminalFailed, updateFailed, cliFailed, logsFailed,
};
inline constexpr int error_kind_count = 57;

enum class Transport : std::uint8_t { ssh, https };
enum class SsoCredential : std::uint8_t { sshKey, gh, credentialManager, classicPat, unknown };
enum class AiProvider : std::uint8_t { claude, copilot };

std::string_view transport_name(Transport t);
std::string_view sso_credential_name(SsoCredential c);
std::string_view ai_provider_name(AiProvider p);

struct AuthFailure {
  Transport transport = Transport::https;
  bool helper = false;
  std::optional<bool> agent;
  bool passwordRefused = false;
  bool github = false;
  bool operator==(const AuthFailure&) const = default;
};

struct SsoBlock {
  std::optional<std::string> org;
  Transport transport = Transport::https;
  SsoCredential credential = SsoCredential::unknown;
  bool rewritten = false;
  bool operator==(const SsoBlock&) const = default;
};

// One byte naming a refusal (0-128, the code's number) or a kind (129 + kind number).
class VornErrorKind {
 public:
  static constexpr std::uint8_t kind_base = 129;
  constexpr VornErrorKind() = default;
  constexpr explicit VornErrorKind(ErrorKind k) : value_(std::uint8_t(kind_base + std::uint8_t(k))) {}
  constexpr explicit VornErrorKind(ErrorCode c) : value_(std::uint8_t(c)) {}
  static constexpr VornErrorKind from_byte(std::uint8_t b) { VornErrorKind v; v.value_ = b; return v; }

  constexpr std::uint8_t byte() const { return value_; }
  constexpr bool is_refusal() const { return value_ < kind_base; }
  constexpr ErrorCode code() const { return ErrorCode(value_); }
  constexpr ErrorKind kind() const { return ErrorKind(value_ - kind_base); }
  // The kind's or code's name; empty for a byte that names neither.
  std::string_view name() const;

  // Reads the "kind" of an error object back: a name, or an object with one
  // member whose value is null. Fails with the reader's one failure text.
  static std::expected<VornErrorKind, std::string> deserialize(const nlohmann::json& value);
  nlohmann::json to_json() const;

  constexpr bool operator==(const VornErrorKind&) const = default;

 private:
  std::uint8_t value_ = 0;
};

std::string_view error_kind_name(ErrorKind k);
std::string_view error_code_name(ErrorCode c);
// The code's name with its first letter in upper case, as refusal messages show it.
std::string_view error_code_display(ErrorCode c);
std::optional<ErrorKind> error_kind_from_name(std::string_view name);
std::optional<ErrorCode> error_code_from_name(std::string_view name);

class CommandError {
 public:
  // A kind that carries nothing (gitMissing, staleDiff, repoBusy, ...).
  explicit CommandError(ErrorKind k) : kind_(k) {}
  static CommandError refused(ErrorCode c);
  static CommandError not_a_repo(std::string path);
  static CommandError git(std::string text, std::int32_t exit_code);
  static CommandError io(std::string text);
  // `io` with the system's text of an errno value or an error code: the one way a
  // failed system call becomes a command's error.
  static CommandError from_errno(int error);
  static CommandError from_error_code(const std::error_code& error);
  // The same, after what failed: "<what>: <system's text>".
  static CommandError from_errno(int error, std::string_view what);
  static CommandError from_error_code(const std::error_code& error, std::string_view what);
  static CommandError settings(std::string text);
  static CommandError repo_read(std::string text);
  // `repoRead` with the Git library's display text of a failure; a missing text
  // reads "unknown error". git::library_failure() is the usual way in.
  static CommandError from_display(const char* display_text);
  static CommandError unknown_commit(std::string id);
  static CommandError hook_failed(std::string output);
  static CommandError auth_failed(std::optional<AuthFailure> auth = std::nullopt);
  static CommandError sso_blocked(std::optional<SsoBlock> sso = std::nullopt);
  static CommandError host_key_changed(std::optional<std::string> host = std::nullopt);
  // One of the provider-carrying kinds aiMissing to aiUnsupported.
  static CommandError ai(ErrorKind k, AiProvider provider);
  static CommandError ai_account(AiProvider provider, std::optional<std::string> login,
                                 std::optional<std::string> profile);
  // The answer of a body that did not run to its end.
  static CommandError background_task_failed() { return io("background task failed"); }

  // The same error, naming the automatic stash that still holds the user's changes
  // because they could not be put back.
  CommandError with_kept_stash(std::string sha) &&;

  VornErrorKind kind() const;
  bool is(ErrorKind k) const { return !refusal_ && kind_ == k; }
  bool is(ErrorCode c) const { return refusal_ && code_ == c; }
  bool is_refusal() const { return refusal_; }

  // Carried values, for callers that branch on them.
  const std::string& text() const { return text_; }
  std::int32_t exit_code() const { return exit_code_; }
  const std::optional<AuthFailure>& auth() const { return auth_; }
  const std::optional<SsoBlock>& sso() const { return sso_; }
  const std::optional<std::string>& host() const { return host_; }
  std::optional<AiProvider> provider() const { return provider_; }
  const std::optional<std::string>& login() const { return login_; }
  const std::optional<std::string>& profile() const { return profile_; }
  const std::optional<std::string>& kept_stash() const { return kept_stash_; }

  std::string message() const;
  // The ten-key error object the user interface receives.
  nlohmann::json to_json() const;

 private:
  CommandError() = default;
  static CommandError with_text(ErrorKind k, std::string text);
  bool refusal_ = false;
  ErrorKind kind_ = ErrorKind::gitMissing;
  ErrorCode code_ = ErrorCode::branchInWorktree;
  std::string text_;
  std::int32_t exit_code_ = 0;
  std::optional<AuthFailure> auth_;
  std::optional<SsoBlock> sso_;
  std::optional<std::string> host_;
  std::optional<AiProvider> provider_;
  std::optional<std::string> login_;
  std::optional<std::string> profile_;
  std::optional<std::string> kept_stash_;
};

template <class T>
using Result = std::expected<T, CommandError>;
using Status = std::expected<void, CommandError>;

}  // namespace vorn
