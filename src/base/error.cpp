/*
 * Turns the program's errors into names, messages and JSON, and reads the names back. Two tables
 * hold the texts, and an enum value's number is its row index, so each table must keep the order
 * of its enum. The CommandError factories choose a kind or a refusal code and store the values
 * that go with it; message() and to_json() later pick out the values that fit. VornErrorKind joins
 * kinds and codes in one number, which name() splits again to find the right table.
 */
#include "base/error.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace vorn {
namespace {

// The name is what JSON carries and what error_kind_from_name() looks for, so renaming one changes
// both what is written and what can be read. The message serves only as the template for
// CommandError::message().
struct KindRow {
  std::string_view name;
  std::string_view message;  // "{}" marks where carried values go
};
// Rows are found by number: ErrorKind(3) is "io". A new kind needs its row at the same position as
// in the enum. One row too many does not compile, but a missing row does: the last ones are then
// left with empty texts, and the rows after the gap answer for the wrong kinds.
constexpr std::array<KindRow, error_kind_count> kind_rows{{
    {"gitMissing", "git was not found on PATH"},
    {"notARepo", "not a git repository: {}"},
    {"git", "git exited with code {}: {}"},
    {"io", "I/O error: {}"},
    {"settings", "settings error: {}"},
    {"repoRead", "could not read the repository: {}"},
    {"unknownCommit", "unknown commit: {}"},
    {"staleDiff", "the diff changed since it was loaded"},
    {"repoBusy", "another git process holds the index lock"},
    {"hookFailed", "a commit hook failed"},
    {"nothingToCommit", "nothing is staged to commit"},
    {"noRemote", "the repository has no remote"},
    {"pushRejected", "the remote rejected the push"},
    {"authFailed", "git could not authenticate with the remote"},
    {"ssoBlocked", "GitHub single sign-on blocked the request"},
    {"hostKeyUnknown", "SSH does not trust the remote host yet"},
    {"hostKeyChanged", "the remote host's SSH key changed"},
    {"networkFailed", "git could not reach the remote"},
    {"timedOut", "the remote stopped responding"},
    {"cancelled", "the network operation was cancelled"},
    {"staleLease", "the remote branch moved since it was last fetched"},
    {"localChanges", "local changes would be overwritten"},
    {"branchExists", "a branch with that name already exists"},
    {"invalidRefName", "not a valid branch name"},
    {"remoteExists", "a remote with that name already exists"},
    {"invalidRemoteName", "not a valid remote name"},
    {"invalidUrl", "not a URL git can use for a remote"},
    {"branchNotMerged", "the branch is not fully merged"},
    {"worktreeDirty", "the worktree has modified or untracked files"},
    {"upstreamGone", "the upstream branch no longer exists on the remote"},
    {"tagExists", "a tag with that name already exists"},
    {"emptyCommit", "the change is already on this branch"},
    {"conflictMarkers", "the file still has conflict markers"},
    {"destinationExists", "the destination folder already exists and isn't empty"},
    {"repoNotFound", "the repository doesn't exist or isn't accessible"},
    {"insideRepo", "the folder is inside another repository"},
    {"githubFailed", "GitHub did not answer as expected"},
    {"invalidCloneUrl", "not a URL git can clone from"},
    {"invalidFolderName", "not a folder name every platform accepts"},
    {"cloneParentMissing", "the folder to clone into isn't an existing absolute folder"},
    {"editorMissing", "the editor could not be opened"},
    {"editorArgsUnsafe", "the path can't be passed safely to a .cmd or .bat editor"},
    {"aiMissing", "the AI tool wasn't found"},
    {"aiOutdated", "the AI tool is too old"},
    {"aiNotAllowed", "AI is not allowed in this repository"},
    {"aiAuth", "the AI tool is not signed in"},
    {"aiLimit", "the AI tool's usage limit is reached"},
    {"aiTimedOut", "the AI tool took too long to answer"},
    {"aiFailed", "the AI tool's answer could not be used"},
    {"aiModel", "the AI tool's model isn't available"},
    {"aiUnsupported", "the file is not one the AI tool can merge"},
    {"aiOff", "AI is off for this repository"},
    {"aiAccount", "no GitHub account for the AI tool"},
    {"terminalFailed", "the terminal couldn't start"},
    {"updateFailed", "the update couldn't be installed"},
    {"cliFailed", "the vorn command couldn't be changed"},
    {"logsFailed", "the log folder couldn't be opened"},
}};

// The name goes into JSON and is read back; the display form appears only in the text of a
// refusal, as in "refused: AvatarsOff".
struct CodeRow {
  std::string_view name;
  std::string_view display;
};
// Found by number like kind_rows, so the order must follow ErrorCode. The names must also differ
// from those in kind_rows: deserialize() tries the kinds first, and a name in both tables would
// always be read as the kind.
constexpr std::array<CodeRow, error_code_count> code_rows{{
    {"branchInWorktree", "BranchInWorktree"},
    {"branchCheckedOut", "BranchCheckedOut"},
    {"noSuchBranch", "NoSuchBranch"},
    {"noSuchRemoteBranch", "NoSuchRemoteBranch"},
    {"noSuchRef", "NoSuchRef"},
    {"noSuchTag", "NoSuchTag"},
    {"noSuchCommit", "NoSuchCommit"},
    {"unknownRemote", "UnknownRemote"},
    {"unusableBranchName", "UnusableBranchName"},
    {"unusableTagName", "UnusableTagName"},
    {"malformedSha", "MalformedSha"},
    {"malformedRevision", "MalformedRevision"},
    {"notABranchRef", "NotABranchRef"},
    {"headDetached", "HeadDetached"},
    {"headUnborn", "HeadUnborn"},
    {"notFastForward", "NotFastForward"},
    {"noUpstream", "NoUpstream"},
    {"upstreamNotRemote", "UpstreamNotRemote"},
    {"severalPushUrls", "SeveralPushUrls"},
    {"severalUrls", "SeveralUrls"},
    {"noSuchWorktree", "NoSuchWorktree"},
    {"mainWorktree", "MainWorktree"},
    {"worktreeLocked", "WorktreeLocked"},
    {"onlyWorktree", "OnlyWorktree"},
    {"operationInProgress", "OperationInProgress"},
    {"unresolvedConflicts", "UnresolvedConflicts"},
    {"nothingToAbort", "NothingToAbort"},
    {"nothingToContinue", "NothingToContinue"},
    {"nothingToSkip", "NothingToSkip"},
    {"noConflictsToUndo", "NoConflictsToUndo"},
    {"notConflicted", "NotConflicted"},
    {"noConflictRegions", "NoConflictRegions"},
    {"regionChoicesMismatch", "RegionChoicesMismatch"},
    {"nothingToAmend", "NothingToAmend"},
    {"nothingStaged", "NothingStaged"},
    {"nothingToReview", "NothingToReview"},
    {"noMergeBase", "NoMergeBase"},
    {"emptySummary", "EmptySummary"},
    {"nulInMessage", "NulInMessage"},
    {"multilineSummary", "MultilineSummary"},
    {"nothingToStash", "NothingToStash"},
    {"emptyPlan", "EmptyPlan"},
    {"emptyPlannedCommit", "EmptyPlannedCommit"},
    {"tooManyPlannedCommits", "TooManyPlannedCommits"},
    {"changePlannedTwice", "ChangePlannedTwice"},
    {"noSuchChange", "NoSuchChange"},
    {"noSuchPlannedCommit", "NoSuchPlannedCommit"},
    {"refineWithoutDraft", "RefineWithoutDraft"},
    {"notOnCurrentBranch", "NotOnCurrentBranch"},
    {"branchMoved", "BranchMoved"},
    {"nothingToEdit", "NothingToEdit"},
    {"editedTwice", "EditedTwice"},
    {"tooManyToRewrite", "TooManyToRewrite"},
    {"shallowHistory", "ShallowHistory"},
    {"unconvertibleEncoding", "UnconvertibleEncoding"},
    {"rewritesPushed", "RewritesPushed"},
    {"squashBlocked", "SquashBlocked"},
    {"pathOutsideRepo", "PathOutsideRepo"},
    {"notARepoFile", "NotARepoFile"},
    {"noPaths", "NoPaths"},
    {"notUntracked", "NotUntracked"},
    {"notAFile", "NotAFile"},
    {"noSuchHunk", "NoSuchHunk"},
    {"hunkTooLarge", "HunkTooLarge"},
    {"whitespaceBlindDiff", "WhitespaceBlindDiff"},
    {"wrongDiffSide", "WrongDiffSide"},
    {"invalidIgnoreRule", "InvalidIgnoreRule"},
    {"ignoreTracked", "IgnoreTracked"},
    {"gitignoreNotAFile", "GitignoreNotAFile"},
    {"gitignoreTempExists", "GitignoreTempExists"},
    {"fileNotInCommit", "FileNotInCommit"},
    {"fileTooLarge", "FileTooLarge"},
    {"restoreBlocked", "RestoreBlocked"},
    {"tooManyTerminals", "TooManyTerminals"},
    {"tooManyRepoTerminals", "TooManyRepoTerminals"},
    {"terminalSize", "TerminalSize"},
    {"notAByte", "NotAByte"},
    {"promptEmpty", "PromptEmpty"},
    {"promptTooLong", "PromptTooLong"},
    {"promptControlChar", "PromptControlChar"},
    {"promptLeadingDash", "PromptLeadingDash"},
    {"promptWithResume", "PromptWithResume"},
    {"editorTemplateInvalid", "EditorTemplateInvalid"},
    {"editorNotFound", "EditorNotFound"},
    {"editorInvalid", "EditorInvalid"},
    {"pathNotAbsolute", "PathNotAbsolute"},
    {"nameEmpty", "NameEmpty"},
    {"nameTooLong", "NameTooLong"},
    {"nameControlChar", "NameControlChar"},
    {"tooManyTabs", "TooManyTabs"},
    {"duplicateTab", "DuplicateTab"},
    {"activeTabNotOpen", "ActiveTabNotOpen"},
    {"tooManyGroups", "TooManyGroups"},
    {"invalidGroupId", "InvalidGroupId"},
    {"duplicateGroupId", "DuplicateGroupId"},
    {"tooManyGroupRepos", "TooManyGroupRepos"},
    {"repoInTwoGroups", "RepoInTwoGroups"},
    {"tooManyAllGroups", "TooManyAllGroups"},
    {"groupParentInvalid", "GroupParentInvalid"},
    {"subgroupSetsProfile", "SubgroupSetsProfile"},
    {"groupHueInvalid", "GroupHueInvalid"},
    {"topGroupNeedsColor", "TopGroupNeedsColor"},
    {"tooManyProfiles", "TooManyProfiles"},
    {"unknownProfile", "UnknownProfile"},
    {"identityInvalid", "IdentityInvalid"},
    {"githubLoginInvalid", "GithubLoginInvalid"},
    {"githubAccountMismatch", "GithubAccountMismatch"},
    {"signingKeyInvalid", "SigningKeyInvalid"},
    {"profileFileExists", "ProfileFileExists"},
    {"profileFileMissing", "ProfileFileMissing"},
    {"profileHasNoIdentity", "ProfileHasNoIdentity"},
    {"globalConsentNeeded", "GlobalConsentNeeded"},
    {"includeValueInvalid", "IncludeValueInvalid"},
    {"globalConfigLocked", "GlobalConfigLocked"},
    {"globalDefaultUneditable", "GlobalDefaultUneditable"},
    {"globalRuleOrderBlocked", "GlobalRuleOrderBlocked"},
    {"globalConfigOff", "GlobalConfigOff"},
    {"shellNotFound", "ShellNotFound"},
    {"avatarsOff", "AvatarsOff"},
    {"noUpdateReady", "NoUpdateReady"},
    {"updatesOff", "UpdatesOff"},
    {"noUpdateToDownload", "NoUpdateToDownload"},
    {"badQuery", "BadQuery"},
    {"tooManyLibraryPaths", "TooManyLibraryPaths"},
    {"tooManyRefs", "TooManyRefs"},
    {"scanRootMissing", "ScanRootMissing"},
    {"promptGone", "PromptGone"},
    {"wrongPromptAnswer", "WrongPromptAnswer"},
    {"credentialNotSaved", "CredentialNotSaved"},
}};

// The one failure text of deserialize(), whether the value had the wrong type, an unknown name or
// too many members.
constexpr std::string_view reader_failure = "data did not match any variant of untagged enum VornErrorKind";

// Fills each "{}" of a message template with the next value.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  // The template "git exited with code {}: {}" with the values "1" and "fatal" becomes "git exited
  // with code 1: fatal". Only the template is scanned, so a "{}" inside a value, such as a path,
  // is copied as it is.
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    // The bound on i + 1 keeps a "{" at the very end from reading past the template. Once the
    // values have run out, a further "{}" is copied literally; values left over are ignored.
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && next != values.end()) {
      out += *next++;
      // Steps over the "}"; the loop's own increment steps over the "{".
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

// The range relies on the order of the enum: a kind placed between aiMissing and aiUnsupported
// counts as one that names a provider. aiOff comes after the range and is left out, while
// aiAccount, which follows it, has to be named on its own.
bool is_ai_provider_kind(ErrorKind k) {
  return (k >= ErrorKind::aiMissing && k <= ErrorKind::aiUnsupported) || k == ErrorKind::aiAccount;
}

// One attempt of the reader: a bare name, or an object with exactly one member whose value is null.
template <class Lookup>
auto read_name_form(const nlohmann::json& v, Lookup lookup) -> decltype(lookup(std::string_view{})) {
  // The lookup decides the result type, so the same reader serves kinds and codes. A string that
  // the lookup does not know ends here with no value.
  if (v.is_string()) return lookup(v.get_ref<const std::string&>());
  // {"io": null} reads like "io", while {"io": 1}, {} and an object with two members give nothing.
  // The size is checked before begin() is used, since an empty object has no first member.
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return lookup(v.begin().key());
  return std::nullopt;
}

}  // namespace

