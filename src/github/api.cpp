/*
 * Fetches a user's GitHub repositories page by page and turns listings into JSON. list_repos reads
 * page 1 alone, because its Link header tells how many pages follow, then page_worker threads
 * fetch the rest and put their results in one shared queue. The calling thread alone takes from
 * that queue, puts the pages back in order and passes them to the sink through deliver_page. The
 * workers share the page counter, the stop flag and the queue by reference, so these must outlive
 * the threads.
 */
#include "github/api.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <thread>

#include "base/secret.hpp"
#include "base/text.hpp"
#include "git/github/hosts.hpp"

namespace vorn::github {
namespace {

// An unsigned 64-bit decimal: an optional '+', then digits only, without overflow.
std::optional<std::uint64_t> decimal_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = std::uint64_t(c - '0');
    // Tests before multiplying, since unsigned overflow wraps silently. With n =
    // 1844674407370955161 the digit 5 passes and gives the largest value, while 6 lowers the
    // quotient to 1844674407370955160 and is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::uint32_t saturate_u32(std::uint64_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max() : std::uint32_t(n);
}

}  // namespace

nlohmann::ordered_json hidden_org_json(const HiddenOrg& org) {
  nlohmann::ordered_json j;
  j["id"] = org.id;
  j["login"] = org.login ? nlohmann::ordered_json(*org.login) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json page_json(const RepoPage& page) {
  nlohmann::ordered_json j;
  // Set to an array first, as an untouched value would be written as null when there are no rows.
  j["repos"] = nlohmann::ordered_json::array();
  for (const auto& row : page.repos) j["repos"].push_back(row_json(row));
  j["loaded"] = page.loaded;
  j["total"] = page.total ? nlohmann::ordered_json(*page.total) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json listing_json(const GithubListing& listing) {
  nlohmann::ordered_json j;
  if (const auto* out = std::get_if<SignedOut>(&listing)) {
    j["kind"] = "signedOut";
    j["canSignIn"] = out->canSignIn;
    return j;
  }
  // std::get throws for another alternative, so a new kind of listing needs its own branch above.
  const auto& listed = std::get<Listed>(listing);
  j["kind"] = "listed";
  j["repos"] = nlohmann::ordered_json::array();
  for (const auto& row : listed.repos) j["repos"].push_back(row_json(row));
  j["truncated"] = listed.truncated;
  j["hiddenOrgs"] = nlohmann::ordered_json::array();
  for (const auto& org : listed.hiddenOrgs) j["hiddenOrgs"].push_back(hidden_org_json(org));
  j["credential"] = token_source_name(listed.credential);
  return j;
}

namespace api {

http::Headers rest_headers(const std::string& authorization) {
  return {{"Authorization", authorization},
          {"Accept", "application/vnd.github+json"},
          {"X-GitHub-Api-Version", "2022-11-28"}};
}

// "partial-results; organizations=12, 7" gives 12 and 7. Another first word gives none, and an
// entry that is no number is skipped without losing the rest.
std::vector<std::uint64_t> sso_org_ids(const std::optional<std::string>& sso) {
  std::vector<std::uint64_t> ids;
  if (!sso) return ids;
  std::string_view value = *sso;
  auto semi = value.find(';');
  if (semi == std::string_view::npos) return ids;
  if (text::trim(value.substr(0, semi)) != "partial-results") return ids;
  std::string_view rest = value.substr(semi + 1);
  constexpr std::string_view lead = "organizations=";
  for (;;) {
    auto next = rest.find(';');
    std::string_view piece = text::trim(rest.substr(0, next));
    if (piece.size() >= lead.size() && piece.starts_with(lead)) {
      std::string_view list = piece.substr(lead.size());
      for (;;) {
        auto comma = list.find(',');
        if (auto id = decimal_u64(text::trim(list.substr(0, comma)))) ids.push_back(*id);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
      return ids;
    }
    if (next == std::string_view::npos) return ids;
    rest.remove_prefix(next + 1);
  }
}

Result<RepoPageReply> fetch_repo_page(const http::Agent& agent, std::string_view base,
                                      const std::string& authorization, std::uint64_t page) {
  std::string url = std::string(base) + "/user/repos?per_page=" + std::to_string(per_page) +
                    "&sort=pushed&affiliation=owner,collaborator,organization_member&page=" + std::to_string(page);
  auto reply = agent.get(url, rest_headers(authorization), false);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status == 401) return std::unexpected(CommandError::auth_failed());
  if (reply->status < 200 || reply->status > 299) return std::unexpected(CommandError(ErrorKind::githubFailed));
  auto raw = decode_repos(reply->body);
  if (!raw) return std::unexpected(CommandError(ErrorKind::githubFailed));
  RepoPageReply out;
  // Counted before to_row drops entries, because the total is worked out from the sizes of
  // GitHub's pages, not from the rows kept.
  out.received = raw->size();
  for (const auto& entry : *raw)
    if (auto row = to_row(entry)) out.repos.push_back(std::move(*row));
  out.ssoOrgIds = sso_org_ids(reply->sso);
  out.link = std::move(reply->link);
  return out;
}

std::optional<std::uint64_t> parse_last_page(std::string_view link) {
  for (;;) {
    auto comma = link.find(',');
    std::string_view part = link.substr(0, comma);
    if (part.find("rel=\"last\"") != std::string_view::npos) {
      auto open = part.find('<');
      auto close = open == std::string_view::npos ? open : part.find('>', open + 1);
      if (close != std::string_view::npos) {
        std::string_view url = part.substr(open + 1, close - open - 1);
        auto q = url.find('?');
        std::string_view query = q == std::string_view::npos ? std::string_view() : url.substr(q + 1);
        while (q != std::string_view::npos) {
          auto amp = query.find('&');
          std::string_view param = query.substr(0, amp);
          // The test is on the start of the parameter, so in "per_page=50&page=7" the first is
          // passed over and 7 is returned.
          if (param.starts_with("page="))
            if (auto n = decimal_u64(param.substr(5))) return n;
          if (amp == std::string_view::npos) break;
          query.remove_prefix(amp + 1);
        }
      }
    }
    if (comma == std::string_view::npos) return std::nullopt;
    link.remove_prefix(comma + 1);
  }
}

void page_worker(WorkerShare share) {
  // Pages are claimed in rising order, and a page claimed within the range is fetched and queued
  // even if another worker fails meanwhile. So the pages below a failed one still arrive, which
  // list_repos relies on to find the first failure.
  while (!share.stop.load()) {
    const std::uint64_t page = share.next_page.fetch_add(1);
    if (page > share.last_page) break;
    auto result = fetch_repo_page(share.agent, share.base, share.authorization, page);
    if (!result) share.stop.store(true);
    {
      std::lock_guard g(share.queue.lock);
      share.queue.messages.emplace_back(page, std::move(result));
    }
    share.queue.arrived.notify_one();
  }
  {
    // Lowers the count under the lock, after the worker's last message is queued, so that no
    // senders and an empty queue together mean that nothing more will come.
    std::lock_guard g(share.queue.lock);
    --share.queue.senders;
  }
  share.queue.arrived.notify_one();
}

void deliver_page(Delivery& delivery, RepoPageReply page, bool total_known, std::uint64_t last_received) {
  // Rows are copied before they are moved into the sink's page, so the listing and the sink each
  // get them.
  delivery.rows.insert(delivery.rows.end(), page.repos.begin(), page.repos.end());
  RepoPage out;
  out.loaded = saturate_u32(delivery.rows.size());
  // Counts each page before the last as full: 3 pages with 40 entries on the last give 2 *
  // per_page + 40.
  if (total_known) out.total = saturate_u32((delivery.pages - 1) * per_page + last_received);
  out.repos = std::move(page.repos);
  delivery.sink(std::move(out));
}

namespace {

// The logins of the hidden organisations; a failed or odd answer leaves them null.
std::vector<HiddenOrg> name_hidden_orgs(const http::Agent& agent, std::string_view base,
                                        const std::string& authorization, const std::set<std::uint64_t>& ids) {
  std::vector<HiddenOrg> hidden;
  if (ids.empty()) return hidden;
  std::map<std::uint64_t, std::string> logins;
  auto reply = agent.get(std::string(base) + "/user/orgs?per_page=100", rest_headers(authorization), false);
  if (reply && reply->status >= 200 && reply->status <= 299)
    if (auto orgs = decode_orgs(reply->body))
      for (const auto& org : *orgs)
        if (org.id && org.login && ids.contains(*org.id)) logins[*org.id] = *org.login;
  // Walks the ids, not the answer, so an organisation without a known login is still listed, once
  // and in ascending order of id.
  for (std::uint64_t id : ids) {
    auto it = logins.find(id);
    hidden.push_back({id, it == logins.end() ? std::nullopt : std::optional<std::string>(it->second)});
  }
  return hidden;
}

}  // namespace

Result<GithubListing> list_repos(const std::string& token, TokenSource source, const PageSink& sink,
                                 const http::Agent& agent) {
  // Wiped when the listing ends, like the token it holds.
  const secret::SecretString bearer("Bearer " + token);
  const std::string& authorization = bearer.view();
  const std::string base = hosts::api_base();
  auto first = fetch_repo_page(agent, base, authorization, 1);
  if (!first) return std::unexpected(std::move(first.error()));

  std::uint64_t last = 1;
  // Without a Link header there is one page; the maximum keeps a page number of 0 from giving
  // none.
  if (first->link)
    if (auto n = parse_last_page(*first->link)) last = std::max<std::uint64_t>(*n, 1);
  Delivery delivery{{}, std::min(last, max_pages), sink};
  const bool truncated = last > max_pages;
  std::set<std::uint64_t> sso(first->ssoOrgIds.begin(), first->ssoOrgIds.end());
  const std::uint64_t first_received = first->received;
  deliver_page(delivery, std::move(*first), delivery.pages == 1, first_received);

  if (delivery.pages > 1) {
    std::atomic<std::uint64_t> next_page{2};
    std::atomic<bool> stop{false};
    PageQueue queue;
    const std::uint64_t workers = std::min(delivery.pages - 1, max_workers);
    // Set before a thread starts: each worker takes one off when it ends, and the loop below reads
    // zero as the end.
    queue.senders = int(workers);
    // Holds results that came early: if page 3 arrives before page 2 it waits here, then both are
    // delivered and next_delivery becomes 4.
    std::map<std::uint64_t, Result<RepoPageReply>> pending;
    std::uint64_t next_delivery = 2;
    bool total_known = false;
    std::uint64_t last_received = 0;
    {
      // Leaving this block joins the threads, while the counter, flag and queue they refer to
      // still exist outside it.
      std::vector<std::jthread> threads;
      for (std::uint64_t i = 0; i < workers; ++i)
        threads.emplace_back(page_worker,
                             WorkerShare{agent, base, authorization, next_page, delivery.pages, stop, queue});
      std::unique_lock g(queue.lock);
      for (;;) {
        queue.arrived.wait(g, [&] { return !queue.messages.empty() || queue.senders == 0; });
        if (queue.messages.empty()) break;
        auto messages = std::move(queue.messages);
        queue.messages.clear();
        // Unlocked while the sink runs, so workers can go on queueing pages.
        g.unlock();
        for (auto& [page, result] : messages) {
          if (result) {
            sso.insert(result->ssoOrgIds.begin(), result->ssoOrgIds.end());
            // The last page's size fixes the total as soon as it arrives, so page 2 may already
            // carry it. A truncated listing gets no total here, as the real last page is not
            // fetched.
            if (page == delivery.pages && !truncated) {
              total_known = true;
              last_received = result->received;
            }
          }
          pending.emplace(page, std::move(result));
          // The sink sees pages in order, without gaps; a failure holds the rest back.
          for (auto it = pending.find(next_delivery); it != pending.end() && it->second;
               it = pending.find(next_delivery)) {
            deliver_page(delivery, std::move(*it->second), total_known, last_received);
            pending.erase(it);
            ++next_delivery;
          }
        }
        g.lock();
      }
    }
    // Delivery halts at the lowest failed page, so its error is the one returned, whichever failed
    // first in time. Pages already given to the sink are not taken back.
    if (auto it = pending.find(next_delivery); it != pending.end() && !it->second)
      return std::unexpected(std::move(it->second.error()));
  }

  Listed listed;
  listed.repos = std::move(delivery.rows);
  listed.truncated = truncated;
  listed.hiddenOrgs = name_hidden_orgs(agent, base, authorization, sso);
  listed.credential = source;
  return GithubListing{std::move(listed)};
}

}  // namespace api
}  // namespace vorn::github
