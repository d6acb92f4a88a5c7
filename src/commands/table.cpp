/*
 * Builds an index over the command names once, then answers lookups from it without changing it.
 * The constructor validates the names, sorts the commands by name length and records where each
 * length starts; find relies on that order and on the zero-padded keys.
 */
#include "commands/table.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/panic.hpp"

namespace vorn::commands {

namespace {

// The length limit also protects the constructor, which copies the name into a 32-byte key.
bool valid_name(std::string_view name) {
  if (name.size() < Table::min_name || name.size() > Table::max_name) return false;
  return std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::sync: return "sync";
    case Mode::quick: return "quick";
    case Mode::blocking: return "blocking";
  }
  return "blocking";
}

Table::Table(std::vector<Command> commands) {
  std::unordered_set<std::string> seen;
  for (const auto& c : commands) {
    if (!valid_name(c.name) || !c.run || !seen.insert(c.name).second) panic::raise("invalid command table");
  }
  std::ranges::stable_sort(commands, {}, [](const Command& c) { return c.name.size(); });
  entries_.reserve(commands.size());
  for (auto& c : commands) {
    // Value-initialised so the bytes after the name are zero, as find's whole-word comparison
    // needs.
    Entry e{};
    std::memcpy(e.key.data(), c.name.data(), c.name.size());
    e.command = std::move(c);
    entries_.push_back(std::move(e));
  }
  std::size_t i = 0;
  // With name lengths 4, 4 and 6, start_[4] is 0, start_[5] and start_[6] are 2, and start_[7] is
  // 3.
  for (std::size_t len = 0; len < start_.size(); ++len) {
    while (i < entries_.size() && entries_[i].command.name.size() < len) ++i;
    start_[len] = std::uint32_t(i);
  }
}

const Command* Table::find(std::string_view name) const noexcept {
  std::size_t n = name.size();
  if (n < min_name || n > max_name) return nullptr;
  std::array<std::uint64_t, words> key{};
  std::memcpy(key.data(), name.data(), n);
  // Rounds up to whole words: 9 characters take 2.
  std::size_t used = (n + 7) / 8;
  for (std::uint32_t i = start_[n], end = start_[n + 1]; i < end; ++i) {
    const auto& k = entries_[i].key;
    bool same = true;
    for (std::size_t w = 0; w < used; ++w) same &= k[w] == key[w];
    if (same) return &entries_[i].command;
  }
  return nullptr;
}

std::vector<std::string_view> Table::names() const {
  std::vector<std::string_view> out;
  for (const auto& e : entries_) out.push_back(e.command.name);
  return out;
}

}  // namespace vorn::commands
