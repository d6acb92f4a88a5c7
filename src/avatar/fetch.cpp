/*
 * Asks the outside sources for the pictures of a batch of jobs and turns usable replies into data
 * URLs. fetch_all drives three phases, each taking only jobs that still have no image; the middle
 * one is a single request that can supply addresses for the last. Pool workers return outcomes and
 * the calling thread writes them into the jobs, so the jobs need no lock. A job ends with an
 * image, with retry set, or with neither, which is a miss; an image counts even if retry is set
 * too.
 */
#include "avatar/fetch.hpp"

#include <cstdint>
#include <span>

#include "base/fields.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"

namespace vorn::avatar::fetch {

std::optional<std::string_view> sniff_image(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\x89PNG\r\n\x1A\n"sv)) return "image/png"sv;
  if (bytes.starts_with("\xFF\xD8\xFF"sv)) return "image/jpeg"sv;
  if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return "image/gif"sv;
  // WebP has a four-byte size between "RIFF" and "WEBP". The length test must come first, since
  // substr throws when the text is shorter than 8 bytes.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) return "image/webp"sv;
  return std::nullopt;
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  constexpr std::string_view prefix = "data:", marker = ";base64,";
  std::string out;
  // The exact size is set up front and then filled in place. For image/png the text before the
  // Base64 takes 5 + 9 + 8 = 22 characters.
  out.resize(prefix.size() + mime.size() + marker.size() + text::base64_size(bytes.size()));
  char* at = out.data();
  auto put = [&](std::string_view part) { at = part.copy(at, part.size()) + at; };
  put(prefix);
  put(mime);
  put(marker);
  text::base64_to(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), at);
  return out;
}

namespace {

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool login_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

const std::string size_query = "?s=" + std::to_string(avatar_size);

void lookup_failed(logging::LogField field) {
  logging::warn(logging::modules::avatar_fetch, "avatar GitHub lookup failed", {field});
}

}  // namespace

std::optional<std::string> noreply_url(std::string_view email, std::string_view avatar_base) {
  const std::string suffix = "@" + std::string(noreply_domain);
  if (!email.ends_with(suffix)) return std::nullopt;
  std::string_view local = email.substr(0, email.size() - suffix.size());
  // The local part 12+ann gives an address ending in /u/12?s=64, plain ann one ending in
  // /ann?s=64. Only the first plus sign splits; a second one lands in the login and is refused by
  // login_chars.
  if (auto plus = local.find('+'); plus != std::string_view::npos) {
    std::string_view id = local.substr(0, plus), login = local.substr(plus + 1);
    if (!digits(id) || !login_chars(login)) return std::nullopt;
    return std::string(avatar_base) + "/u/" + std::string(id) + size_query;
  }
  if (!login_chars(local)) return std::nullopt;
  return std::string(avatar_base) + "/" + std::string(local) + size_query;
}

