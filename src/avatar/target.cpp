/*
 * Works out which GitHub repository and token a call may use. github_target() goes from the
 * remotes' URLs to the saved login and on to that login's TokenCell, which all calls on one state
 * share, and keeps the result in the call's own slot. block_login() empties the same cell, so a
 * later call gets no target for that login until the wait has run out.
 */
#include "avatar/target.hpp"

#include <algorithm>

#include "git/remotes/url.hpp"

namespace vorn::avatar::resolve {

std::shared_ptr<TokenCell> token_cell(AvatarsState& state, const std::optional<std::string>& login) {
  std::lock_guard g(state.tokens_lock);
  auto& cell = state.tokens[login];
  if (!cell) {
    cell = std::make_shared<TokenCell>();
    cell->until = state.monotonic();
  }
  return cell;
}

void block_login(AvatarsState& state, const std::optional<std::string>& login, std::chrono::seconds wait) {
  auto cell = token_cell(state, login);
  std::lock_guard g(cell->lock);
  cell->token.reset();
  cell->until = state.monotonic() + wait;
}

const GithubTarget* github_target(TargetSlot& slot, AvatarsState& state) {
  if (slot.kind_ != TargetSlot::Kind::notComputed) return slot.target_ ? &*slot.target_ : nullptr;
  // Set before any work, so that each early return below leaves none and a second call does not
  // repeat the search.
  slot.kind_ = TargetSlot::Kind::none;

  auto remotes = git::url::fetch_urls(slot.folder_);
  // "origin" first, then the others by name.
  std::stable_sort(remotes.begin(), remotes.end(), [](const auto& a, const auto& b) {
    if ((a.first == "origin") != (b.first == "origin")) return a.first == "origin";
    return a.first < b.first;
  });
  std::optional<github::hosts::OwnerRepo> named;
  for (const auto& [name, url] : remotes)
    if ((named = github_owner_repo(url))) break;
  if (!named) return nullptr;

  auto saved = slot.credentials_.saved_username();
  if (!saved) return nullptr;
  std::optional<std::string> login = std::move(*saved);

  auto cell = token_cell(state, login);
  // Held through token_for(): a second call for the same login waits here, then finds either the
  // token or the wait.
  std::lock_guard g(cell->lock);
  if (!cell->token) {
    if (state.monotonic() < cell->until) return nullptr;
    auto found = slot.credentials_.token_for(login);
    if (!found || !*found) {
      const bool invalid_login = !found && found.error().is(ErrorCode::githubLoginInvalid);
      // A lookup failing at second 100 holds the login off until second 130; one that finds no
      // token, until second 700.
      cell->until = state.monotonic() + (found || invalid_login ? no_token_wait : failed_lookup_wait);
      return nullptr;
    }
    cell->token.emplace(std::move(**found));
  }
  std::string authorization = "Bearer ";
  authorization += cell->token->view();
  slot.target_.emplace(GithubTarget{named->owner, named->repo, login, secret::SecretString(std::move(authorization))});
  slot.kind_ = TargetSlot::Kind::target;
  return &*slot.target_;
}

}  // namespace vorn::avatar::resolve
