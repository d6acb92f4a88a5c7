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

// The kinds or the codes: each one's name, its number in its own list and its byte in
// the one-byte kind descriptor.
template <class E>
ordered_json numbered(int count, std::string_view (*name)(E)) {
  ordered_json out = ordered_json::array();
  for (int i = 0; i < count; ++i) {
    E e = E(i);
    out.push_back({{"name", name(e)}, {"number", i}, {"descriptor", vorn::VornErrorKind(e).byte()}});
  }
  return out;
}

ordered_json error_list() {
  return {{"kinds", numbered(vorn::error_kind_count, vorn::error_kind_name)},
          {"codes", numbered(vorn::error_code_count, vorn::error_code_name)}};
}

}  // namespace

int main() {
  ordered_json contract = {{"commands", command_list()}, {"errors", error_list()}};
  std::cout << contract.dump(2) << '\n';
  return std::cout.good() ? 0 : 1;
}
