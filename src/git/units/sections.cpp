/*
 * Turns the text of a git diff into numbered, keyed units of change that fit a size budget. The
 * header readers scan one file's section and stop no later than its first hunk, while split_hunks
 * records hunk ranges as offsets into the full diff. fit_payload clears the hunks of files whose
 * text is dropped, so number_units has to run after it. The later steps join their lists by
 * position: a unit holds an index into files, and assign_keys walks files in the same order as
 * number_units, so files must not be reordered in between.
 */
#include "git/units/sections.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "base/fingerprint.hpp"
#include "base/text.hpp"
#include "git/diff/parse.hpp"

namespace vorn::git::units {

namespace {

constexpr std::size_t kPayloadLimit = 400'000;
constexpr std::size_t kPayloadHead = 9054;
// Once whole files have to go, the total must fall below this, 63 under the limit, before the
// dropping stops.
constexpr std::size_t kPayloadLow = 399'937;

// Calls `each` with every line of the text, without its line feed, until it answers false.
template <class F>
void for_lines(std::string_view text, F&& each) {
  // A closing line feed adds no empty last line: "a\n\nb\n" gives "a", "" and "b".
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (!each(text.substr(at, end - at))) return;
    at = end + 1;
  }
}

std::optional<std::string> utf8_value(std::string_view bytes) {
  if (!text::is_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::size_t whole_heading(std::size_t id_length, std::string_view path) {
  return 4 + id_length + 1 + path.size() + std::string_view(" (whole file)\n").size();
}

// Sums the headings of all n hunks, whose lengths differ only in the digits of m. With an id of 3
// characters, a path of 5 and n = 10, the fixed part is 28, so the sum is 10 * 28 + 9 * 1 + 2 =
// 291.
std::size_t hunk_headings(std::size_t id_length, std::string_view path, std::size_t n) {
  std::size_t sum = 0;
  const std::size_t n_digits = std::to_string(n).size();
  for (std::size_t m = 1; m <= n; ++m)
    sum += 4 + id_length + 1 + path.size() + std::string_view(" (hunk ").size() + std::to_string(m).size() +
           std::string_view(" of ").size() + n_digits + 2;
  return sum;
}

}  // namespace

std::optional<DeletedSide> deleted_side(std::string_view section) {
  std::optional<std::string> mode, id;
  for_lines(section, [&](std::string_view line) {
    if (line.starts_with("@@ ")) return false;
    if (line.size() <= 2) return true;
    if (line.size() >= 18 && line.starts_with("deleted file mode ")) {
      if (auto value = utf8_value(line.substr(18))) mode = std::move(value);
    } else if (line.size() >= 6 && line.starts_with("index ")) {
      std::string_view rest = line.substr(6);
      rest = rest.substr(0, rest.find('.'));
      if (auto value = utf8_value(rest)) id = std::move(value);
    }
    return true;
  });
  // A second "diff --git" line means that more follows the deletion, as when git shows a change of
  // file type as a deletion plus a creation, so the section is no plain deletion.
  if (!mode || !id || section.find("\ndiff --git ") != std::string_view::npos) return std::nullopt;
  return DeletedSide{std::move(*mode), std::move(*id)};
}

HeaderSide header_side(std::string_view section) {
  // In a change of file type the creation follows the deletion, and only that last part describes
  // the new side.
  const std::size_t last = section.rfind("\ndiff --git ");
  std::string_view part = last == std::string_view::npos ? section : section.substr(last + 1);
  const std::size_t first_nl = part.find('\n');
  part = first_nl == std::string_view::npos ? std::string_view() : part.substr(first_nl + 1);
  HeaderSide side;
  for_lines(part, [&](std::string_view line) {
    if (line.starts_with("--- ") || line.starts_with("@@ ")) return false;
    if (line.size() < 6) return true;
    if (line.starts_with("new file mode ")) {
      if (auto value = utf8_value(line.substr(14))) side.mode = std::move(value);
    } else if (line.starts_with("new mode ")) {
      if (auto value = utf8_value(line.substr(9))) side.mode = std::move(value);
    } else if (line.starts_with("index ")) {
      // "index 12ab..34cd 100644" gives mode 100644 and id 34cd. Git leaves the mode out here when
      // it changes, and then the "new mode" line has supplied it.
      const std::string_view rest = line.substr(6);
      const std::size_t blank = rest.find(' ');
      if (blank != std::string_view::npos && blank + 1 < rest.size())
        if (auto value = utf8_value(rest.substr(blank + 1))) side.mode = std::move(value);
      const std::string_view ids = rest.substr(0, blank);
      if (const std::size_t dots = ids.find(".."); dots != std::string_view::npos)
        if (auto value = utf8_value(ids.substr(dots + 2))) side.id = std::move(value);
    }
    return true;
  });
  return side;
}

bool is_whole_file(std::string_view section) {
  bool whole = false;
  for_lines(section, [&](std::string_view line) {
    if (line.starts_with("@@ ")) return false;
    if (line.size() < 3) return true;
    for (std::string_view start : {"new file mode ", "deleted file mode ", "old mode ", "rename from ", "copy from "})
      if (line.starts_with(start)) whole = true;
    if (line.starts_with("index ") && line.ends_with(" 160000")) whole = true;
    return !whole;
  });
  return whole;
}

void split_hunks(std::string_view diff, std::size_t start, std::size_t end, UnitFile& file, FileStat& stat) {
  const std::string_view section = diff.substr(start, end - start);
  const diff::ParsedDiff parsed = diff::parse(section, std::nullopt);
  bool clean = !parsed.binary && !parsed.truncated && !parsed.hunks.empty();
  for (std::size_t i = 0; clean && i < parsed.hunks.size(); ++i) {
    const auto& hunk = parsed.hunks[i];
    // Hunks must follow one another without a gap, the first right after the header and the last
    // up to the section's end. Otherwise some bytes would belong to no hunk and be missing from
    // the text.
    const std::size_t expected = i == 0 ? parsed.header_end : parsed.hunks[i - 1].text_end;
    if (hunk.text_start != expected || hunk.hunk.partial) clean = false;
  }
  if (clean && parsed.hunks.back().text_end != section.size()) clean = false;
  if (!clean) {
    stat.text = std::string(section);
    file.hunks.clear();
    return;
  }
  // Parsed offsets count from the section, but the file keeps offsets into the full diff: a
  // section at 500 with a hunk at 120 gives 620.
  file.header_start = start + parsed.header_start;
  file.header_end = start + parsed.header_end;
  file.hunks.clear();
  std::string text;
  for (const auto& hunk : parsed.hunks) {
    file.hunks.push_back({start + hunk.text_start, start + hunk.text_end, hunk.hunk.old_start, hunk.hunk.old_lines,
                          hunk.hunk.new_start, hunk.hunk.new_lines});
    text += section.substr(hunk.text_start, hunk.text_end - hunk.text_start);
  }
  stat.text = std::move(text);
}

// The base's executable bit wins over the work tree's: base 100755 with work 100644 stays 100755,
// and a regular file without a base gets 100644 even if it is executable. Without symlink support
// a link is checked out as a plain file, so a base of 120000 is kept.
std::string pick_mode(const std::optional<std::string>& base, const std::string& work, bool symlinks) {
  if (work == "120000") return work;
  if (!base) return "100644";
  if (!symlinks && *base == "120000") return *base;
  if (*base == "100644" || *base == "100755") return *base;
  return "100644";
}

// Not symmetric: without symlink support a regular file stands for a base link, but a link in the
// work tree does not match a regular base.
bool modes_match(std::string_view base, std::string_view work, bool symlinks) {
  const auto regular = [](std::string_view mode) { return mode == "100644" || mode == "100755"; };
  if (base == work) return true;
  if (regular(base) && regular(work)) return true;
  return !symlinks && base == "120000" && regular(work);
}

std::string stat_line(const FileStat& stat) {
  return "stat: " + stat.path + " | +" + std::to_string(stat.added) + " -" + std::to_string(stat.deleted) + " (" +
         stat.note.value_or("large") + ")\n";
}

void fit_payload(std::vector<UnitFile>& files, std::vector<FileStat> stats) {
  std::size_t unit_count = 0;
  for (const auto& file : files) unit_count += std::max<std::size_t>(file.hunks.size(), 1);
  // Every id is counted as long as the last one, so with 12 units "u1" costs 3 characters too.
  // Dropping hunks later only lowers the number of units, so the estimate stays on the high side.
  const std::size_t id_length = 1 + std::to_string(unit_count).size();
  std::vector<std::size_t> whole_head(files.size()), hunk_head(files.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    whole_head[k] = whole_heading(id_length, files[k].path);
    hunk_head[k] = files[k].hunks.empty() ? 0 : hunk_headings(id_length, files[k].path, files[k].hunks.size());
  }
  for (auto& stat : stats)
    if (stat.text && stat.text->size() > kSectionLimit) {
      stat.text.reset();
      stat.note = "large";
    }
  const auto cost = [&](std::size_t k) {
    const FileStat& stat = stats[k];
    if (stat.text) return stat.text->size() + (files[k].hunks.empty() ? whole_head[k] : hunk_head[k]);
    return stat_line(stat).size() + whole_head[k];
  };
  std::size_t total = kPayloadHead;
  for (std::size_t k = 0; k < stats.size(); ++k) total += cost(k);
  if (total > kPayloadLimit) {
    std::vector<std::pair<std::size_t, std::size_t>> order;  // cost, position
    for (std::size_t k = 0; k < stats.size(); ++k)
      if (stats[k].text) order.emplace_back(cost(k), k);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      // Costliest first; of equal costs the later file gives up its text first.
      return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    for (const auto& [old_cost, k] : order) {
      if (total <= kPayloadLimit) break;
      stats[k].text.reset();
      stats[k].note = "large";
      total = total - old_cost + stat_line(stats[k]).size() + whole_head[k];
    }
  }
  if (total > kPayloadLimit) {
    // Files leave from the end, so those kept form an unbroken run from the first. With a total of
    // 400,100 and a last file of 150, 399,950 is left, still not below 399,937, so one more goes.
    while (!stats.empty()) {
      total -= cost(stats.size() - 1);
      stats.pop_back();
      if (total < kPayloadLow) break;
    }
  }
  for (std::size_t k = 0; k < files.size(); ++k) {
    UnitFile& file = files[k];
    if (k < stats.size()) file.stat = std::move(stats[k]);
    else file.stat.reset();
    // Without hunks number_units gives the file a single whole-file unit; hunk units would point
    // at text that the payload does not show.
    if (!file.stat || !file.stat->text) {
      file.hunks.clear();
      file.header_start = file.header_end = 0;
    }
  }
}

std::vector<ChangeUnit> number_units(const std::vector<UnitFile>& files) {
  std::vector<ChangeUnit> units;
  const auto add = [&](std::optional<std::uint32_t> hunk, std::size_t file) {
    units.push_back({"u" + std::to_string(units.size() + 1), hunk, {}, file});
  };
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (files[f].hunks.empty()) add(std::nullopt, f);
    for (std::size_t h = 0; h < files[f].hunks.size(); ++h) add(std::uint32_t(h), f);
  }
  return units;
}

std::string fingerprint(std::string_view diff, const std::vector<WorktreeEntry>& entries,
                        const std::vector<UnitFile>& files, const std::vector<ChangeUnit>& units) {
  fingerprint::Hasher hasher;
  // The NUL marks where a field ends: without it "ab", "c" and "a", "bc" would give the same
  // digest.
  const auto field = [&](std::string_view bytes) {
    hasher.update(bytes);
    hasher.update(std::string_view("\0", 1));
  };
  hasher.update(diff);
  for (const auto& entry : entries) {
    field(entry.path);
    field(entry.mode);
    field(entry.fingerprint);
  }
  for (const auto& unit : units) {
    const UnitFile& file = files[unit.file];
    field(file.path);
    field(unit.hunk ? std::to_string(*unit.hunk) : std::string("whole"));
    field(!file.stat ? std::string("hidden") : file.stat->note.value_or("diff"));
    switch (file.new_side.kind) {
      case NewSide::Kind::absent: field("removed"); break;
      case NewSide::Kind::file: field(file.new_side.mode); break;
      case NewSide::Kind::gitlink: field(file.new_side.id.value_or("")); break;
    }
  }
  return fingerprint::finish(std::move(hasher));
}

std::string field_key(std::initializer_list<std::string_view> fields) {
  fingerprint::Hasher hasher;
  bool first = true;
  for (std::string_view field : fields) {
    // A flag decides, not a test for emptiness, so an empty first field still counts: "" and "x"
    // hash as NUL, x.
    if (!first) hasher.update(std::string_view("\0", 1));
    hasher.update(field);
    first = false;
  }
  return fingerprint::finish(std::move(hasher));
}

void assign_keys(std::vector<ChangeUnit>& units, std::string_view diff, const std::vector<WorktreeEntry>& entries,
                 const std::map<std::size_t, WorktreeEntry>& renames, const std::vector<UnitFile>& files,
                 const std::string& fallback_id) {
  std::unordered_map<std::string_view, std::string_view> blob_of;
  for (const auto& entry : entries) blob_of[entry.path] = entry.fingerprint;
  std::vector<std::string> keys;
  for (std::size_t p = 0; p < files.size(); ++p) {
    const UnitFile& file = files[p];
    if (!file.hunks.empty()) {
      std::vector<std::string_view> bodies;
      std::unordered_map<std::string_view, std::size_t> count, seen;
      for (const auto& span : file.hunks) {
        const std::string_view range = diff.substr(span.start, span.end - span.start);
        const std::size_t nl = range.find('\n');
        // The "@@" line is left out, so a hunk keeps its key when edits above only shift its line
        // numbers.
        bodies.push_back(nl == std::string_view::npos ? std::string_view() : range.substr(nl + 1));
        ++count[bodies.back()];
      }
      for (std::string_view body : bodies) {
        // Equal bodies in one file are told apart by ordinal and count: two of them get 0 of 2 and
        // 1 of 2. The counts must be complete first, hence the second loop.
        const std::string ordinal = std::to_string(seen[body]++);
        keys.push_back(field_key({file.path, body, ordinal, std::to_string(count[body])}));
      }
      continue;
    }
    std::string side;
    switch (file.new_side.kind) {
      case NewSide::Kind::absent: side = "removed"; break;
      case NewSide::Kind::gitlink: side = "gitlink:" + file.new_side.id.value_or(""); break;
      case NewSide::Kind::file: {
        std::string id;
        if (file.new_side.id) id = *file.new_side.id;
        else if (auto it = blob_of.find(file.path); it != blob_of.end()) id = std::string(it->second);
        else id = fallback_id;
        side = file.new_side.mode + " " + id;
        break;
      }
    }
    if (!file.old_path) {
      keys.push_back(field_key({file.path, "", side}));
      continue;
    }
    std::string side2 = side;
    // The map is keyed by the position in files, not by path.
    if (file.new_side.kind == NewSide::Kind::file)
      if (auto it = renames.find(p); it != renames.end()) side2 = file.new_side.mode + " " + it->second.fingerprint;
    // Three keys joined by "+": the move as one change, then the keys that a removal of the old
    // path and a whole-file change of the new path would get, so each half can be compared on its
    // own.
    keys.push_back(field_key({file.path, *file.old_path, side}) + "+" + field_key({*file.old_path, "", "removed"}) +
                   "+" + field_key({file.path, "", side2}));
  }
  for (std::size_t k = 0; k < units.size() && k < keys.size(); ++k) units[k].key = std::move(keys[k]);
}

}  // namespace vorn::git::units
