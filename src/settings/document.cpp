/*
 * Converts the settings document between JSON and the Settings record. decode cleans the two AI
 * tool maps in a copy of the JSON, then reads the fields one by one through a shared name table
 * and stops at the first error. to_json builds the JSON again from the record, and to_json_text
 * turns that into indented text. A bad entry in an AI map of an object document is dropped, while
 * a wrong type in a field such as openTabs fails the whole decode.
 */
#include "settings/document.hpp"

#include <algorithm>

#include "base/fields.hpp"
#include "base/json_null.hpp"
#include "base/logging.hpp"
#include "settings/json_read.hpp"
#include "settings/json_write.hpp"

namespace vorn::settings {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::size_t field_count = 14;
// A field's position here is its identity: read_field switches on it, and the array form is
// matched by it. A new field therefore goes at the end, with its own case in read_field, an entry
// in field_keys and a larger field_count.
constexpr const char* field_names[field_count] = {
    "groups",     "aliases",         "baseBranches", "lastOpenRepo", "cloneParent",
    "aiRepos",    "aiOverrides",     "claudeRepos",  "openTabs",     "preferences",
    "profileFiles", "globalConfigConsent", "cliOffered", "lastSeenVersion"};
// Every field may be left out, of an object or at the end of the array form.
constexpr fields::Key field_keys[field_count] = {
    {field_names[0], false},  {field_names[1], false},  {field_names[2], false},  {field_names[3], false},
    {field_names[4], false},  {field_names[5], false},  {field_names[6], false},  {field_names[7], false},
    {field_names[8], false},  {field_names[9], false},  {field_names[10], false}, {field_names[11], false},
    {field_names[12], false}, {field_names[13], false}};

std::unexpected<std::string> wrong_type(const char* field, const char* expected) {
  return std::unexpected(fields::wrong_type(field, expected));
}

// An empty result means an unknown provider. clean_ai_maps drops such an element through
// is_known_ai_provider, while read_field turns it into an error.
std::optional<AiProvider> provider_from(const json& v) {
  auto name = enum_variant(v);
  if (name == "claude") return AiProvider::claude;
  if (name == "copilot") return AiProvider::copilot;
  return std::nullopt;
}

std::optional<AiOverride> override_from(const json& v) {
  auto name = enum_variant(v);
  if (name == "none") return AiOverride::none;
  if (name == "claude") return AiOverride::claude;
  if (name == "copilot") return AiOverride::copilot;
  return std::nullopt;
}

// Cleans the two AI tool maps in the JSON itself, so that one bad entry costs
// only that entry.
void clean_ai_maps(json& doc) {
  if (auto it = doc.find("aiRepos"); it != doc.end()) {
    if (!it->is_object()) {
      logging::warn(logging::modules::settings, "dropped an unreadable setting map", {logging::LogField::text_of("ai repos")});
      *it = json::object();
    } else {
      // The loop header has no increment because erase already returns the next entry; advancing
      // again after an erase would skip one.
      for (auto entry = it->begin(); entry != it->end();) {
        json& list = entry.value();
        if (!list.is_array()) {
          logging::warn(logging::modules::settings, "dropped an unreadable ai repo entry");
          entry = it->erase(entry);
          continue;
        }
        // The known elements are copied to a new array in their given order, and duplicates stay:
        // claude, an unknown name, claude becomes claude, claude.
        json kept = json::array();
        for (const json& element : list)
          if (is_known_ai_provider(element)) kept.push_back(element);
        list = std::move(kept);
        // An empty list, given or left after the drops, goes without a line of its own.
        if (list.empty()) entry = it->erase(entry);
        else ++entry;
      }
    }
  }
  if (auto it = doc.find("aiOverrides"); it != doc.end()) {
    if (!it->is_object()) {
      logging::warn(logging::modules::settings, "dropped an unreadable setting map", {logging::LogField::text_of("ai overrides")});
      *it = json::object();
    } else {
      for (auto entry = it->begin(); entry != it->end();) {
        const json& v = entry.value();
        // The type test comes first, so a number, null or object counts as unknown and loses just
        // its own entry.
        bool known = v.is_string() && (v == "none" || v == "claude" || v == "copilot");
        if (known) {
          ++entry;
        } else {
          logging::warn(logging::modules::settings, "dropped an unknown ai override");
          entry = it->erase(entry);
        }
      }
    }
  }
}

// On an error the entries read so far stay in the output map. That does no harm in decode, which
// returns the error and discards the whole record.
std::expected<void, std::string> read_text_map(const json& v, const char* field, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return wrong_type(field, "a map of strings");
  for (auto& [key, value] : v.items()) {
    if (!value.is_string()) return wrong_type(field, "a map of strings");
    out[key] = value.get<std::string>();
  }
  return {};
}

std::expected<void, std::string> read_texts(const json& v, const char* field, std::vector<std::string>& out) {
  if (!v.is_array()) return wrong_type(field, "an array of strings");
  for (const json& e : v) {
    if (!e.is_string()) return wrong_type(field, "an array of strings");
    out.push_back(e.get<std::string>());
  }
  return {};
}

// Null is a valid value that clears the field, unlike in the other readers here, where it is a
// wrong type.
std::expected<void, std::string> read_opt_text(const json& v, const char* field, std::optional<std::string>& out) {
  if (v.is_null()) out.reset();
  else if (v.is_string()) out = v.get<std::string>();
  else return wrong_type(field, "a string or null");
  return {};
}

std::expected<void, std::string> read_bool(const json& v, const char* field, bool& out) {
  if (!v.is_boolean()) return wrong_type(field, "a boolean");
  out = v.get<bool>();
  return {};
}

// Reads the field with the given index of the table into the record.
std::expected<void, std::string> read_field(std::size_t index, const json& v, Settings& s) {
  const char* field = field_names[index];
  switch (index) {
    case 0: {
      if (!v.is_array()) return wrong_type(field, "an array of groups");
      for (const json& g : v) {
        auto group = read_group(g);
        if (!group) return std::unexpected(group.error());
        s.groups.push_back(std::move(*group));
      }
      return {};
    }
    case 1: return read_text_map(v, field, s.aliases);
    case 2: return read_text_map(v, field, s.baseBranches);
    case 3: return read_opt_text(v, field, s.lastOpenRepo);
    case 4: return read_opt_text(v, field, s.cloneParent);
    case 5: {
      if (!v.is_object()) return wrong_type(field, "a map of tool lists");
      for (auto& [key, list] : v.items()) {
        if (!list.is_array()) return wrong_type(field, "a map of tool lists");
        std::vector<AiProvider> tools;
        for (const json& e : list) {
          auto p = provider_from(e);
          // For an object document clean_ai_maps has already removed unknown names, so this error
          // is met with the array form, which is not cleaned.
          if (!p) return std::unexpected("unknown variant in `aiRepos`, expected `claude` or `copilot`");
          tools.push_back(*p);
        }
        s.aiRepos[key] = std::move(tools);
      }
      return {};
    }
    case 6: {
      if (!v.is_object()) return wrong_type(field, "a map of overrides");
      for (auto& [key, value] : v.items()) {
        auto o = override_from(value);
        if (!o) return std::unexpected("unknown variant in `aiOverrides`, expected `none`, `claude` or `copilot`");
        s.aiOverrides[key] = *o;
      }
      return {};
    }
    case 7: return read_texts(v, field, s.claudeRepos);
    case 8: return read_texts(v, field, s.openTabs);
    case 9: {
      auto prefs = read_preferences(v);
      if (!prefs) return std::unexpected(prefs.error());
      s.preferences = std::move(*prefs);
      return {};
    }
    case 10: return read_texts(v, field, s.profileFiles);
    case 11: return read_bool(v, field, s.globalConfigConsent);
    case 12: return read_bool(v, field, s.cliOffered);
    case 13: return read_opt_text(v, field, s.lastSeenVersion);
  }
  // decode passes indexes 0 to 13, each with its own case above, so this line serves just to end
  // the function for other values.
  return {};
}

}  // namespace

