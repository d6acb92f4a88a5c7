/*
 * Converts between the library's state in memory and the text of its file. Reading stops at the
 * first error and returns no partial result; saving builds the whole text before it is written.
 */
#include "library/file.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json_file.hpp"
#include "library/json.hpp"
#include "library/strict_json.hpp"
#include "base/logging.hpp"

namespace vorn::library {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

std::expected<LibraryFile, std::string> parse_file(std::string_view text) {
  auto doc = parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected("invalid type, expected a library file object");
  LibraryFile file;
  // Absent keys keep the defaults of LibraryFile, so an empty object reads as version 1 without
  // entries.
  if (const json* v = member(*doc, "version")) {
    if (auto r = read_u32(*v, "version", file.version); !r) return std::unexpected(r.error());
  }
  if (const json* v = member(*doc, "hintHidden")) {
    if (!v->is_boolean()) return std::unexpected(type_error("hintHidden", "a boolean"));
    file.hintHidden = v->get<bool>();
  }
  if (const json* v = member(*doc, "entries")) {
    if (!v->is_array()) return std::unexpected(type_error("entries", "a sequence"));
    for (const json& item : *v) {
      auto entry = read_entry(item);
      // One bad entry fails the whole file rather than being dropped.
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
  // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

void save(const fs::path& folder, LibraryData& data) {
  if (data.write_blocked) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec) ec = json_file::write_text_atomic(folder / file_name, file_text(data));
  if (ec) {
    logging::warn(logging::modules::library, "library save failed", {logging::LogField::io(ec)});
    // Keeps the unsaved state on record after a failure.
    data.dirty = true;
    return;
  }
  data.dirty = false;
}

}  // namespace vorn::library
