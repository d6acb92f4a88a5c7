#pragma once
// What a network command of a repository needs from the program around it: the
// registry of running operations, the route of its prompts, and its time limits.

#include <chrono>

#include "git/run/net_run.hpp"
#include "git/run/net_ops.hpp"

namespace vorn::git::net {

// How long a run the user started may stay silent, and how long a probe after a
// failed run may.
inline constexpr std::chrono::milliseconds user_run_stall_limit{120'000};
inline constexpr std::chrono::milliseconds probe_stall_limit{5'000};

struct NetContext {
  explicit NetContext(NetOps& registry, net_run::AskpassRegistrar route = {}) : net(registry), prompts(std::move(route)) {}
  NetOps& net;
  // The bridge's registration for the prompts of the user's run; empty: none reach the user.
  net_run::AskpassRegistrar prompts;
  std::chrono::milliseconds stall_limit = user_run_stall_limit;
  std::chrono::milliseconds probe_stall_limit = net::probe_stall_limit;
};

}  // namespace vorn::git::net
