#include "library/mod.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "git/repo.hpp"
#include "git/url.hpp"
#include "base/json_file.hpp"
#include "base/json_null.hpp"
#include "logging.hpp"
#include "base/io.hpp"
#include "settings/keys.hpp"
#include "settings/store.hpp"
#include "base/text.hpp"

namespace vorn::library {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using logging::LogField;

constexpr std::string_view added_by_names[] = {"opened", "cloned", "created", "imported"};

// ---- strict reading ------------------------------------------------------------

// Builds the document while refusing a key given twice in any object.
class StrictDom {
 public:
  json root;
  std::string failure;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    if (!keys_.back().insert(k).second) {
      failure = "duplicate field `" + k + "`";
      return false;
    }
    slot_ = &(*stack_.back())[k];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    failure = e.what();
    return false;
  }

 private:
  json* place(json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(json&& v) {
    stack_.push_back(place(std::move(v)));
    keys_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  std::vector<json*> stack_;
  std::vector<std::set<std::string>> keys_;
  json* slot_ = nullptr;
};

std::expected<json, std::string> parse_strict(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark");
  StrictDom dom;
  bool ok = false;
  try {
    ok = json::sax_parse(text, &dom, json::input_format_t::json, true);
  } catch (const json::exception& e) {
    return std::unexpected(e.what());
  }
  if (!ok) return std::unexpected(dom.failure.empty() ? std::string("parse error") : dom.failure);
  return std::move(dom.root);
}

using Read = std::expected<void, std::string>;

std::string type_error(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`, expected " + std::string(expected);
}

// A present, non-null value of the key, or null when absent.
const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Read read_u32(const json& v, std::string_view key, std::uint32_t& out) {
  std::uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    n = std::uint64_t(v.get<std::int64_t>());
  } else {
    return std::unexpected(type_error(key, "u32"));
  }
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(type_error(key, "u32"));
  out = std::uint32_t(n);
  return {};
}

Read read_string(const json& object, std::string_view key, std::string& out) {
  const json* v = member(object, key);
  if (!v) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!v->is_string()) return std::unexpected(type_error(key, "a string"));
  out = v->get<std::string>();
  return {};
}

Read read_opt_string(const json& object, std::string_view key, std::optional<std::string>& out) {
  const json* v = member(object, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return std::unexpected(type_error(key, "a string or null"));
  out = v->get<std::string>();
  return {};
}

Read read_required_u32(const json& object, std::string_view key, std::uint32_t& out) {
  const json* v = member(object, key);
  if (!v) return std::unexpected("missing field `" + std::string(key) + "`");
  return read_u32(*v, key, out);
}

Read read_required_bool(const json& object, std::string_view key, bool& out) {
  const json* v = member(object, key);
  if (!v) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!v->is_boolean()) return std::unexpected(type_error(key, "a boolean"));
  out = v->get<bool>();
  return {};
}

#define VORN_READ(expr)                                  \
  do {                                                   \
    if (auto r_ = (expr); !r_) return std::unexpected(r_.error()); \
  } while (0)

std::expected<StoredTracking, std::string> read_tracking(const json& v) {
  if (!v.is_object()) return std::unexpected(type_error("tracking", "an object"));
  StoredTracking t;
  VORN_READ(read_required_u32(v, "ahead", t.ahead));
  VORN_READ(read_required_u32(v, "behind", t.behind));
  VORN_READ(read_string(v, "at", t.at));
  return t;
}

std::expected<CloneMark, std::string> read_clone_mark(const json& v) {
  if (!v.is_object()) return std::unexpected(type_error("cloning", "an object"));
  CloneMark m;
  VORN_READ(read_required_u32(v, "id", m.id));
  VORN_READ(read_required_bool(v, "fresh", m.fresh));
  return m;
}

// ---- reading files -------------------------------------------------------------

// Copies the file's bytes to a new or truncated file; the system's error otherwise.
std::error_code copy_bytes(const fs::path& from, const fs::path& to) {
  auto bytes = io::read_file(from.c_str());
  if (!bytes) return bytes.error();
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec = io::write_all(fd, *bytes);
  if (::close(fd) != 0 && !ec) ec = {errno, std::generic_category()};
  return ec;
}

// The "recentRepos" of earlier versions' settings.
struct LegacyRecentRepo {
  std::string path;
  std::string lastOpened;
  std::optional<std::string> remote;
};

std::vector<LegacyRecentRepo> read_recent_repos(const fs::path& settings_file) {
  std::vector<LegacyRecentRepo> out;
  auto bytes = io::read_file(settings_file.c_str());
  if (!bytes) return out;
  json doc = json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return out;
  auto it = doc.find("recentRepos");
  if (it == doc.end() || !it->is_array()) return out;
  for (const json& item : *it) {
    if (!item.is_object()) continue;
    const json* path = member(item, "path");
    const json* opened = member(item, "lastOpened");
    if (!path || !path->is_string() || !opened || !opened->is_string()) continue;
    LegacyRecentRepo r{path->get<std::string>(), opened->get<std::string>(), std::nullopt};
    if (const json* remote = member(item, "remote"); remote && remote->is_string()) r.remote = remote->get<std::string>();
    out.push_back(std::move(r));
  }
  return out;
}

LibraryEntry plain_entry(std::string path, std::string added_at) {
  LibraryEntry e;
  e.path = std::move(path);
  e.addedBy = AddedBy::opened;
  e.addedAt = std::move(added_at);
  return e;
}

// The first library, built from the settings of earlier versions.
std::vector<LibraryEntry> import_from_settings(settings::Store& store, Clock::time_point now) {
  std::vector<LibraryEntry> entries;
  if (!store.settings_existed()) return entries;
  auto doc = store.read();
  if (!doc) return entries;
  std::vector<LegacyRecentRepo> recent = read_recent_repos(store.folder() / "settings.json");
  const std::string stamp = format_timestamp(now);

  EntryKeys taken(entries);
  for (const LegacyRecentRepo& r : recent) {
    std::string p = entry_path_for(r.path);
    if (!taken.add(p)) continue;
    LibraryEntry e = plain_entry(std::move(p), r.lastOpened);
    e.lastOpened = r.lastOpened;
    if (r.remote) e.cloneUrl = git::url::strip_credentials(*r.remote).first;
    entries.push_back(std::move(e));
  }
  auto add = [&](const std::string& path) {
    std::string p = entry_path_for(path);
    if (taken.add(p)) entries.push_back(plain_entry(std::move(p), stamp));
  };
  for (const auto& group : doc->groups)
    for (const auto& repo : group.repos) add(repo);
  for (const auto& tab : doc->openTabs) add(tab);
  return entries;
}

class CloningLink : public settings::LibraryLink {
 public:
  explicit CloningLink(std::weak_ptr<LibraryState> library) : library_(std::move(library)) {}
  std::vector<std::string> cloning_repos() const override {
    std::vector<std::string> out;
    auto library = library_.lock();
    if (!library) return out;
    auto lock = library->lock();
    for (const auto& e : lock->entries)
      if (e.cloning) out.push_back(e.path);
    return out;
  }

 private:
  std::weak_ptr<LibraryState> library_;
};

}  // namespace

std::string_view added_by_name(AddedBy value) { return added_by_names[std::size_t(value)]; }

std::optional<AddedBy> added_by_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(added_by_names); ++i)
    if (added_by_names[i] == name) return AddedBy(i);
  return std::nullopt;
}

// ---- state -----------------------------------------------------------------------

LibraryState::LibraryState(fs::path folder, LibraryData data, ChangeHook hook)
    : folder_(std::move(folder)), hook_(std::move(hook)), data_(std::move(data)) {}

void LibraryState::Lock::changed() {
  LibraryData& data = state_->data_;
  ++data.revision;
  save(state_->folder_, data);
  if (state_->hook_) state_->hook_(snapshot(data));
}

void LibraryState::save_if_dirty() {
  auto lock = this->lock();
  if (lock->dirty) save(folder_, *lock);
}

// ---- the file ---------------------------------------------------------------------

LibraryData load(const fs::path& folder, settings::Store& store, Clock::time_point now) {
  LibraryData data;
  const fs::path file = folder / file_name;
  auto bytes = io::read_file(file.c_str());
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) {
      data.entries = import_from_settings(store, now);
      save(folder, data);
    } else {
      logging::warn(logging::modules::library, "library load failed", {LogField::io(bytes.error())});
      data.write_blocked = true;
    }
    data.dirty = false;
    return data;
  }

  auto parsed = parse_file(*bytes);
  if (!parsed) {
    fs::path aside = folder / (std::string(file_name) + ".bak-" + settings::backup_stamp(now));
    std::error_code ec = copy_bytes(file, aside);
    if (!ec) {
      logging::warn(logging::modules::library, "library file unreadable, copied aside", {LogField::text_of("parse")});
      save(folder, data);
    } else {
      logging::warn(logging::modules::library, "library backup failed", {LogField::io(ec)});
      data.write_blocked = true;
    }
    data.dirty = false;
    return data;
  }

  data.version = parsed->version;
  data.hintHidden = parsed->hintHidden;
  bool repaired = false;
  EntryKeys taken(data.entries);
  for (LibraryEntry& e : parsed->entries) {
    // A clone that created its entry never finished; its folder is left alone.
    if (e.cloning && e.cloning->fresh) {
      repaired = true;
      continue;
    }
    if (!taken.add(e.path)) {
      repaired = true;
      continue;
    }
    if (e.cloning) {
      e.cloning.reset();
      repaired = true;
    }
    data.entries.push_back(std::move(e));
  }
  if (repaired) save(folder, data);
  data.dirty = false;
  return data;
}

void save(const fs::path& folder, LibraryData& data) {
  if (data.write_blocked) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec) ec = json_file::write_text_atomic(folder / file_name, file_text(data));
  if (ec) {
    logging::warn(logging::modules::library, "library save failed", {LogField::io(ec)});
    data.dirty = true;
    return;
  }
  data.dirty = false;
}

std::expected<LibraryFile, std::string> parse_file(std::string_view text) {
  auto doc = parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected("invalid type, expected a library file object");
  LibraryFile file;
  if (const json* v = member(*doc, "version")) VORN_READ(read_u32(*v, "version", file.version));
  if (const json* v = member(*doc, "hintHidden")) {
    if (!v->is_boolean()) return std::unexpected(type_error("hintHidden", "a boolean"));
    file.hintHidden = v->get<bool>();
  }
  if (const json* v = member(*doc, "entries")) {
    if (!v->is_array()) return std::unexpected(type_error("entries", "a sequence"));
    for (const json& item : *v) {
      auto entry = read_entry(item);
      if (!entry) return std::unexpected(entry.error());
      file.entries.push_back(std::move(*entry));
    }
  }
  return file;
}

std::string file_text(const LibraryData& data) {
  ordered_json doc;
  doc["version"] = data.version;
  doc["entries"] = entries_json(data.entries);
  doc["hintHidden"] = data.hintHidden;
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

// ---- JSON forms ----------------------------------------------------------------------

namespace {
}  // namespace

ordered_json entry_json(const LibraryEntry& e) {
  ordered_json out = ordered_json::object();
  out["path"] = e.path;
  out["lastOpened"] = or_null(e.lastOpened);
  out["cloneUrl"] = or_null(e.cloneUrl);
  out["lastBranch"] = or_null(e.lastBranch);
  if (e.tracking) {
    out["tracking"] = ordered_json{{"ahead", e.tracking->ahead}, {"behind", e.tracking->behind}, {"at", e.tracking->at}};
  } else {
    out["tracking"] = nullptr;
  }
  out["addedBy"] = added_by_name(e.addedBy);
  out["addedAt"] = e.addedAt;
  if (e.cloning) {
    out["cloning"] = ordered_json{{"id", e.cloning->id}, {"fresh", e.cloning->fresh}};
  } else {
    out["cloning"] = nullptr;
  }
  return out;
}

ordered_json entries_json(const std::vector<LibraryEntry>& entries) {
  ordered_json out = ordered_json::array();
  for (const auto& e : entries) out.push_back(entry_json(e));
  return out;
}

ordered_json view_to_json(const LibraryView& view) {
  ordered_json out = ordered_json::object();
  out["revision"] = view.revision;
  out["entries"] = entries_json(view.entries);
  out["hintHidden"] = view.hintHidden;
  return out;
}

std::string view_json(const LibraryView& view) {
  return view_to_json(view).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<LibraryEntry, std::string> read_entry(const json& v) {
  if (!v.is_object()) return std::unexpected("invalid type, expected a library entry object");
  LibraryEntry e;
  VORN_READ(read_string(v, "path", e.path));
  VORN_READ(read_opt_string(v, "lastOpened", e.lastOpened));
  VORN_READ(read_opt_string(v, "cloneUrl", e.cloneUrl));
  VORN_READ(read_opt_string(v, "lastBranch", e.lastBranch));
  if (const json* t = member(v, "tracking"); t && !t->is_null()) {
    auto tracking = read_tracking(*t);
    if (!tracking) return std::unexpected(tracking.error());
    e.tracking = *tracking;
  }
  std::string added_by;
  VORN_READ(read_string(v, "addedBy", added_by));
  auto by = added_by_from_name(added_by);
  if (!by) {
    return std::unexpected("unknown variant `" + added_by +
                           "`, expected one of `opened`, `cloned`, `created`, `imported`");
  }
  e.addedBy = *by;
  VORN_READ(read_string(v, "addedAt", e.addedAt));
  if (const json* c = member(v, "cloning"); c && !c->is_null()) {
    auto mark = read_clone_mark(*c);
    if (!mark) return std::unexpected(mark.error());
    e.cloning = *mark;
  }
  return e;
}

