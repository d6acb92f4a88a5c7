/*
 * Decodes GitHub reply bodies in two stages: strict parsing into Raw records that mirror the
 * reply's keys, then to_row, which turns a repository record into the row used elsewhere. Small
 * readers fetch one key each and report a wrong type as Bad; the record readers pass that up at
 * once, and the public decoders turn it into none. A single bad element therefore rejects the
 * whole body, not just its own entry.
 */
#include "github/records.hpp"

#include "base/json_strict.hpp"
#include "base/utc_time.hpp"

namespace vorn::github {
namespace {

using nlohmann::json;

// A decoding failure; the caller turns it into its own answer.
struct Bad {};
template <class T>
using Read = std::expected<T, Bad>;

// Null means the key is absent. The pointer refers into the parsed document, which must outlive
// it.
const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Read<std::optional<std::string>> opt_text(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(Bad{});
  return std::optional<std::string>{v->get<std::string>()};
}

// A negative number or a fraction is not held as unsigned by the parser, so -1 and 1.5 both fail
// rather than being converted.
Read<std::optional<std::uint64_t>> opt_unsigned(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>{};
  if (v->is_number_unsigned()) return std::optional<std::uint64_t>{v->get<std::uint64_t>()};
  return std::unexpected(Bad{});
}

// Null is a failure here, unlike in the optional readers above; only a missing key counts as
// false.
Read<bool> flag(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v) return false;
  if (!v->is_boolean()) return std::unexpected(Bad{});
  return v->get<bool>();
}

// Missing and null both fail, so a record built from these texts has no gaps to check later.
Read<std::string> required_text(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v || !v->is_string()) return std::unexpected(Bad{});
  return v->get<std::string>();
}

// Stores the value of a successful read, or returns Bad from the enclosing function. The do-while
// form makes it one statement, so it can be the body of an if without braces, as in read_repo.
#define VORN_TAKE(target, expr)            \
  do {                                     \
    auto taken = (expr);                   \
    if (!taken) return std::unexpected(Bad{}); \
    target = std::move(*taken);            \
  } while (0)

Read<RawOwner> read_owner(const json& v) {
  if (!v.is_object()) return std::unexpected(Bad{});
  RawOwner o;
  VORN_TAKE(o.login, opt_text(v, "login"));
  VORN_TAKE(o.id, opt_unsigned(v, "id"));
  return o;
}

Read<RawRepo> read_repo(const json& v) {
  if (!v.is_object()) return std::unexpected(Bad{});
  RawRepo r;
  VORN_TAKE(r.full_name, opt_text(v, "full_name"));
  VORN_TAKE(r.clone_url, opt_text(v, "clone_url"));
  VORN_TAKE(r.private_, flag(v, "private"));
  VORN_TAKE(r.fork, flag(v, "fork"));
  VORN_TAKE(r.archived, flag(v, "archived"));
  VORN_TAKE(r.pushed_at, opt_text(v, "pushed_at"));
  VORN_TAKE(r.description, opt_text(v, "description"));
  if (const json* owner = member(v, "owner"); owner && !owner->is_null()) VORN_TAKE(r.owner, read_owner(*owner));
  VORN_TAKE(r.size, opt_unsigned(v, "size"));
  return r;
}

Read<RawOrg> read_org(const json& v) {
  if (!v.is_object()) return std::unexpected(Bad{});
  RawOrg o;
  VORN_TAKE(o.id, opt_unsigned(v, "id"));
  VORN_TAKE(o.login, opt_text(v, "login"));
  return o;
}

// A parent lacking any of the three texts fails the entire fork reply instead of being reported as
// no parent.
Read<RawParent> read_parent(const json& v) {
  if (!v.is_object()) return std::unexpected(Bad{});
  RawParent p;
  VORN_TAKE(p.full_name, required_text(v, "full_name"));
  VORN_TAKE(p.clone_url, required_text(v, "clone_url"));
  VORN_TAKE(p.ssh_url, required_text(v, "ssh_url"));
  return p;
}

#undef VORN_TAKE

// The element reader is passed in, so repositories and organisations share the same depth limit
// and all-or-nothing rule. An empty array succeeds with an empty vector, which differs from none.
template <class T, class F>
std::optional<std::vector<T>> decode_array(std::string_view body, F read) {
  auto doc = json_strict::parse(body, json_strict::Rules{.max_depth = max_reply_depth});
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<T> out;
  out.reserve(doc->size());
  for (const json& element : *doc) {
    auto item = read(element);
    if (!item) return std::nullopt;
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace

std::optional<std::vector<RawRepo>> decode_repos(std::string_view body) { return decode_array<RawRepo>(body, read_repo); }

std::optional<std::vector<RawOrg>> decode_orgs(std::string_view body) { return decode_array<RawOrg>(body, read_org); }

std::optional<RawFork> decode_fork(std::string_view body) {
  auto doc = json_strict::parse(body, json_strict::Rules{.max_depth = max_reply_depth});
  if (!doc || !doc->is_object()) return std::nullopt;
  RawFork f;
  auto fork = flag(*doc, "fork");
  if (!fork) return std::nullopt;
  f.fork = *fork;
  // A missing or null parent is a valid reply, and is left unset for the caller to judge; a
  // malformed one is a failure.
  if (const json* parent = member(*doc, "parent"); parent && !parent->is_null()) {
    auto p = read_parent(*parent);
    if (!p) return std::nullopt;
    f.parent = std::move(*p);
  }
  return f;
}

// Only the name and clone URL are essential. An absent owner becomes an empty text with id 0, and
// an absent size becomes 0, so those defaults can also mean that GitHub gave no value.
std::optional<GithubRepo> to_row(const RawRepo& raw) {
  if (!raw.full_name || !raw.clone_url) return std::nullopt;
  GithubRepo row;
  row.fullName = *raw.full_name;
  row.cloneUrl = *raw.clone_url;
  row.private_ = raw.private_;
  row.fork = raw.fork;
  row.archived = raw.archived;
  if (raw.pushed_at) row.pushed = time::parse_utc_timestamp(*raw.pushed_at);
  row.description = raw.description;
  if (raw.owner) {
    row.owner = raw.owner->login.value_or("");
    row.ownerId = raw.owner->id.value_or(0);
  }
  row.sizeKb = raw.size.value_or(0);
  return row;
}

// The saved list files are read back by these key names and types, so a change here must be
// matched by saved_row in the list cache. Unset optionals are written as null, which that reader
// accepts.
nlohmann::ordered_json row_json(const GithubRepo& row) {
  nlohmann::ordered_json j;
  j["fullName"] = row.fullName;
  j["cloneUrl"] = row.cloneUrl;
  j["private"] = row.private_;
  j["fork"] = row.fork;
  j["archived"] = row.archived;
  j["pushed"] = row.pushed ? nlohmann::ordered_json(*row.pushed) : nlohmann::ordered_json(nullptr);
  j["description"] = row.description ? nlohmann::ordered_json(*row.description) : nlohmann::ordered_json(nullptr);
  j["owner"] = row.owner;
  j["ownerId"] = row.ownerId;
  j["sizeKb"] = row.sizeKb;
  return j;
}

}  // namespace vorn::github
