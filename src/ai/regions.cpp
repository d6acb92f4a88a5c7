/*
 * Builds the text an AI tool reads about a file's conflicts. conflict_labels() asks the repository
 * what was stopped and names the two sides, region_contexts() picks each conflict out of the
 * parsed segments with its neighbours, and render() joins both into one payload, cutting the
 * surrounding text to `context_lines` lines. The region records hold views, so the parsed text
 * must stay alive until render() is done with them.
 */
#include "ai/regions.hpp"

#include <variant>

#include "git/store/repo.hpp"

namespace vorn::ai::regions {

namespace {

// From the start of the text's `count`-th line from the end (a missing last "\n" still
// ends a line).
std::string_view last_lines(std::string_view text, std::size_t count) {
  // Scans backwards, leaving out a final "\n" so that it does not count as a line. For "a\nb\nc\n"
  // and 2 the second break found is the one after a, and the result is "b\nc\n"; with fewer lines
  // than asked the whole text comes back.
  std::size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  for (std::size_t seen = 0; end > 0; --end) {
    if (text[end - 1] != '\n') continue;
    if (++seen == count) return text.substr(end);
  }
  return text;
}

// Up to and including the "\n" that ends the text's `count`-th line.
std::string_view first_lines(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; seen < count; ++seen) {
    const std::size_t nl = text.find('\n', at);
    // With fewer than `count` breaks the text is returned whole, an unfinished last line included.
    if (nl == std::string_view::npos) return text;
    at = nl + 1;
  }
  return text.substr(0, at);
}

// A text under a heading, given its own final "\n" when it lacks one; nothing at all
// for an empty text.
void put_piece(std::string& out, std::string_view piece) {
  if (piece.empty()) return;
  out += piece;
  // The next heading must start on a line of its own.
  if (piece.back() != '\n') out += '\n';
}

std::string_view label_of_operation(git::Operation operation) {
  switch (operation) {
    case git::Operation::merge: return "merge";
    case git::Operation::rebase: return "rebase";
    case git::Operation::cherryPick: return "cherry-pick";
    case git::Operation::revert: return "revert";
  }
  return "none";
}

}  // namespace

ConflictLabels conflict_labels(git_repository* repo) {
  ConflictLabels labels;
  if (auto operation = git::paused::operation_in_progress(git::repo::git_dir(repo))) {
    const git::PausedOp details = git::paused::detect(repo, *operation);
    labels.operation = label_of_operation(*operation);
    labels.ours = side_label(details.ours);
    labels.theirs = side_label(details.theirs);
    if (details.commit) labels.stopped = details.commit->summary;
    return labels;
  }
  labels.operation = "none";
  const auto head = git::repo::read_head(repo);
  // Without a branch name, or when HEAD cannot be read, the side is just called HEAD.
  labels.ours = head && head->branch ? *head->branch : std::string("HEAD");
  labels.theirs = "the stash";
  return labels;
}

std::string side_label(const git::PausedSide& side) {
  switch (side.kind) {
    case git::PausedSide::Kind::branch: return side.value;
    // A value shorter than 7 characters is given whole by substr().
    case git::PausedSide::Kind::commit: return side.value.substr(0, 7);
    case git::PausedSide::Kind::patch: return "the patch";
    case git::PausedSide::Kind::revert: return "the revert";
  }
  return side.value;
}

std::string conflict_context(std::string_view file, const ConflictLabels& labels) {
  std::string out;
  out.append("Operation: ").append(labels.operation).append("\n");
  out.append("Ours: ").append(labels.ours).append("\n");
  out.append("Theirs: ").append(labels.theirs).append("\n");
  out.append("File: ").append(file).append("\n");
  if (labels.stopped) out.append("Stopped commit: ").append(*labels.stopped).append("\n");
  return out;
}

std::vector<RegionContext> region_contexts(const conflict::Segments& segments) {
  std::vector<RegionContext> out;
  // Gives the text of a neighbouring plain segment, or empty past the end and when the neighbour
  // is itself a conflict, as with two regions back to back.
  const auto plain = [&](std::size_t at) -> std::string_view {
    if (at >= segments.size()) return {};
    const auto* common = std::get_if<conflict::CommonSegment>(&segments[at]);
    return common ? std::string_view(common->text) : std::string_view();
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto* region = std::get_if<conflict::ConflictRegion>(&segments[i]);
    if (!region) continue;
    RegionContext context;
    context.before = i > 0 ? plain(i - 1) : std::string_view();
    context.after = plain(i + 1);
    context.ours = region->ours;
    context.theirs = region->theirs;
    // A base that is present but empty stays distinct from none: render() then prints the base
    // heading with nothing under it.
    if (region->base) context.base = std::string_view(*region->base);
    context.index = region->index;
    context.line = region->line;
    out.push_back(context);
  }
  return out;
}

std::string render(std::string_view file, const ConflictLabels& labels, std::span<const RegionContext> regions) {
  std::string out = conflict_context(file, labels);
  for (const RegionContext& region : regions) {
    out.append("\n### conflict ")
        .append(std::to_string(region.index))
        .append(" (line ")
        .append(std::to_string(region.line))
        .append(")\n");
    out += "#### before\n";
    // Context is cut to the lines nearest the conflict: the last ones before it here, the first
    // ones after it below.
    put_piece(out, last_lines(region.before, context_lines));
    if (region.base) {
      out += "#### base\n";
      put_piece(out, *region.base);
    }
    out.append("#### ").append(labels.ours).append(" (ours)\n");
    put_piece(out, region.ours);
    out.append("#### ").append(labels.theirs).append(" (theirs)\n");
    put_piece(out, region.theirs);
    out += "#### after\n";
    put_piece(out, first_lines(region.after, context_lines));
  }
  return out;
}

}  // namespace vorn::ai::regions