void from_json(const json& value, LibraryEntry& entry) {
  auto read = read_entry(value);
  if (!read) throw std::invalid_argument(read.error());
  entry = std::move(*read);
}

// ---- helpers -------------------------------------------------------------------------

std::string format_timestamp(Clock::time_point time) {
  using namespace std::chrono;
  auto secs = floor<seconds>(time);
  if (secs.time_since_epoch().count() < 0) secs = sys_seconds{};
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                int(hms.seconds().count()));
  return buf;
}

LibraryEntry* find_entry(std::vector<LibraryEntry>& entries, std::string_view path) {
  const std::string key = settings::normalize_path(path);
  for (auto& e : entries)
    if (settings::normalize_path(e.path) == key) return &e;
  return nullptr;
}

const LibraryEntry* find_entry(const std::vector<LibraryEntry>& entries, std::string_view path) {
  return find_entry(const_cast<std::vector<LibraryEntry>&>(entries), path);
}

bool contains_path(const std::vector<LibraryEntry>& entries, std::string_view path) {
  return find_entry(entries, path) != nullptr;
}

EntryKeys::EntryKeys(const std::vector<LibraryEntry>& entries) {
  keys_.reserve(entries.size());
  for (const LibraryEntry& e : entries) keys_.insert(settings::normalize_path(e.path));
}

