/*
 * Replaces chosen commits of the checked-out branch with copies that have a new message or author,
 * and re-creates their descendants on the branch so that these point at the copies. The request
 * first becomes a table of checked edits; with the repository locked, that table gives the range
 * to walk, the range gives the plan, and the plan is written parents first. A map from old to new
 * ids carries each result on to the children. The branch moves last, so an earlier failure leaves
 * it where it was. rewrite_check asks the same kind of questions about one commit without writing.
 */
#include "git/squash/rewrite.hpp"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/store/handles.hpp"
#include "git/identity/identity.hpp"
#include "git/ops/message.hpp"
#include "git/ops/ops.hpp"
#include "git/store/locked.hpp"
#include "base/fields.hpp"
#include "git/squash/check.hpp"
#include "git/squash/lookups.hpp"
#include "git/squash/write.hpp"

namespace vorn::git::squash {

namespace {

using IdSet = std::unordered_set<ObjectId, ObjectIdHash>;

CommandError refused(ErrorCode code) { return CommandError::refused(code); }

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Whether any character of the UTF-8 text is Unicode white space.
bool holds_white_space(std::string_view value) {
  for (std::size_t at = 0; at < value.size();) {
    // Bytes of the form 10xxxxxx continue a character, so the piece runs up to the next lead byte.
    // Trimming byte by byte would miss white space of several bytes, such as the no-break space C2
    // A0.
    std::size_t end = at + 1;
    while (end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) ++end;
    if (text::trim(value.substr(at, end - at)).empty()) return true;
    at = end;
  }
  return false;
}

Result<std::pair<std::string, std::string>> profile_identity(const ProfileLookup& profiles, std::string_view file) {
  // An empty std::function throws when called, so a request without a lookup is answered as an
  // unknown profile.
  auto found = profiles ? profiles(file) : std::nullopt;
  if (!found) return std::unexpected(refused(ErrorCode::unknownProfile));
  if (found->missing) return std::unexpected(refused(ErrorCode::profileFileMissing));
  if (!found->user_name || !found->email) return std::unexpected(refused(ErrorCode::profileHasNoIdentity));
  auto name = identity::check_ident_text(*found->user_name, 128);
  auto email = identity::check_ident_text(*found->email, 254);
  // The checked text must equal what the profile holds: an identity that the check would alter is
  // refused, not quietly changed. The e-mail may not contain white space either, even inside.
  if (!name || *name != *found->user_name || !email || *email != *found->email || holds_white_space(*email))
    return std::unexpected(refused(ErrorCode::identityInvalid));
  return std::pair{*name, *email};
}

Result<EditTable> edit_table(const RewriteRequest& request, const ProfileLookup& profiles) {
  // rewrite_commits later dereferences the parsed head without testing it and relies on this
  // check.
  if (!parse_sha(request.head)) return std::unexpected(refused(ErrorCode::malformedSha));
  if (request.edits.empty()) return std::unexpected(refused(ErrorCode::nothingToEdit));
  EditTable table;
  for (const CommitEdit& edit : request.edits) {
    auto id = parse_sha(edit.sha);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!edit.message && !edit.profile) return std::unexpected(refused(ErrorCode::nothingToEdit));
    EditEntry entry;
    if (edit.message) {
      std::string cleaned = clean_message(*edit.message);
      // The check sees the cleaned text, since that is what gets stored; a message that is blank
      // after cleaning reaches it as an empty string.
      if (auto checked = message::check(cleaned); !checked) return std::unexpected(std::move(checked.error()));
      entry.message = std::move(cleaned);
    }
    if (edit.profile) {
      auto ident = profile_identity(profiles, *edit.profile);
      if (!ident) return std::unexpected(std::move(ident.error()));
      entry.identity = std::move(*ident);
    }
    // emplace leaves an existing entry alone and reports false, so a second edit of the same
    // commit is refused and cannot be silently lost.
    if (!table.emplace(*id, std::move(entry)).second) return std::unexpected(refused(ErrorCode::editedTwice));
  }
  return table;
}

Result<std::vector<ObjectId>> rev_list(const std::filesystem::path& dir, const cli::Args& args) {
  auto output = cli::collect({.folder = dir, .args = args, .failure = cli::exit_failure, .text = true});
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_rev_list(output->out);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const RewriteCheck& check) {
  j = nlohmann::ordered_json{{"branch", check.branch}, {"upstream", optional_text(check.upstream)}};
}

void to_json(nlohmann::ordered_json& j, const RewrittenCommit& pair) {
  j = nlohmann::ordered_json{{"from", pair.from}, {"to", pair.to}};
}

nlohmann::ordered_json pushed_json(const std::optional<PushedBranch>& pushed) {
  if (!pushed) return nullptr;
  return {{"branch", pushed->branch}, {"upstream", pushed->upstream}, {"expect", pushed->expect}};
}

void to_json(nlohmann::ordered_json& j, const RewriteAnswer& answer) {
  j = nlohmann::ordered_json{{"head", answer.head}, {"rewritten", answer.rewritten}, {"pushed", pushed_json(answer.pushed)}};
}

void from_json(const nlohmann::json& value, RewriteRequest& request) {
  using fields::or_throw;
  // The numbers passed to `f` are positions in this key list, so a change of its order must be
  // carried into the calls below.
  auto f = or_throw(fields::Record::read(value, {"branch", "head", "edits", "allowPushed"}, "a request object"));
  request.branch = or_throw(f.string(0));
  request.head = or_throw(f.string(1));
  if (!f.at(2).is_array()) throw std::invalid_argument(fields::wrong_type("edits", "a sequence", fields::Punct::comma));
  // The request may already hold edits, and the loop below appends.
  request.edits.clear();
  for (const nlohmann::json& item : f.at(2)) {
    auto edit = or_throw(fields::Record::read(item, {"sha", {"message", false}, {"profile", false}}, "a request object"));
    CommitEdit out{or_throw(edit.string(0)), or_throw(edit.optional_string(1, "a string")),
                   or_throw(edit.optional_string(2, "a string"))};
    request.edits.push_back(std::move(out));
  }
  request.allow_pushed = or_throw(f.boolean(3));
}

Result<RewriteCheck> rewrite_check(git_repository* repo, const std::filesystem::path& path, std::string_view sha) {
  if (auto idle = ops::require_idle(repo); !idle) return std::unexpected(std::move(idle.error()));
  auto head = head_branch(repo);
  if (!head) return std::unexpected(std::move(head.error()));
  auto id = parse_sha(sha);
  if (!id) return std::unexpected(std::move(id.error()));
  auto parents = parent_ids(repo, *id);
  if (!parents) return std::unexpected(std::move(parents.error()));
  // Settled before the ancestry test, because merge-base fails for an unknown revision and the
  // caller would get a runner error where a refusal is meant.
  if (!*parents) return std::unexpected(refused(ErrorCode::notOnCurrentBranch));
  auto on_branch = is_ancestor(path, sha, "HEAD");
  if (!on_branch) return std::unexpected(std::move(on_branch.error()));
  if (!*on_branch) return std::unexpected(refused(ErrorCode::notOnCurrentBranch));
  if (auto present = ensure_parents_present(repo, **parents); !present)
    return std::unexpected(std::move(present.error()));
  auto upstream = remote_upstream(repo, path, head->ref);
  if (!upstream) return std::unexpected(std::move(upstream.error()));
  RewriteCheck check{short_ref_name(head->ref), std::nullopt};
  if (*upstream) {
    auto held = is_ancestor(path, sha, (*upstream)->upstream);
    if (!held) return std::unexpected(std::move(held.error()));
    // The upstream is named only when it already holds the commit, so a null here can also mean
    // that the commit is not pushed yet.
    if (*held) check.upstream = (*upstream)->short_name;
  }
  return check;
}

// Excluding the edits' parents keeps the listing short, but a parent that descends from another
// edit hides that edit. Take the line A, B, C, D with B and D edited: the boundary is A and C, and
// the first listing holds D alone. The ancestry path from the missing B to the boundary contains
// C, so C is dropped, and the second listing, which excludes only A, gives B, C, D.
Result<std::vector<ObjectId>> rewrite_range(const std::filesystem::path& dir, std::string_view head,
                                            const EditTable& edits, const std::vector<ObjectId>& parents) {
  std::vector<ObjectId> boundary;
  // Excluding a commit also hides the commit itself, so an edited parent must not enter the
  // boundary.
  for (const ObjectId& parent : parents)
    if (!edits.contains(parent)) boundary.push_back(parent);
  std::ranges::sort(boundary);
  boundary.erase(std::unique(boundary.begin(), boundary.end()), boundary.end());
  for (;;) {
    // One more than the limit is asked for, so that 1000 commits pass and a listing of 1001 shows
    // that there are too many, without walking out a long history.
    cli::Args args{"rev-list", "--topo-order", "--reverse", "--max-count=" + std::to_string(rewrite_limit + 1),
                   std::string(head)};
    if (!boundary.empty()) args.emplace_back("--not");
    for (const ObjectId& id : boundary) args.push_back(id.hex());
    auto ids = rev_list(dir, args);
    if (!ids) return std::unexpected(std::move(ids.error()));
    if (ids->size() > rewrite_limit) {
      // A commit that is not on the branch can also make the range too long. Testing the edits one
      // by one lets that more exact refusal win over the limit.
      for (const auto& [edited, entry] : edits) {
        auto held = is_ancestor(dir, edited.hex(), head);
        if (!held) return std::unexpected(std::move(held.error()));
        if (!*held) return std::unexpected(refused(ErrorCode::notOnCurrentBranch));
      }
      return std::unexpected(refused(ErrorCode::tooManyToRewrite));
    }
    const IdSet listed(ids->begin(), ids->end());
    std::vector<ObjectId> missing;
    for (const auto& [edited, entry] : edits)
      if (!listed.contains(edited)) missing.push_back(edited);
    if (missing.empty()) return std::move(*ids);
    // With nothing excluded, the listing is everything reachable from head, so an edit still
    // missing is not on the branch.
    if (boundary.empty()) return std::unexpected(refused(ErrorCode::notOnCurrentBranch));
    // Lists the boundary commits that descend from a missing edit, with the commits between them.
    // Those boundary commits are the ones that hid it.
    cli::Args path_args{"rev-list", "--ancestry-path"};
    for (const ObjectId& id : boundary) path_args.push_back(id.hex());
    path_args.emplace_back("--not");
    for (const ObjectId& id : missing) path_args.push_back(id.hex());
    auto between = rev_list(dir, path_args);
    if (!between) return std::unexpected(std::move(between.error()));
    if (between->empty()) return std::unexpected(refused(ErrorCode::notOnCurrentBranch));
    const IdSet on_path(between->begin(), between->end());
    const std::size_t before = boundary.size();
    std::erase_if(boundary, [&](const ObjectId& id) { return on_path.contains(id); });
    // Every round has to take at least one commit off the boundary; this is what makes the loop
    // end.
    if (boundary.size() == before) return std::unexpected(refused(ErrorCode::notOnCurrentBranch));
  }
}

Result<bool> any_on_upstream(const std::filesystem::path& dir, const std::vector<ObjectId>& ids,
                             std::string_view upstream_ref) {
  for (const ObjectId& id : ids) {
    auto held = is_ancestor(dir, id.hex(), upstream_ref);
    if (!held) return std::unexpected(std::move(held.error()));
    if (*held) return true;
  }
  return false;
}

std::vector<ObjectId> rewrite_texts_needed(const std::vector<std::pair<ObjectId, CommitRecord>>& plan,
                                           const EditTable& edits) {
  std::vector<ObjectId> out;
  for (const auto& [id, record] : plan) {
    if (!is_foreign_encoded(record)) continue;
    auto edit = edits.find(id);
    // When both are replaced, no old text is left to convert. If just one is, the other would stay
    // in the old encoding while the new text is UTF-8, and one commit cannot state two encodings.
    if (edit == edits.end() || !edit->second.message || !edit->second.identity) out.push_back(id);
  }
  return out;
}

Result<RewriteAnswer> rewrite_commits(RepoTicket& repo, const RewriteRequest& request, const ProfileLookup& profiles) {
  // Needs no repository, so a faulty request is turned down before the lock is taken.
  auto edits = edit_table(request, profiles);
  if (!edits) return std::unexpected(std::move(edits.error()));

  if (auto locked = repo.lock(); !locked) return std::unexpected(std::move(locked.error()));
  if (auto opened = repo.open(); !opened) return std::unexpected(std::move(opened.error()));
  const std::filesystem::path path = repo.folder();
  git_repository* const handle = repo.get();
  if (auto idle = ops::require_idle(handle); !idle) return std::unexpected(std::move(idle.error()));
  auto head = head_branch(handle);
  if (!head) return std::unexpected(std::move(head.error()));
  // The name is compared as well as the commit, because two branches can stand on the same commit
  // and the caller chose one of them.
  if (head->tip != *parse_sha(request.head) || short_ref_name(head->ref) != request.branch)
    return std::unexpected(refused(ErrorCode::branchMoved));

  std::vector<ObjectId> parents;
  for (const auto& [id, entry] : *edits) {
    auto read = parent_ids(handle, id);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return std::unexpected(refused(ErrorCode::notOnCurrentBranch));
    if (auto present = ensure_parents_present(handle, **read); !present)
      return std::unexpected(std::move(present.error()));
    parents.insert(parents.end(), (*read)->begin(), (*read)->end());
  }
  auto range = rewrite_range(path, request.head, *edits, parents);
  if (!range) return std::unexpected(std::move(range.error()));

  auto records = read_commits(handle, *range);
  if (!records) return std::unexpected(std::move(records.error()));
  std::vector<std::pair<ObjectId, CommitRecord>> plan;
  std::vector<ObjectId> first_rewritten;
  IdSet rewritten_set;
  // This single pass depends on the range listing parents before children: when a commit is
  // reached, `rewritten_set` already knows about its parents.
  for (auto& [id, record] : *records) {
    const bool edited = edits->contains(id);
    const bool moved = std::ranges::any_of(record.parents, [&](const ObjectId& p) { return rewritten_set.contains(p); });
    // Only edits with no rewritten parent are kept for the upstream test. Any other planned commit
    // descends from one of them, and an upstream that holds a commit holds its ancestors too.
    if (edited && !moved) first_rewritten.push_back(id);
    // The range can include side lines merged in later that contain no edit; these keep their ids.
    if (!edited && !moved) continue;
    rewritten_set.insert(id);
    plan.emplace_back(id, std::move(record));
  }

  RewriteAnswer answer;
  auto upstream = remote_upstream(handle, path, head->ref);
  if (!upstream) return std::unexpected(std::move(upstream.error()));
  if (*upstream) {
    auto held = any_on_upstream(path, first_rewritten, (*upstream)->upstream);
    if (!held) return std::unexpected(std::move(held.error()));
    if (*held) {
      auto expect = ops::resolve_commit(handle, (*upstream)->upstream);
      if (!expect) return std::unexpected(CommandError::repo_read(expect.error().message()));
      answer.pushed = PushedBranch{short_ref_name(head->ref), (*upstream)->short_name, expect->hex()};
      // Refused before the first object is written, so the caller can ask again with
      // `allow_pushed` and nothing is left behind.
      if (!request.allow_pushed) return std::unexpected(refused(ErrorCode::rewritesPushed));
    }
  }

  auto texts = read_commit_texts(path, rewrite_texts_needed(plan, *edits));
  if (!texts) return std::unexpected(std::move(texts.error()));
  // Signing and committer are read once, ahead of the loop, so that a failure here comes before
  // any write and each new commit is given the same committer.
  auto sign = signing_wanted(path);
  if (!sign) return std::unexpected(std::move(sign.error()));
  auto committer = committer_ident(path);
  if (!committer) return std::unexpected(std::move(committer.error()));

  std::unordered_map<ObjectId, ObjectId, ObjectIdHash> replaced;
  for (auto& [id, record] : plan) {
    // Planned parents have been written by now and are swapped for their copies; the others stay.
    // A merge with one rewritten parent changes just that entry, and the order of parents is kept.
    for (ObjectId& parent : record.parents)
      if (auto it = replaced.find(parent); it != replaced.end()) parent = it->second;
    // The converted texts go in before the edit. The other way round, the old message or author
    // would overwrite the new one. The encoding header goes because the texts are now UTF-8.
    if (auto text = texts->find(id); text != texts->end()) {
      record.author.name = text->second.name;
      record.author.email = text->second.email;
      record.message = text->second.message;
      record.encoding.reset();
    }
    if (auto edit = edits->find(id); edit != edits->end()) {
      if (edit->second.message) {
        record.message = *edit->second.message;
        // The new message is UTF-8, so the old header must not describe it. An author that is kept
        // from a foreign encoding was already converted above.
        record.encoding.reset();
      }
      if (edit->second.identity) {
        record.author.name = edit->second.identity->first;
        record.author.email = edit->second.identity->second;
      }
    }
    auto written = write_commit(handle, path, record, *committer, *sign);
    if (!written) return std::unexpected(std::move(written.error()));
    replaced.emplace(id, *written);
    answer.rewritten.push_back({id.hex(), written->hex()});
  }

  const ObjectId old_head = head->tip;
  const auto new_head = replaced.find(old_head);
  answer.head = (new_head == replaced.end() ? old_head : new_head->second).hex();
  // ORIG_HEAD is set before the branch moves, so the old tip already has a name when the branch
  // leaves it, and a failure here stops the move.
  if (auto orig = cli::collect({.folder = path,
                                .args = {"update-ref", "ORIG_HEAD", request.head},
                                .failure = cli::exit_failure,
                                .text = true});
      !orig)
    return std::unexpected(std::move(orig.error()));
  // The old id is handed over along with the new one, for the guard against a branch that changed
  // in the meantime.
  if (auto moved = move_ref(path, text::utf8_lossy(head->ref), answer.head, request.head, "vorn: edit commits");
      !moved)
    return std::unexpected(std::move(moved.error()));
  return answer;
}

}  // namespace vorn::git::squash
