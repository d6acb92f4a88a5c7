// vorn-contract: prints what the user interface must agree with, as one JSON
// object on standard output: every command of the program's table (name, the
// argument keys a page sends in order, mode) and the error kinds and refusal
// codes (name, number, kind descriptor byte). The interface's tests compare it
// with their own command tables and error texts.

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "commands/table.hpp"

namespace {

using nlohmann::ordered_json;

ordered_json command_list() {
  const vorn::commands::Table table = vorn::commands::product_table();
  std::vector<std::string_view> names = table.names();
  std::ranges::sort(names);
  ordered_json out = ordered_json::array();
  for (std::string_view name : names) {
    const vorn::commands::Command& c = *table.find(name);
    out.push_back({{"name", c.name}, {"keys", c.keys}, {"mode", vorn::commands::mode_name(c.mode)}});
  }
  return out;
}

ordered_json error_list() {
  ordered_json kinds = ordered_json::array();
  for (int i = 0; i < vorn::error_kind_count; ++i) {
    vorn::VornErrorKind kind{vorn::ErrorKind(i)};
    kinds.push_back({{"name", kind.name()}, {"number", i}, {"descriptor", kind.byte()}});
  }
  ordered_json codes = ordered_json::array();
  for (int i = 0; i < vorn::error_code_count; ++i) {
    vorn::VornErrorKind code{vorn::ErrorCode(i)};
    codes.push_back({{"name", code.name()}, {"number", i}, {"descriptor", code.byte()}});
  }
  return {{"kinds", std::move(kinds)}, {"codes", std::move(codes)}};
}

}  // namespace

int main() {
  ordered_json contract = {{"commands", command_list()}, {"errors", error_list()}};
  std::cout << contract.dump(2) << '\n';
  return std::cout.good() ? 0 : 1;
}
