/*
 * Puts work on the queue under its lock and signals the worker once the lock is released; it also
 * finds the differences between two assignment maps.
 */
#include "profile_sync/profile_sync.hpp"

namespace vorn::profile_sync {

void submit(ProfileSync& sync, const std::vector<std::string>& repos, std::vector<ProfileSync::ProfileRecord> profiles) {
  if (repos.empty()) return;
  {
    auto queue = sync.queue();
    for (auto& p : profiles) queue->profiles.push_back(std::move(p));
    queue->pending.insert(repos.begin(), repos.end());
  }
  sync.wake();
}

void library_changed(ProfileSync& sync) {
  sync.queue()->library_changed = true;
  sync.wake();
}

std::vector<std::string> changed_repos(const ProfileSync::Assignments& a, const ProfileSync::Assignments& b) {
  std::vector<std::string> out;
  auto ia = a.begin();
  auto ib = b.begin();
  while (ia != a.end() || ib != b.end()) {
    // Both maps are sorted, so the smaller key is missing from the other map. {a: 1, c: 2} against
    // {b: 3, c: 4} gives a, b, c.
    if (ib == b.end() || (ia != a.end() && ia->first < ib->first)) {
      out.push_back(ia->first);
      ++ia;
    } else if (ia == a.end() || ib->first < ia->first) {
      out.push_back(ib->first);
      ++ib;
    } else {
      if (ia->second != ib->second) out.push_back(ia->first);
      ++ia;
      ++ib;
    }
  }
  return out;
}

}  // namespace vorn::profile_sync