std::string_view ai_override_name(AiOverride value) {
  switch (value) {
    case AiOverride::none: return "none";
    case AiOverride::claude: return "claude";
    case AiOverride::copilot: break;
  }
  return "copilot";
}

// The test also logs: each call with an unknown value writes one warning, so call it once per
// element.
bool is_known_ai_provider(const json& value) {
  if (provider_from(value)) return true;
  logging::warn(logging::modules::settings, "dropped an unknown ai provider");
  return false;
}

std::expected<Settings, std::string> decode(const json& value) {
  json cleaned;
  // The cleaning looks fields up by name, so it applies to the object form alone. It works on a
  // copy because the caller's value is const; an array goes to the reader as it came.
  if (value.is_object()) {
    cleaned = value;
    clean_ai_maps(cleaned);
  }
  auto record = fields::Record::read(value.is_object() ? cleaned : value, field_keys, "struct Settings",
                                     fields::Form::object_or_short_array);
  if (!record) return std::unexpected(std::move(record.error()));
  Settings s;
  // A field that was left out is not found and is skipped, so the record keeps the member's
  // default value.
  for (std::size_t i = 0; i < field_count; ++i)
    if (const json* field = record->find(i))
      if (auto r = read_field(i, *field, s); !r) return std::unexpected(r.error());
  return s;
}

