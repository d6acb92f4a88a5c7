#pragma once
// The preview of one side of a file diff: an image or SVG drawing as a data URL, a
// Markdown document as a block tree, or one of three plain outcomes. Nothing found
// on the side is an error; only failing to read it is.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/store/handles.hpp"
#include "git/conflicts/side.hpp"
#include "media/markdown.hpp"

namespace vorn::media::preview {

struct Preview {
  enum class Kind : std::uint8_t { image, markdown, tooLarge, missing, unsupported };
  Kind kind = Kind::missing;
  std::string id;                       // image, markdown
  std::string dataUrl;                  // image
  std::uint64_t bytes = 0;              // image, tooLarge
  markdown::Document document;         // markdown
  bool operator==(const Preview&) const = default;
};
// A preview of one kind with nothing but its size (0 when the kind has none).
Preview outcome(Preview::Kind kind, std::uint64_t bytes = 0);
// The preview as JSON text, keys in the order the page reads them: "kind", then the
// kind's own.
std::string to_json_text(const Preview& preview);

enum class Which : std::uint8_t { oldSide, newSide };
enum class PreviewKind : std::uint8_t { image, svg, markdown };
// The request's names: "old" and "new"; "image", "svg" and "markdown". Any other
// text is none, and the request cannot be read.
std::optional<Which> which_from_name(std::string_view name);
std::optional<PreviewKind> kind_from_name(std::string_view name);

// The side of a diff request as plain values.
struct Side {
  enum class Kind : std::uint8_t { unstaged, staged, commit, range };
  Kind kind = Kind::unstaged;
  std::string sha;   // commit
  std::string from;  // range
  std::string to;    // range
};

// The preview built from bytes that were read, by the kind asked for.
Preview build_by_kind(git::side::Content content, PreviewKind kind);

// Reads the side's file at `path` (the path already chosen for `which`) from the
// open repository and builds the preview by kind.
Result<Preview> preview_side(const git::RepositoryPtr& repo, const Side& side, Which which, std::string_view path,
                             PreviewKind kind);

// The whole preview of a side: both paths checked as repository-relative paths
// (`pathOutsideRepo`), `old_path` chosen for the old side when there is one, the
// repository at `repo_path` opened, then preview_side.
Result<Preview> build(const std::filesystem::path& repo_path, const Side& side, Which which, std::string_view path,
                      const std::optional<std::string>& old_path, PreviewKind kind);
// build's check of both paths, made before the repository is opened.
Status check_paths(std::string_view path, const std::optional<std::string>& old_path);
// build after the check, on the repository the caller opened.
Result<Preview> build(const git::RepositoryPtr& repo, const Side& side, Which which, std::string_view path,
                      const std::optional<std::string>& old_path, PreviewKind kind);

}  // namespace vorn::media::preview
