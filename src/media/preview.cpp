/*
 * Turns one side of a file diff into a preview, and a preview into JSON text. A build call picks
 * the path for the wanted side and hands it to preview_side, which reads the file through
 * read_side and sorts the answer: content goes on to build_by_kind, while the other results become
 * a preview with at most a size. A failed read travels back as the error half of a Result. The
 * build overload that takes an open repository checks no paths, so its caller must run check_paths
 * first.
 */
#include "media/preview.hpp"

#include "avatar/fetch.hpp"
#include "base/json_text.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/store/repo.hpp"
#include "media/sniff.hpp"

namespace vorn::media::preview {

std::string to_json_text(const Preview& preview) {
  std::string out;
  out.reserve(preview.dataUrl.size() + 100);  // an image's text is nearly all its data URL
  out += R"({"kind":)";
  // This helper and the next write their own leading comma, so they may run only after the kind's
  // value is in the text.
  const auto id = [&] {
    out += R"(,"id":)";
    json_text::append_string(out, preview.id);
  };
  const auto bytes = [&] {
    out += R"(,"bytes":)";
    json_text::append_number(out, std::int64_t(preview.bytes));
  };
  // Each case writes the kind's value first and then only the fields that kind fills. A tooLarge
  // preview of 12 bytes gives {"kind":"tooLarge","bytes":12}, and a missing one gives just
  // {"kind":"missing"}.
  switch (preview.kind) {
    case Preview::Kind::image:
      out += R"("image")";
      id();
      out += R"(,"dataUrl":)";
      json_text::append_string(out, preview.dataUrl);
      bytes();
      break;
    case Preview::Kind::markdown:
      out += R"("markdown")";
      id();
      out += R"(,"blocks":)";
      markdown::append_json(out, preview.document);
      break;
    case Preview::Kind::tooLarge:
      out += R"("tooLarge")";
      bytes();
      break;
    case Preview::Kind::missing: out += R"("missing")"; break;
    case Preview::Kind::unsupported: out += R"("unsupported")"; break;
  }
  out += '}';
  return out;
}

std::optional<Which> which_from_name(std::string_view name) {
  if (name == "old") return Which::oldSide;
  if (name == "new") return Which::newSide;
  return std::nullopt;
}

std::optional<PreviewKind> kind_from_name(std::string_view name) {
  if (name == "image") return PreviewKind::image;
  if (name == "svg") return PreviewKind::svg;
  if (name == "markdown") return PreviewKind::markdown;
  return std::nullopt;
}

Preview outcome(Preview::Kind kind, std::uint64_t bytes) {
  Preview out;
  out.kind = kind;
  out.bytes = bytes;
  return out;
}

// The content is taken by value so that its id can be moved into the preview instead of copied.
// The image helper moves that id out of the shared content, so it may run only once per call, as
// each case here does.
Preview build_by_kind(git::side::Content content, PreviewKind kind) {
  const auto image = [&](std::string_view mime) {
    Preview out = outcome(Preview::Kind::image);
    out.id = std::move(content.id);
    out.dataUrl = avatar::fetch::data_url(mime, content.bytes);
    out.bytes = content.bytes.size();
    return out;
  };
  const Preview unsupported = outcome(Preview::Kind::unsupported);
  switch (kind) {
    case PreviewKind::image: {
      // The media type comes from the bytes and not from the file's name, so a file with a
      // misleading extension still gets the type its signature shows.
      const auto mime = sniff::image_type(content.bytes);
      return mime ? image(*mime) : unsupported;
    }
    case PreviewKind::svg:
      return sniff::is_svg(content.bytes) ? image("image/svg+xml") : unsupported;
    case PreviewKind::markdown: {
      // to_blocks expects UTF-8, so other bytes must be turned away before it runs.
      if (!text::is_utf8(content.bytes)) return unsupported;
      auto document = markdown::to_blocks(content.bytes);
      // Here the limit is the node budget of the block tree, not the file's length: a file small
      // enough to be read can still end as tooLarge, with its byte count as the size.
      if (!document) return outcome(Preview::Kind::tooLarge, content.bytes.size());
      Preview out = outcome(Preview::Kind::markdown);
      out.id = std::move(content.id);
      out.document = std::move(*document);
      return out;
    }
  }
  // Reached only when kind holds a value outside the enumeration.
  return unsupported;
}

namespace {

using git::side::SideRead;
using git::side::TreeChoice;

// Passes a failed tree lookup on as the error and turns a missing tree into a missing file. Both
// must be ruled out before std::get, which throws when the variant holds another alternative.
Result<SideRead> read_in_tree(const git::RepositoryPtr& repo, Result<TreeChoice> tree, std::string_view path) {
  if (!tree) return std::unexpected(tree.error());
  if (std::holds_alternative<git::side::Missing>(*tree)) return git::side::Missing{};
  return git::side::read_tree_file(repo, std::get<git::ObjectId>(*tree), path);
}

// The index serves two roles: it is the old side of an unstaged diff and the new side of a staged
// one. The other ends are the working tree and HEAD's tree; commits and ranges read from trees on
// both sides.
Result<SideRead> read_side(const git::RepositoryPtr& repo, const Side& side, Which which, std::string_view path) {
  const bool old_side = which == Which::oldSide;
  switch (side.kind) {
    case Side::Kind::unstaged:
      return old_side ? git::side::read_index_file(repo, path) : git::side::read_worktree_file(repo, path);
    case Side::Kind::staged:
      return old_side ? read_in_tree(repo, git::side::head_tree(repo), path) : git::side::read_index_file(repo, path);
    case Side::Kind::commit:
      return read_in_tree(repo, git::side::commit_tree(repo, side.sha, old_side), path);
    case Side::Kind::range:
      return read_in_tree(repo, git::side::range_tree(repo, old_side ? side.from : side.to), path);
  }
  return git::side::Missing{};
}

}  // namespace

Result<Preview> preview_side(const git::RepositoryPtr& repo, const Side& side, Which which, std::string_view path,
                             PreviewKind kind) {
  auto read = read_side(repo, side, which, path);
  if (!read) return std::unexpected(read.error());
  if (auto* content = std::get_if<git::side::Content>(&*read)) return build_by_kind(std::move(*content), kind);
  if (const auto* large = std::get_if<git::side::TooLarge>(&*read))
    return outcome(Preview::Kind::tooLarge, large->bytes);
  if (std::holds_alternative<git::side::Missing>(*read)) return outcome(Preview::Kind::missing);
  return outcome(Preview::Kind::unsupported);
}

// Both paths are checked whichever side is wanted, so a bad old path also fails a request for the
// new side. The first failure is the one returned.
Status check_paths(std::string_view path, const std::optional<std::string>& old_path) {
  if (auto checked = paths::check_relative(path); !checked) return std::unexpected(checked.error());
  if (old_path) {
    if (auto checked = paths::check_relative(*old_path); !checked) return std::unexpected(checked.error());
  }
  return {};
}

Result<Preview> build(const git::RepositoryPtr& repo, const Side& side, Which which, std::string_view path,
                      const std::optional<std::string>& old_path, PreviewKind kind) {
  // For a file renamed from a.md to b.md, the old side reads a.md and the new side b.md. Without
  // an old path both sides read the same name.
  const std::string_view chosen = which == Which::oldSide && old_path ? std::string_view(*old_path) : path;
  // Only '/' separates here, so a '\' in a name is an ordinary character and the
  // file previews like any other.
  return preview_side(repo, side, which, chosen, kind);
}

Result<Preview> build(const std::filesystem::path& repo_path, const Side& side, Which which, std::string_view path,
                      const std::optional<std::string>& old_path, PreviewKind kind) {
  if (auto checked = check_paths(path, old_path); !checked) return std::unexpected(checked.error());
  auto repo = git::repo::open(repo_path);
  if (!repo) return std::unexpected(repo.error());
  return build(*repo, side, which, path, old_path, kind);
}

}  // namespace vorn::media::preview
