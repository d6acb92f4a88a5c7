/*
 * Answers a batch of avatar requests, going from memory to disk to the outside sources and
 * stopping once an e-mail is settled. resolve reduces the requests to unique entries, runs
 * resolve_pass on all of them and then at most once more on some. Within a pass, an e-mail is
 * claimed in the shared in-flight table so that calls running at once do not fetch it twice; a
 * call that finds it claimed waits for that answer. Entries are referred to by index, and results
 * has one place for each.
 */
#include "avatar/resolve.hpp"

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <unordered_map>

#include "avatar/disk.hpp"
#include "base/fields.hpp"

namespace vorn::avatar::resolve {
namespace {

// The characters that JavaScript's trim removes, so U+FEFF is in the set and U+0085 is not.
bool blank(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// A claimed e-mail of a pass, and whether memory said to skip the disk.
struct Claimed {
  std::size_t index;
  InFlightClaim claim;
  bool skip_disk;
};

}  // namespace

void from_json(const nlohmann::json& j, AvatarRequest& req) {
  auto record = fields::or_throw(fields::Record::read(j, {"email", {"sha", false}}, "struct AvatarRequest", fields::Form::object));
  req.email = fields::or_throw(record.string(0));
  req.sha = fields::or_throw(record.optional_string(1));
}

nlohmann::ordered_json answers_json(const std::vector<AvatarAnswer>& answers) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& a : answers) {
    nlohmann::ordered_json j;
    j["email"] = a.email;
    j["result"] = result_json(a.result);
    out.push_back(std::move(j));
  }
  return out;
}

