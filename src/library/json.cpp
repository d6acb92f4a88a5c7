/*
 * Converts library entries and views to JSON, and entries back from it. Writing goes from the view
 * through its entry list to each entry; reading checks one field after another and stops at the
 * first that fails, passing its message up as the error. from_json turns that error into an
 * exception for callers that decode through the JSON library's conversions.
 */
#include "library/json.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/json_null.hpp"
#include "library/strict_json.hpp"

namespace vorn::library {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Returns the error from the enclosing function, so it fits only functions whose error type takes
// the reader's text. The do/while makes each use a single statement, even under an unbraced if.
#define VORN_READ(expr)                                            \
  do {                                                             \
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

}  // namespace

ordered_json entry_json(const LibraryEntry& e) {
  // The ordered type keeps keys as inserted, so the sequence of assignments below fixes their
  // order in the output.
  ordered_json out = ordered_json::object();
  out["path"] = e.path;
  out["lastOpened"] = or_null(e.lastOpened);
  out["cloneUrl"] = or_null(e.cloneUrl);
  out["lastBranch"] = or_null(e.lastBranch);
  if (e.tracking) {
    // A braced list of pairs that each start with a string becomes an object, not an array.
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
  // Path bytes that are not valid UTF-8 become the replacement character; the default handler
  // would throw instead.
  return view_to_json(view).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<LibraryEntry, std::string> read_entry(const json& v) {
  if (!v.is_object()) return std::unexpected("invalid type, expected a library entry object");
  LibraryEntry e;
  VORN_READ(read_string(v, "path", e.path));
  VORN_READ(read_opt_string(v, "lastOpened", e.lastOpened));
  VORN_READ(read_opt_string(v, "cloneUrl", e.cloneUrl));
  VORN_READ(read_opt_string(v, "lastBranch", e.lastBranch));
  // A missing key and an explicit null both leave the tracking unset; any other value must pass
  // read_tracking or the whole entry fails.
  if (const json* t = member(v, "tracking"); t && !t->is_null()) {
    auto tracking = read_tracking(*t);
    if (!tracking) return std::unexpected(tracking.error());
    e.tracking = *tracking;
  }
  std::string added_by;
  VORN_READ(read_string(v, "addedBy", added_by));
  // A name outside the table refuses the entry instead of falling back to the default `opened`.
  auto by = added_by_from_name(added_by);
  if (!by) {
    return std::unexpected(fields::unknown_variant(added_by, "one of `opened`, `cloned`, `created`, `imported`"));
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
  // Reached only after a full read, so a failure leaves the caller's entry as it was.
  entry = std::move(*read);
}

}  // namespace vorn::library

#undef VORN_READ
