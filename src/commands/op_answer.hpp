#pragma once
// The answer of a command that changes history or refs: its OpResult as JSON text.

#include <utility>

#include "commands/command.hpp"
#include "git/ops.hpp"

namespace vorn::commands {

inline Result<JsonText> op_answer(Result<git::ops::OpResult> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return JsonText{git::ops::OpResult::serialize(std::move(*result))};
}

}  // namespace vorn::commands