std::string normalise_email(std::string_view email) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(email.data(), std::int32_t(email.size())));
  std::int32_t start = 0, end = text.length();
  while (start < end && blank(char32_t(text.char32At(start)))) start = text.moveIndex32(start, 1);
  while (end > start) {
    std::int32_t before = text.moveIndex32(end, -1);
    if (!blank(char32_t(text.char32At(before)))) break;
    end = before;
  }
  icu::UnicodeString kept(text, start, end - start);
  std::string out;
  kept.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool valid_sha(std::string_view sha) {
  return sha.size() == 40 && std::all_of(sha.begin(), sha.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::vector<Entry> entries_of(const std::vector<AvatarRequest>& reqs) {
  std::vector<Entry> entries;
  std::unordered_map<std::string, std::size_t> seen;
  // The limit counts requests as sent, before blanks and duplicates drop out.
  for (std::size_t i = 0; i < reqs.size() && i < max_requests; ++i) {
    std::string email = normalise_email(reqs[i].email);
    if (email.empty()) continue;
    std::optional<std::string> sha;
    if (reqs[i].sha && valid_sha(*reqs[i].sha)) sha = reqs[i].sha;
    // The map holds each e-mail's place in entries. If an address comes first without a sha and
    // again with one, a single entry remains and takes the later sha; once set, a sha is not
    // replaced.
    auto [it, fresh] = seen.try_emplace(email, entries.size());
    if (fresh) entries.push_back({std::move(email), std::move(sha)});
    else if (!entries[it->second].sha) entries[it->second].sha = std::move(sha);
  }
  return entries;
}

std::vector<std::size_t> resolve_pass(AvatarsState& state, const std::vector<Entry>& entries,
                                      const std::vector<std::size_t>& indices, TargetSlot& slot,
                                      fetch::HostFlags& flags, std::vector<std::optional<AvatarResult>>& results) {
  std::vector<std::pair<std::size_t, std::shared_ptr<InFlight>>> waits;
  std::vector<Claimed> claims;

  // Claims: memory answers what it holds; another call's claim is waited for.
  {
    const WallTime now = state.clock();
    // This lock covers both the lookup and the new claim, so two calls cannot claim the same
    // e-mail. memory_lock is taken inside it; taking the two in the opposite order elsewhere could
    // deadlock.
    std::lock_guard flight(state.in_flight_lock);
    for (std::size_t index : indices) {
      const std::string& email = entries[index].email;
      if (auto it = state.in_flight.find(email); it != state.in_flight.end()) {
        waits.emplace_back(index, it->second);
        continue;
      }
      std::optional<CachedAvatar> cached;
      {
        std::lock_guard memory(state.memory_lock);
        if (auto it = state.memory.find(email); it != state.memory.end() && now < it->second.expires) cached = it->second;
      }
      if (cached && cached->dataUrl) {
        results[index] = AvatarResult::image(*cached->dataUrl);
        continue;
      }
      if (cached && cached->githubTried) {
        results[index] = AvatarResult::miss(true);
        continue;
      }
      // Reached when memory has nothing valid, or only a miss without GitHub. In the second case
      // the disk has nothing to add, so it is skipped.
      claims.push_back({index, InFlightClaim::make_locked(state, email), cached.has_value()});
    }
  }

  // Disk: answers, or jobs for the outside sources.
  std::vector<fetch::AvatarJob> jobs;
  for (auto& c : claims) {
    const Entry& entry = entries[c.index];
    std::string name = disk::cache_name(entry.email);
    bool github_only = c.skip_disk;
    std::optional<std::string> stale;
    std::optional<AvatarResult> answer;
    if (!github_only) {
      auto read = disk::load(state, entry.email, name);
      switch (read.kind) {
        case disk::CacheRead::Kind::absent: break;
        case disk::CacheRead::Kind::freshNoImage:
          if (read.githubTried) answer = AvatarResult::miss(true);
          else github_only = true;
          break;
        case disk::CacheRead::Kind::freshImage: answer = AvatarResult::image(std::move(read.dataUrl)); break;
        case disk::CacheRead::Kind::staleImage: stale = std::move(read.dataUrl); break;
      }
    }
    // A recent miss without GitHub is worth reopening only if this entry has a commit and there is
    // a GitHub target to ask; otherwise the miss is answered as it stands.
    if (github_only && !(entry.sha && github_target(slot, state))) answer = AvatarResult::miss(false);
    if (answer) {
      c.claim.complete(*answer);
      results[c.index] = std::move(*answer);
      continue;
    }
    jobs.push_back(fetch::AvatarJob{std::move(c.claim), std::move(name), entry.sha, std::move(stale), c.index, {}, {}, false, false});
  }
  claims.clear();

  fetch::fetch_all(state, jobs, slot, flags);

  // Settle: store what was found and hand each answer to the waiters.
  for (auto& job : jobs) {
    AvatarResult answer = AvatarResult::retry();
    auto stored = [&](const disk::CacheContent& content, AvatarResult ok) {
      // store returns false if avatars go off after the check below, and the answer is then retry
      // as well.
      answer = disk::store(state, job.email(), job.hash, content) ? std::move(ok) : AvatarResult::retry();
    };
    if (!state.enabled()) {
      // Switched off during the call: nothing more is stored.
    } else if (job.image) {
      // Copied first, because dataUrl is moved away in the same call.
      std::string url = job.image->dataUrl;
      stored(disk::CacheContent::of_image(std::move(job.image->bytes), std::move(job.image->dataUrl)), AvatarResult::image(url));
    } else if (!job.stale) {
      if (!job.retry) stored(disk::CacheContent::no_image(job.githubTried), AvatarResult::miss(job.githubTried));
    } else if (job.retry || !job.githubTried) {
      // Without a clear no from GitHub the old picture is still shown. Nothing is stored, so the
      // file stays stale and a later call asks the sources again.
      answer = AvatarResult::image(*job.stale);
    } else {
      stored(disk::CacheContent::no_image(true), AvatarResult::miss(true));
    }
    job.claim.complete(answer);
    results[job.index] = std::move(answer);
  }
  jobs.clear();

  // Waiting comes after this call's own claims are completed. If call 1 holds a and wants b while
  // call 2 holds b and wants a, waiting earlier would block both for good.
  std::vector<std::size_t> waited;
  for (auto& [index, slot_of_other] : waits) {
    results[index] = wait_for(*slot_of_other);
    waited.push_back(index);
  }
  return waited;
}

Result<std::vector<AvatarAnswer>> resolve(AvatarsState& state, github::token::GithubCredentials& credentials,
                                          std::string_view path, const std::vector<AvatarRequest>& reqs) {
  if (auto on = state.require_enabled(); !on) return std::unexpected(std::move(on.error()));
  if (!path.starts_with('/')) return std::unexpected(CommandError::not_a_repo(std::string(path)));

  const auto entries = entries_of(reqs);
  std::vector<std::optional<AvatarResult>> results(entries.size());
  // Both passes share the slot and the flags, so a host that failed in the first is not tried
  // again in the second.
  TargetSlot slot(std::string(path), credentials);
  fetch::HostFlags flags;
  std::vector<std::size_t> all(entries.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  auto waited = resolve_pass(state, entries, all, slot, flags, results);

  // A waited-for miss without GitHub gets one more pass with this call's commit.
  std::vector<std::size_t> again;
  // The call that was waited for may have had no commit to ask about. In the second pass memory
  // normally holds its miss, so the disk is skipped and the entry goes on to the sources.
  for (std::size_t i : waited)
    if (entries[i].sha && results[i] && results[i]->kind == AvatarResult::Kind::miss && !results[i]->githubTried)
      again.push_back(i);
  if (!again.empty() && state.enabled() && github_target(slot, state))
    (void)resolve_pass(state, entries, again, slot, flags, results);

  std::vector<AvatarAnswer> answers;
  answers.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    answers.push_back({entries[i].email, results[i].value_or(AvatarResult::retry())});
  return answers;
}

Result<std::vector<AvatarAnswer>> resolve(AvatarsState& state, git::NetOps& net, std::string_view path,
                                          const std::vector<AvatarRequest>& reqs) {
  github::token::GithubCredentials credentials(net, std::string(path));
  return resolve(state, credentials, path, reqs);
}

}  // namespace vorn::avatar::resolve
