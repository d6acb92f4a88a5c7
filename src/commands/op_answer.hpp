#pragma once
// The answer of a command that changes history, refs or the stash list: the OpResult
// written as JSON, or the error.

#include "commands/command.hpp"
#include "git/ops/ops.hpp"

namespace vorn::commands {

inline Result<JsonText> op_answer(Result<git::ops::OpResult> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return JsonText{git::ops::to_json_text(std::move(*result))};
}

}  // namespace vorn::commands
