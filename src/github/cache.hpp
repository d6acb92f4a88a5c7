#pragma once
// The last repository list of each GitHub login, kept on disk so the user interface
// can show it at once on the next start while a fresh one loads.
//
// A ticket per login keeps an outdated listing from overwriting a newer state: begin
// and forget advance the login's counter, and save writes only while the counter
// still holds the ticket its listing began with. One mutex serialises the tickets
// and every file operation, so a save's read-merge-check-write is atomic.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "github/api.hpp"

namespace vorn::github::cache {

struct SavedGithubList {
  std::vector<GithubRepo> repos;
  bool truncated = false;
  std::vector<HiddenOrg> hiddenOrgs;
  // Never stored: a list read from disk reports none.
  std::optional<TokenSource> credential;
  std::uint64_t savedAt = 0;
};
nlohmann::ordered_json saved_list_json(const SavedGithubList& list);

// "_default" for no login; the login in lower case when it is a valid login; else none
// (nothing is read, written, deleted or counted for it).
std::optional<std::string> file_name(const std::optional<std::string>& login);

// Reads and checks one list file in the folder; a corrupt file is deleted. The caller
// holds the cache's mutex.
std::optional<SavedGithubList> load(const std::filesystem::path& folder, const std::string& name);

class GithubCache {
 public:
  // The lists folder; it is made only when a list is written.
  explicit GithubCache(std::filesystem::path folder) : folder_(std::move(folder)) {}
  GithubCache(const GithubCache&) = delete;
  GithubCache& operator=(const GithubCache&) = delete;

  // The login's next ticket (0 for a login without a file name).
  std::uint64_t begin(const std::optional<std::string>& login);
  // Stores a listing's outcome and answers it with the hidden organisations' earlier
  // rows carried over; a signed-out outcome forgets the login. Never fails.
  GithubListing save(const std::optional<std::string>& login, GithubListing outcome, std::uint64_t ticket);
  // Advances the login's ticket and deletes its list. Never fails.
  void forget(const std::optional<std::string>& login);
  std::optional<SavedGithubList> read(const std::optional<std::string>& login);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  void forget_locked(const std::string& name);

  std::filesystem::path folder_;
  std::mutex lock_;
  std::map<std::string, std::uint64_t> tickets_;
};

}  // namespace vorn::github::cache
