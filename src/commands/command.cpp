/*
 * Builds the plain-text rejections for calls whose arguments cannot be read or whose state is not
 * managed. The texts nest: a reader's reason, or missing_key, is passed to invalid_args, which
 * adds the key and the command.
 */
#include "commands/command.hpp"

namespace vorn::commands::detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string state_not_managed(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

namespace {
std::string shown(const nlohmann::json& value) {
  // The replace handler matters: by default dump throws on invalid UTF-8, which would lose the
  // message being built.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string not_a_channel(const nlohmann::json& value) {
  return "invalid channel value " + shown(value) + ", expected a string \"__CHANNEL__:\" followed by a number";
}

std::string not_an_integer(const nlohmann::json& value) {
  return "invalid value: " + shown(value) + " is not an integer";
}

// For example 4294967296 sent for a 32-bit unsigned id.
std::string out_of_range(const nlohmann::json& value) {
  return "invalid value: " + shown(value) + " is out of range";
}

}  // namespace vorn::commands::detail