bool EntryKeys::add(std::string_view path) { return keys_.insert(settings::normalize_path(path)).second; }

LibraryView snapshot(const LibraryData& data) { return LibraryView{data.revision, data.entries, data.hintHidden}; }

bool keeps_worktrees(const fs::path& main) {
  std::error_code ec;
  return fs::exists(fs::status(main / ".git", ec));
}

std::optional<fs::path> main_repo_of(const fs::path& path) {
  auto main = git::repo::main_worktree(path);
  if (!main || !keeps_worktrees(*main)) return std::nullopt;
  return main;
}

std::string entry_path_for(std::string_view path) {
  if (auto main = main_repo_of(fs::path(path))) return path_text(*main);
  return std::string(path);
}

std::string path_text(const fs::path& path) { return text::utf8_lossy(path.native()); }

// ---- entry operations -----------------------------------------------------------------

void touch(LibraryState& library, const std::string& path, AddedBy added_by, std::optional<std::string> clone_url,
           BranchChange last_branch, std::optional<Clock::time_point> opened, Clock::time_point now) {
  std::optional<std::string> opened_text;
  if (opened) opened_text = format_timestamp(*opened);
  std::string added_at = format_timestamp(now);

  auto lock = library.lock();
  if (LibraryEntry* e = find_entry(lock->entries, path)) {
    if (opened_text) e->lastOpened = opened_text;
    e->cloneUrl = std::move(clone_url);
    if (last_branch) e->lastBranch = std::move(*last_branch);
    e->cloning.reset();
  } else {
    LibraryEntry fresh;
    fresh.path = path;
    fresh.lastOpened = opened_text;
    fresh.cloneUrl = std::move(clone_url);
    if (last_branch) fresh.lastBranch = std::move(*last_branch);
    fresh.addedBy = added_by;
    fresh.addedAt = std::move(added_at);
    lock->entries.push_back(std::move(fresh));
  }
  lock.changed();
}