// ordered_json keeps insertion order, so the order of these statements is the order of keys in the
// output. claudeRepos is read by decode but gets no key here, so it is gone once the record is
// written out.
ordered_json to_json(const Settings& s) {
  ordered_json o = ordered_json::object();
  ordered_json groups = ordered_json::array();
  for (const RepoGroup& g : s.groups) groups.push_back(write_group(g));
  o["groups"] = std::move(groups);
  auto text = [](const std::string& v) { return ordered_json(v); };
  o["aliases"] = object_from_map(s.aliases, text);
  o["baseBranches"] = object_from_map(s.baseBranches, text);
  o["lastOpenRepo"] = or_null(s.lastOpenRepo);
  o["cloneParent"] = or_null(s.cloneParent);
  // The list is written by provider name, the same text that provider_from compares against when
  // the document is read again.
  o["aiRepos"] = object_from_map(s.aiRepos, [](const std::vector<AiProvider>& tools) {
    ordered_json list = ordered_json::array();
    for (AiProvider p : tools) list.push_back(ai_provider_name(p));
    return list;
  });
  o["aiOverrides"] = object_from_map(s.aiOverrides, [](AiOverride v) { return ordered_json(ai_override_name(v)); });
  o["openTabs"] = s.openTabs;
  o["preferences"] = write_preferences(s.preferences);
  o["profileFiles"] = s.profileFiles;
  o["globalConfigConsent"] = s.globalConfigConsent;
  o["cliOffered"] = s.cliOffered;
  o["lastSeenVersion"] = or_null(s.lastSeenVersion);
  return o;
}

// dump throws when a string is not valid UTF-8; the catch turns that into a settings error, so
// callers get a Result instead of an exception.
Result<std::string> to_json_text(const Settings& s) {
  try {
    return to_json(s).dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(CommandError::settings(e.what()));
  }
}

// Adds or removes one provider for the exact path text, working on a copy of the list that
// replaces the old one at the end.
void set_repo_ai_allowed(Settings& s, const std::string& path, AiProvider provider, bool allowed) {
  std::vector<AiProvider> tools;
  if (auto it = s.aiRepos.find(path); it != s.aiRepos.end()) tools = it->second;
  // Removing the provider first, even when it is being allowed, keeps it from appearing twice:
  // allowing copilot on a list of copilot empties the list and then adds it once.
  std::erase(tools, provider);
  if (allowed) {
    tools.push_back(provider);
    // Sorting by enum value makes the stored list independent of the order in which providers were
    // allowed.
    std::sort(tools.begin(), tools.end());
  }
  // No empty list is stored: taking away the last provider removes the path's entry, in line with
  // clean_ai_maps, which drops empty lists on reading.
  if (tools.empty()) s.aiRepos.erase(path);
  else s.aiRepos[path] = std::move(tools);
}

}  // namespace vorn::settings
