#pragma once
// One call as a carrier hands it to the invoke handler.

#include <string>

#include <nlohmann/json.hpp>

#include "bridge/reply.hpp"

namespace vorn::bridge {

struct Call {
  std::string cmd;
  // The arguments by key; anything but an object has no keys.
  nlohmann::json args = nlohmann::json::object();
  // The calling window's label, supplied by the carrier (never read from the message).
  std::string window;
  Reply reply;
};

}  // namespace vorn::bridge