FetchOutcome fetch_image(const http::Agent& client, std::string_view address, HostFlags& flags, HostFlags::Host host) {
  if (flags.is_set(host)) return FetchOutcome::retry();
  auto reply = client.get(address, {}, true);
  if (!reply) {
    flags.set(host);
    return FetchOutcome::retry();
  }
  const int status = reply->status;
  if (status == 200) {
    // The same limit as max_image_bytes of the disk cache, whose load ignores longer files, so the
    // two must change together.
    if (reply->body.size() > 65'536) return FetchOutcome::miss();
    auto mime = sniff_image(reply->body);
    if (!mime) return FetchOutcome::miss();
    std::string url = data_url(*mime, reply->body);
    return {FetchOutcome::Kind::image, {std::move(reply->body), std::move(url)}};
  }
  if (status >= 200 && status <= 299) return FetchOutcome::miss();
  // A 404 settles the question as a miss, while 401, 408 and 429 may pass with time, so they end
  // in retry like any 3xx or 5xx status.
  if (status >= 400 && status <= 499 && status != 401 && status != 408 && status != 429) return FetchOutcome::miss();
  return FetchOutcome::retry();
}

std::vector<FetchOutcome> fetch_job(const AvatarJob& job, const AvatarsState& state, HostFlags& flags) {
  if (!state.enabled()) return {FetchOutcome::retry()};
  std::vector<FetchOutcome> out;
  if (job.githubUrl) {
    out.push_back(fetch_image(state.client, *job.githubUrl, flags, HostFlags::avatarHost));
    // An outcome without an image stays in the list: a retry here followed by a Gravatar miss
    // still leaves the job at retry.
    if (out.back().kind == FetchOutcome::Kind::image) return out;
    if (!state.enabled()) {
      out.push_back(FetchOutcome::retry());
      return out;
    }
  }
  // With d=404 Gravatar answers 404 for an unknown address instead of sending a default picture,
  // and fetch_image judges that a miss.
  out.push_back(fetch_image(state.client, state.gravatarBase + "/" + job.hash + size_query + "&d=404", flags, HostFlags::gravatar));
  return out;
}

void lookup_commits(AvatarsState& state, std::vector<AvatarJob*>& jobs, const resolve::GithubTarget& target,
                    TargetSlot& slot, HostFlags& flags) {
  // Each commit gets an alias by position, c0, c1 and so on, by which the loop at the end matches
  // answers to jobs. Every job passed in must have a sha.
  std::string query = "query($owner:String!,$repo:String!){repository(owner:$owner,name:$repo){";
  for (std::size_t i = 0; i < jobs.size(); ++i)
    query += "c" + std::to_string(i) + ":object(oid:" + nlohmann::json(*jobs[i]->sha).dump() +
             "){... on Commit{author{user{avatarUrl(size:" + std::to_string(avatar_size) + ")}}}}";
  query += "}}";
  nlohmann::ordered_json body;
  body["query"] = std::move(query);
  body["variables"] = {{"owner", target.owner}, {"repo", target.repo}};

  http::Headers headers{{"Authorization", target.authorization.view()}, {"Content-Type", "application/json"}};
  auto reply = state.client.post_json(state.graphqlUrl, headers, body.dump());
  // Wipes the header's copy of the authorization as soon as the request is over, ahead of all the
  // returns below.
  secret::clear(headers[0].second);
  auto retry_all = [&] {
    for (auto* job : jobs) job->retry = true;
  };
  if (!reply) {
    lookup_failed(logging::LogField::kind(reply.error()));
    flags.set(HostFlags::githubApi);
    return retry_all();
  }
  if (reply->status == 401) {
    lookup_failed(logging::LogField::text_of("unauthorized"));
    // The login belongs to the target, so it is used before the slot is emptied. The jobs do not
    // get retry: they go on to Gravatar with githubTried still false.
    resolve::block_login(state, target.login, resolve::no_token_wait);
    slot.set_none();
    return;
  }
  if (reply->status != 200) {
    lookup_failed(logging::LogField::status(reply->status));
    return retry_all();
  }
  auto doc = nlohmann::json::parse(reply->body, nullptr, false);
  const nlohmann::json* data = doc.is_object() ? fields::member(doc, "data") : nullptr;
  const nlohmann::json* repository = data && data->is_object() ? fields::member(*data, "repository") : nullptr;
  const nlohmann::json* errors = doc.is_object() ? fields::member(doc, "errors") : nullptr;
  const bool has_errors = errors && errors->is_array() && !errors->empty();
  if (!repository || !(repository->is_object() || (repository->is_null() && has_errors))) {
    lookup_failed(logging::LogField::text_of("body"));
    return retry_all();
  }
  // A null repository with errors is taken as an answer: the jobs go on without an address from
  // GitHub and without retry.
  if (repository->is_null()) return;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const nlohmann::json* object = fields::member(*repository, "c" + std::to_string(i));
    if (!object || !object->is_object()) continue;
    const nlohmann::json* author = fields::member(*object, "author");
    if (!author || !author->is_object()) continue;
    const nlohmann::json* user = fields::member(*author, "user");
    if (!user) continue;
    if (user->is_null()) {
      // A null user means no account is linked to the author, but when the reply has errors it may
      // be a field that failed, so it then does not count as an answer.
      if (!has_errors) jobs[i]->githubTried = true;
      continue;
    }
    if (!user->is_object()) continue;
    const nlohmann::json* url = fields::member(*user, "avatarUrl");
    if (!url || !url->is_string()) continue;
    jobs[i]->githubTried = true;
    jobs[i]->githubUrl = url->get<std::string>();
  }
}

void fetch_all(AvatarsState& state, std::vector<AvatarJob>& jobs, TargetSlot& slot, HostFlags& flags) {
  auto apply = [](AvatarJob& job, FetchOutcome& outcome) {
    if (outcome.kind == FetchOutcome::Kind::image) job.image = std::move(outcome.image);
    else if (outcome.kind == FetchOutcome::Kind::retry) job.retry = true;
  };

  // No-reply addresses name the GitHub user directly.
  std::vector<std::pair<AvatarJob*, std::string>> noreply;
  for (auto& job : jobs)
    if (auto address = noreply_url(job.email(), state.avatarBase)) noreply.emplace_back(&job, std::move(*address));
  auto first = run_pool<FetchOutcome>(noreply.size(), [&](std::size_t i) {
    if (!state.enabled()) return FetchOutcome::retry();
    return fetch_image(state.client, noreply[i].second, flags, HostFlags::avatarHost);
  });
  // No-reply jobs left without an image stay in the running for both later phases.
  for (std::size_t i = 0; i < noreply.size(); ++i) apply(*noreply[i].first, first[i]);

  // GitHub's record of each commit's author.
  std::vector<AvatarJob*> commits;
  for (auto& job : jobs)
    if (!job.image && job.sha) commits.push_back(&job);
  if (!commits.empty()) {
    if (!state.enabled()) {
      for (auto* job : commits) job->retry = true;
    } else if (const auto* target = resolve::github_target(slot, state)) {
      // The flag can already be set here when the caller runs a second pass with the same flags.
      if (flags.is_set(HostFlags::githubApi)) {
        for (auto* job : commits) job->retry = true;
      } else {
        lookup_commits(state, commits, *target, slot, flags);
      }
    }
  }

  // The GitHub avatar address found, then Gravatar.
  std::vector<AvatarJob*> rest;
  for (auto& job : jobs)
    if (!job.image) rest.push_back(&job);
  auto last = run_pool<std::vector<FetchOutcome>>(rest.size(), [&](std::size_t i) { return fetch_job(*rest[i], state, flags); });
  for (std::size_t i = 0; i < rest.size(); ++i)
    for (auto& outcome : last[i]) apply(*rest[i], outcome);
}

}  // namespace vorn::avatar::fetch