void mark_cloning(LibraryState& library, std::uint32_t id, std::string_view address, const std::string& folder,
                  Clock::time_point now) {
  std::string trimmed(text::trim(address));
  std::optional<std::string> clone_url = trimmed;
  if (trimmed.find("://") != std::string::npos) {
    std::string stripped = git::url::strip_credentials(trimmed).first;
    clone_url = git::url::valid_remote_url(stripped) ? std::optional(stripped) : std::nullopt;
  }
  std::string added_at = format_timestamp(now);

  auto lock = library.lock();
  if (LibraryEntry* e = find_entry(lock->entries, folder)) {
    e->cloning = CloneMark{id, e->cloning ? e->cloning->fresh : false};
  } else {
    LibraryEntry fresh;
    fresh.path = folder;
    fresh.addedAt = std::move(added_at);
    fresh.cloneUrl = std::move(clone_url);
    fresh.addedBy = AddedBy::cloned;
    fresh.cloning = CloneMark{id, true};
    lock->entries.push_back(std::move(fresh));
  }
  lock.changed();
}

std::shared_ptr<const settings::LibraryLink> cloning_link(std::weak_ptr<LibraryState> library) {
  return std::make_shared<CloningLink>(std::move(library));
}

}  // namespace vorn::library
#undef VORN_READ