// Whatever is not ssh is written as "https", so a further transport would need a branch of its
// own.
std::string_view transport_name(Transport t) { return t == Transport::ssh ? "ssh" : "https"; }

std::string_view sso_credential_name(SsoCredential c) {
  // In the order of SsoCredential, whose number picks the entry; a new value needs its name at the
  // same position.
  static constexpr std::array<std::string_view, 5> names{"sshKey", "gh", "credentialManager", "classicPat",
                                                         "unknown"};
  return names[std::size_t(c)];
}

// As with transport_name(), the second name stands for every value but the first.
std::string_view ai_provider_name(AiProvider p) { return p == AiProvider::claude ? "claude" : "copilot"; }

// The three lookups here index without a range check, unlike VornErrorKind::name(), so they must
// be given a declared enum value.
std::string_view error_kind_name(ErrorKind k) { return kind_rows[std::size_t(k)].name; }
std::string_view error_code_name(ErrorCode c) { return code_rows[std::size_t(c)].name; }
std::string_view error_code_display(ErrorCode c) { return code_rows[std::size_t(c)].display; }

// Compares the exact spelling, case included, and turns the row's index back into the enum: "git"
// is found at index 2 and gives ErrorKind(2). An unknown name gives nothing.
std::optional<ErrorKind> error_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kind_rows.size(); ++i)
    if (kind_rows[i].name == name) return ErrorKind(i);
  return std::nullopt;
}

