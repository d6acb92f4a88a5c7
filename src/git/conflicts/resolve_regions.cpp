/*
 * Turns a request with one choice per conflict region into a merged file and stages it. The JSON
 * readers build the request and stop at the first field that does not fit. resolve_regions then
 * reloads the file, compares its fingerprint, cuts it into segments and hands them to
 * compose_merged, which works purely in memory. Only when that succeeds is the file overwritten,
 * and only after the write is it staged, so a refused request leaves both file and index as they
 * were.
 */
#include "git/conflicts/resolve_regions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "base/fields.hpp"
#include "base/io.hpp"
#include "base/paths.hpp"
#include "git/run/cli.hpp"

namespace vorn::conflict {

namespace {

using DecodeFailure = std::unexpected<std::string>;


// Writes the whole text over the file, never through a link at its end.
Status write_whole(const std::string& path, std::string_view bytes) {
  // O_NOFOLLOW makes the open itself fail when the last component is a link, so no gap is left
  // between a check and the write.
  io::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(CommandError::from_errno(errno));
  if (auto ec = io::write_all(fd.get(), bytes)) return std::unexpected(CommandError::from_error_code(ec));
  // Closed by hand rather than by the destructor, because some file systems report a failed write
  // only at close.
  if (auto ec = io::close(std::move(fd))) return std::unexpected(CommandError::from_error_code(ec));
  return {};
}

// The user's text in the file's line-end style, ended by a line end unless empty.
std::string adjusted_text(std::string_view text, bool crlf) {
  std::string out;
  if (crlf) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      // The '\r' of an existing pair is skipped and put back with its '\n', so "a\r\nb\n" becomes
      // "a\r\nb\r\n" without doubling. A '\r' that stands alone is kept.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      if (text[i] == '\n') out += '\r';
      out += text[i];
    }
  } else {
    out = text;
  }
  // An empty text stays empty, which lets the user delete a region without leaving a blank line.
  if (!out.empty() && out.back() != '\n') out += crlf ? "\r\n" : "\n";
  return out;
}

}  // namespace

std::expected<RegionChoice, std::string> region_choice_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return DecodeFailure(fields::not_a("internally tagged enum RegionChoice"));
  auto kind = fields::string(value, "kind");
  if (!kind) return DecodeFailure(std::move(kind.error()));
  const std::string& name = *kind;
  RegionChoice choice;
  if (name == "ours") {
    choice.kind = RegionChoice::Kind::ours;
  } else if (name == "theirs") {
    choice.kind = RegionChoice::Kind::theirs;
  } else if (name == "both") {
    choice.kind = RegionChoice::Kind::both;
  } else if (name == "text") {
    choice.kind = RegionChoice::Kind::text;
    auto text = fields::string(value, "text");
    if (!text) return DecodeFailure(std::move(text.error()));
    choice.text = std::move(*text);
  } else {
    return DecodeFailure(fields::unknown_variant(name, "one of `ours`, `theirs`, `both`, `text`"));
  }
  return choice;
}

std::expected<ResolveRegionsRequest, std::string> resolve_request_from_json(const nlohmann::json& value) {
  auto f = fields::Record::read(value, {"file", "fingerprint", "choices"}, "struct ResolveRegionsRequest");
  if (!f) return DecodeFailure(std::move(f.error()));
  ResolveRegionsRequest request;
  auto file = f->string(0);
  if (!file) return DecodeFailure(std::move(file.error()));
  request.file = std::move(*file);
  auto fingerprint = f->string(1);
  if (!fingerprint) return DecodeFailure(std::move(fingerprint.error()));
  request.fingerprint = std::move(*fingerprint);
  if (!f->at(2).is_array()) return DecodeFailure(fields::wrong_type("choices", "a sequence"));
  for (const nlohmann::json& item : f->at(2)) {
    auto choice = region_choice_from_json(item);
    // One bad choice fails the whole request; skipping it would shift the later choices onto the
    // wrong regions.
    if (!choice) return DecodeFailure(choice.error());
    request.choices.push_back(std::move(*choice));
  }
  return request;
}

void from_json(const nlohmann::json& value, ResolveRegionsRequest& request) {
  request = fields::or_throw(resolve_request_from_json(value));
}

