#pragma once
// Argument templates of editors: one line written like a shell command's
// arguments, with "{path}" and "{line}" placeholders. The text is split into
// words before anything is filled in, so a path never becomes template syntax.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// "template" is a keyword, hence the trailing underscore.
namespace vorn::editor::template_ {

struct TemplatePart {
  enum class Kind { text, path, line };
  Kind kind = Kind::text;
  std::string text;  // only for Kind::text, never empty
  bool operator==(const TemplatePart&) const = default;
};
using TemplateArg = std::vector<TemplatePart>;
using EditorTemplate = std::vector<TemplateArg>;

// Splits the text into words as a POSIX shell does, without expanding anything.
// Returns false when a quote is left open at the end.
bool split_words(std::string_view text, std::vector<std::string>& words);

// Parses a template; `folder` refuses "{line}". Every failure is the refusal
// editorTemplateInvalid.
Result<EditorTemplate> parse(std::string_view text, bool folder);

}  // namespace vorn::editor::template_
