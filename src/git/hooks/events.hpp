#pragma once
// The hook events of a traced commit or push, as the "onHook" channel carries them, and
// the empty hooks folder that a skip-hooks run points git at.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"

namespace vorn::git::hooks {

struct HookStarted {
  std::string hook;
  bool operator==(const HookStarted&) const = default;
};
struct HookOutput {
  std::string hook;
  std::string text;
  bool operator==(const HookOutput&) const = default;
};
struct HookFinished {
  std::string hook;
  std::int32_t code = 0;
  bool operator==(const HookFinished&) const = default;
};
using HookEvent = std::variant<HookStarted, HookOutput, HookFinished>;

// Compact JSON, "kind" first: {"kind":"output","hook":"pre-commit","text":"..."}.
std::string to_json_text(const HookEvent& event);

// Where a traced run hands its events; an empty function discards them. The run goes
// on whatever the receiver does with an event.
using HookEventSink = std::function<void(HookEvent)>;

// With `skip`, the folder that set-up recorded, when it can be listed and holds no
// entry at all; else `io` "no empty hooks folder". Without `skip`, no folder (the
// folder is not looked at).
Result<std::optional<std::filesystem::path>> empty_hooks_folder(bool skip);

}  // namespace vorn::git::hooks