Result<std::string> compose_merged(const Segments& segments, const std::vector<RegionChoice>& choices, bool crlf,
                                   bool ours_ends_with_newline, bool theirs_ends_with_newline) {
  std::size_t regions = 0;
  for (const auto& segment : segments) regions += std::holds_alternative<ConflictRegion>(segment);
  // Choices are matched to regions by position alone. Equal counts, checked before anything is
  // composed, keep choices[next++] within range.
  if (regions != choices.size()) return std::unexpected(CommandError::refused(ErrorCode::regionChoicesMismatch));

  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (const auto* common = std::get_if<CommonSegment>(&segments[i])) {
      out += common->text;
      continue;
    }
    const auto& region = std::get<ConflictRegion>(segments[i]);
    const RegionChoice& choice = choices[next++];
    // Remembers where this region's output starts, so the trimming below can tell an empty result
    // from a written one.
    const std::size_t before = out.size();
    // Stays in force for `ours` and also for `text`, whose final line end therefore follows our
    // blob.
    bool ends_with_newline = ours_ends_with_newline;
    switch (choice.kind) {
      case RegionChoice::Kind::ours:
        out += region.ours;
        break;
      case RegionChoice::Kind::theirs:
        out += region.theirs;
        ends_with_newline = theirs_ends_with_newline;
        break;
      case RegionChoice::Kind::both:
        out += region.ours;
        out += region.theirs;
        ends_with_newline = theirs_ends_with_newline;
        break;
      case RegionChoice::Kind::text:
        // A region without a base part passes an empty base here.
        if (has_markers(choice.text, region.ours, region.base.value_or(std::string()), region.theirs))
          return std::unexpected(CommandError(ErrorKind::conflictMarkers));
        out += adjusted_text(choice.text, crlf);
        break;
    }
    const bool last = i + 1 == segments.size();
    // Only the file's last segment is trimmed. With "x\r\n" chosen from a side whose blob lacks a
    // final line end, both characters go and "x" remains. If the choice added nothing, the line
    // end in `out` belongs to earlier text and must stay.
    if (last && out.size() > before && !ends_with_newline && out.back() == '\n') {
      out.pop_back();
      if (!out.empty() && out.back() == '\r') out.pop_back();
    }
  }
  return out;
}

Result<git::RepoStatus> resolve_regions(git::LockedRepo repo, const ResolveRegionsRequest& req) {
  const std::string& folder = repo.folder;
  auto loaded = load_checked_file(folder, req.file);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Compared before parsing, because the choices count regions of the file the user saw; in
  // changed bytes the same positions could mean other regions.
  if (file_fingerprint(loaded->bytes) != req.fingerprint) return std::unexpected(CommandError(ErrorKind::staleDiff));
  auto segments = parse_markers(loaded->bytes);
  if (!segments) return std::unexpected(CommandError::refused(ErrorCode::noConflictRegions));

  bool ours_newline = true, theirs_newline = true;
  // The blobs are read only when the file ends in a region. After a common segment compose_merged
  // never uses the two flags, so the defaults save two git calls.
  if (std::holds_alternative<ConflictRegion>(segments->back())) {
    auto ours = git::resolve::side_ends_with_newline(folder, loaded->stages, 2);
    if (!ours) return std::unexpected(std::move(ours.error()));
    auto theirs = git::resolve::side_ends_with_newline(folder, loaded->stages, 3);
    if (!theirs) return std::unexpected(std::move(theirs.error()));
    ours_newline = *ours;
    theirs_newline = *theirs;
  }
  auto merged = compose_merged(*segments, req.choices, uses_crlf(loaded->bytes), ours_newline, theirs_newline);
  if (!merged) return std::unexpected(std::move(merged.error()));

  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += req.file;
  if (Status written = write_whole(path, *merged); !written) return std::unexpected(std::move(written.error()));
  // Adding the path replaces its conflict stages in the index with one ordinary entry, which is
  // what marks it as resolved for git.
  if (Status staged = git::cli::succeeded(git::cli::collect(
          {.folder = folder, .args = {"add", "-A"}, .pathspecs = std::vector<std::string>{req.file}}));
      !staged)
    return std::unexpected(std::move(staged.error()));
  return git::status::read_status(folder);
}

}  // namespace vorn::conflict
