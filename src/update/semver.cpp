/*
 * Parses version text and orders two versions. Parsing peels the text from the right: build
 * metadata, then the pre-release identifiers, then the three core numbers. The comparison leans on
 * what parsing has ensured, namely that identifiers are not empty and numeric ones fit 64 bits.
 */
#include "update/semver.hpp"

#include <charconv>

namespace vorn::update {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_ident(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// Refuses "01" and values beyond 64 bits; "0" alone passes.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty pieces are kept, so "1..2" gives three and "" gives one. The callers refuse them through
// is_ident or number.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // Build metadata is cut first because it may contain '-': in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto part : split(build, '.'))
      if (!is_ident(part)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // Only the first dash separates; "1.0.0-a-b" has the single identifier "a-b".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (!is_ident(part)) return std::nullopt;
      if (is_digits(part) && !number(part)) return std::nullopt;  // a leading zero
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_precedence(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A release comes after its own pre-releases: 1.0.0-rc.1 is lower than 1.0.0.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // Compared as numbers, 9 comes before 10; as text the order would be reversed.
      auto nx = number(x).value_or(0), ny = number(y).value_or(0);
      if (nx != ny) return nx < ny ? -1 : 1;
    } else if (xn != yn) {
      // A numeric identifier comes before one with letters, so "1" is lower than "alpha".
      return xn ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, and the shorter list comes first: "alpha" before
  // "alpha.1".
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

}  // namespace vorn::update