// Only the name column counts: "avatarsOff" is found, its display form "AvatarsOff" is not.
std::optional<ErrorCode> error_code_from_name(std::string_view name) {
  for (std::size_t i = 0; i < code_rows.size(); ++i)
    if (code_rows[i].name == name) return ErrorCode(i);
  return std::nullopt;
}

// A refusal's number is directly its row in code_rows; a kind's number is its row in kind_rows
// plus kind_base. With kind_base + 3 the result is therefore "io". A number beyond its table gives
// an empty name instead of reading outside the array.
std::string_view VornErrorKind::name() const {
  if (is_refusal()) return std::size_t(value_) < code_rows.size() ? code_rows[value_].name : std::string_view{};
  std::size_t k = value_ - kind_base;
  return k < kind_rows.size() ? kind_rows[k].name : std::string_view{};
}

// Writes the bare string, the first of the two forms that deserialize() accepts.
nlohmann::json VornErrorKind::to_json() const { return std::string(name()); }

// Both forms are tried as a kind before either is tried as a code. {"avatarsOff": null} finds no
// kind, then matches the code; a number or an unknown name falls through to the failure text.
std::expected<VornErrorKind, std::string> VornErrorKind::deserialize(const nlohmann::json& value) {
  if (auto k = read_name_form(value, error_kind_from_name)) return VornErrorKind(*k);
  if (auto c = read_name_form(value, error_code_from_name)) return VornErrorKind(*c);
  return std::unexpected(std::string(reader_failure));
}

// kind_ is not set for a refusal and says nothing about it, so code that reads kind_ has to look
// at refusal_ first, as kind() and message() do.
CommandError CommandError::refused(ErrorCode c) {
  CommandError e;
  e.refusal_ = true;
  e.code_ = c;
  return e;
}

CommandError CommandError::not_a_repo(std::string path) { return with_text(ErrorKind::notARepo, std::move(path)); }
CommandError CommandError::io(std::string text) { return with_text(ErrorKind::io, std::move(text)); }
// Takes the error number as an argument, so the caller must pass errno before another call can
// change it. ENOENT ends up as "I/O error: No such file or directory".
CommandError CommandError::from_errno(int error) { return io(std::generic_category().message(error)); }
// Uses the text of the error's own category, which need not be the generic one.
CommandError CommandError::from_error_code(const std::error_code& error) { return io(error.message()); }
// The step that failed goes in front: "open" with ENOENT gives the text "open: No such file or
// directory".
CommandError CommandError::from_errno(int error, std::string_view what) {
  return io(std::string(what) + ": " + std::generic_category().message(error));
}
CommandError CommandError::from_error_code(const std::error_code& error, std::string_view what) {
  return io(std::string(what) + ": " + error.message());
}
CommandError CommandError::settings(std::string text) { return with_text(ErrorKind::settings, std::move(text)); }
CommandError CommandError::repo_read(std::string text) { return with_text(ErrorKind::repoRead, std::move(text)); }
// A null pointer becomes "unknown error", since a std::string must not be built from null.
CommandError CommandError::from_display(const char* display_text) {
  return repo_read(display_text ? display_text : "unknown error");
}
CommandError CommandError::unknown_commit(std::string id) {
  return with_text(ErrorKind::unknownCommit, std::move(id));
}
// The template of hookFailed has no "{}", so the output does not show in message(); to_json()
// hands it over as "detail".
CommandError CommandError::hook_failed(std::string output) {
  return with_text(ErrorKind::hookFailed, std::move(output));
}

// git("fatal: bad object", 128) reads "git exited with code 128: fatal: bad object": the message
// puts the code before the text, the reverse of the parameters.
CommandError CommandError::git(std::string text, std::int32_t exit_code) {
  CommandError e = with_text(ErrorKind::git, std::move(text));
  e.exit_code_ = exit_code;
  return e;
}

// The details may be absent: the error is then still authFailed, and to_json() writes null under
// "auth". sso_blocked() and host_key_changed() treat their values the same way.
CommandError CommandError::auth_failed(std::optional<AuthFailure> auth) {
  CommandError e(ErrorKind::authFailed);
  e.auth_ = std::move(auth);
  return e;
}

CommandError CommandError::sso_blocked(std::optional<SsoBlock> sso) {
  CommandError e(ErrorKind::ssoBlocked);
  e.sso_ = std::move(sso);
  return e;
}

CommandError CommandError::host_key_changed(std::optional<std::string> host) {
  CommandError e(ErrorKind::hostKeyChanged);
  e.host_ = std::move(host);
  return e;
}

// The kind should be one that is_ai_provider_kind() accepts; with another, to_json() leaves the
// provider out.
CommandError CommandError::ai(ErrorKind k, AiProvider provider) {
  CommandError e(k);
  e.provider_ = provider;
  return e;
}

// Login and profile are each optional, and to_json() writes them for this kind only.
CommandError CommandError::ai_account(AiProvider provider, std::optional<std::string> login,
                                      std::optional<std::string> profile) {
  CommandError e(ErrorKind::aiAccount);
  e.provider_ = provider;
  e.login_ = std::move(login);
  e.profile_ = std::move(profile);
  return e;
}

// Callable only on an expiring error, as in a chain right after a factory; a named one needs
// std::move. The error's kind stays as it was, and the stash is reported whatever that kind is.
CommandError CommandError::with_kept_stash(std::string sha) && {
  kept_stash_ = std::move(sha);
  return std::move(*this);
}

// What text_ means depends on the kind: a path for notARepo, a commit id for unknownCommit, the
// hook's output for hookFailed.
CommandError CommandError::with_text(ErrorKind k, std::string text) {
  CommandError e(k);
  e.text_ = std::move(text);
  return e;
}

// Tells apart a code and a kind with the same number, because each goes through its own
// constructor.
VornErrorKind CommandError::kind() const { return refusal_ ? VornErrorKind(code_) : VornErrorKind(kind_); }

std::string CommandError::message() const {
  // The refusal comes first because kind_ would otherwise pick an unrelated template.
  if (refusal_) return fill("refused: {}", {error_code_display(code_)});
  std::string_view tmpl = kind_rows[std::size_t(kind_)].message;
  // The only template with two places. The temporary from std::to_string lives until the whole
  // expression ends, so the view that fill() receives stays valid during the call.
  if (kind_ == ErrorKind::git) return fill(tmpl, {std::to_string(exit_code_), text_});
  // For a kind whose template has no "{}", text_ is passed but not used.
  return fill(tmpl, {text_});
}

nlohmann::json CommandError::to_json() const {
  using nlohmann::json;
  // Every key is written for every error, with null where it does not apply, so a reader need not
  // test whether a key exists. This json type sorts its keys, so the order of the assignments does
  // not show in the output.
  json o = json::object();
  o["kind"] = std::string(kind().name());
  o["message"] = message();
  // A hook that failed without output gives an empty string here, not null.
  o["detail"] = is(ErrorKind::hookFailed) ? json(text_) : json(nullptr);
  // is_ai_provider_kind() sees only kind_, which means nothing in a refusal, hence the test of
  // refusal_ before it.
  o["provider"] = !refusal_ && is_ai_provider_kind(kind_) && provider_ ? json(ai_provider_name(*provider_)) : json(nullptr);
  o["login"] = is(ErrorKind::aiAccount) && login_ ? json(*login_) : json(nullptr);
  o["profile"] = is(ErrorKind::aiAccount) && profile_ ? json(*profile_) : json(nullptr);
  json sso = nullptr;
  // Both are needed: the kind alone does not promise details, and without them "sso" stays null.
  if (is(ErrorKind::ssoBlocked) && sso_) {
    // The library makes an object of this list because each element is a pair starting with a
    // string; an element of another shape would turn the whole into an array. An unknown
    // organisation is null inside the object, while the other members are still given.
    sso = json{{"org", sso_->org ? json(*sso_->org) : json(nullptr)},
               {"transport", transport_name(sso_->transport)},
               {"credential", sso_credential_name(sso_->credential)},
               {"rewritten", sso_->rewritten}};
  }
  o["sso"] = std::move(sso);
  json auth = nullptr;
  if (is(ErrorKind::authFailed) && auth_) {
    // Built from pairs like "sso" above; here "agent" is the member that may be null by itself.
    auth = json{{"transport", transport_name(auth_->transport)},
                {"helper", auth_->helper},
                {"agent", auth_->agent ? json(*auth_->agent) : json(nullptr)},
                {"passwordRefused", auth_->passwordRefused},
                {"github", auth_->github}};
  }
  o["auth"] = std::move(auth);
  o["host"] = is(ErrorKind::hostKeyChanged) && host_ ? json(*host_) : json(nullptr);
  // The one optional value written without looking at the kind, since with_kept_stash() can be
  // applied to any error, a refusal included.
  o["keptStash"] = kept_stash_ ? json(*kept_stash_) : json(nullptr);
  return o;
}

}  // namespace vorn
