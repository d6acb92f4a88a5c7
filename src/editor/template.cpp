/*
 * Parses an argument template in two stages. A character-by-character state machine first splits
 * the text into words and removes quotes and escapes; each word is then cut into literal, path and
 * line parts. Since quoting is gone by the second stage, a quoted placeholder still counts as one.
 * The final check on which placeholders occur looks at the whole template, not at single words.
 */
#include "editor/template.hpp"

#include "base/text.hpp"

namespace vorn::editor::template_ {
namespace {

// An escape has a state per context because a backslash acts differently before a word, inside one
// and inside double quotes.
enum class State { between, escape_at_start, in_word, escape_in_word, single, dbl, escape_in_dbl, comment };

bool is_delimiter(char c) { return c == '\t' || c == '\n' || c == ' '; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

CommandError invalid() { return CommandError::refused(ErrorCode::editorTemplateInvalid); }

// Turns one word into its parts; false for a placeholder name other than path and line.
bool parse_arg(const std::string& word, TemplateArg& arg) {
  std::size_t pos = 0;
  // Skipping empty ranges keeps text parts non-empty; an empty word thus becomes an argument with
  // no parts.
  auto add_text = [&](std::size_t from, std::size_t to) {
    if (to > from) arg.push_back({TemplatePart::Kind::text, word.substr(from, to - from)});
  };
  while (pos < word.size()) {
    std::size_t brace = word.find('{', pos);
    if (brace == std::string::npos) {
      add_text(pos, word.size());
      break;
    }
    std::size_t end = brace + 1;
    while (end < word.size() && is_ascii_letter(word[end])) ++end;
    // Needs at least one letter and a closing brace right after the letters, so "{}" and "{a1}"
    // stay literal text while "{foo}" is refused as an unknown name.
    bool placeholder = end > brace + 1 && end < word.size() && word[end] == '}';
    if (!placeholder) {
      add_text(pos, brace + 1);
      // Moves past this brace only, so "{{path}" gives the text "{" followed by the path.
      pos = brace + 1;
      continue;
    }
    add_text(pos, brace);
    std::string_view name(word.data() + brace + 1, end - brace - 1);
    if (name == "path")
      arg.push_back({TemplatePart::Kind::path, {}});
    else if (name == "line")
      arg.push_back({TemplatePart::Kind::line, {}});
    else
      return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

bool split_words(std::string_view text, std::vector<std::string>& words) {
  State state = State::between;
  std::string word;
  auto end_word = [&] {
    words.push_back(std::move(word));
    word.clear();
  };
  for (char c : text) {
    switch (state) {
      case State::between:
        if (is_delimiter(c)) break;
        // Opening a quote already commits to a word, since closing it leads to in_word: '' yields
        // an empty argument. A '#' starts a comment only here; inside a word it is an ordinary
        // character.
        if (c == '\'') state = State::single;
        else if (c == '"') state = State::dbl;
        else if (c == '\\') state = State::escape_at_start;
        else if (c == '#') state = State::comment;
        else { word += c; state = State::in_word; }
        break;
      case State::escape_at_start:
        // A backslash before a newline is a line continuation and starts no word.
        if (c == '\n') state = State::between;
        else { word += c; state = State::in_word; }
        break;
      case State::in_word:
        if (is_delimiter(c)) { end_word(); state = State::between; }
        else if (c == '\'') state = State::single;
        else if (c == '"') state = State::dbl;
        else if (c == '\\') state = State::escape_in_word;
        else word += c;
        break;
      case State::escape_in_word:
        if (c != '\n') word += c;
        state = State::in_word;
        break;
      case State::single:
        if (c == '\'') state = State::in_word;
        else word += c;
        break;
      case State::dbl:
        if (c == '"') state = State::in_word;
        else if (c == '\\') state = State::escape_in_dbl;
        else word += c;
        break;
      case State::escape_in_dbl:
        // Inside double quotes a backslash escapes only these four characters; before others it is
        // kept, and with a newline both vanish.
        if (c == '"' || c == '\\' || c == '$' || c == '`') word += c;
        else if (c != '\n') { word += '\\'; word += c; }
        state = State::dbl;
        break;
      case State::comment:
        if (c == '\n') state = State::between;
        break;
    }
  }
  switch (state) {
    case State::between:
    case State::comment:
      return true;
    case State::in_word:
      end_word();
      return true;
    case State::escape_at_start:
    case State::escape_in_word:
      // The text ended right after a backslash, which is then kept as a literal character.
      word += '\\';
      end_word();
      return true;
    default:
      return false;  // a quote left open
  }
}

Result<EditorTemplate> parse(std::string_view text, bool folder) {
  std::size_t n = text::char_count(text);
  if (n == 0 || n > 512) return std::unexpected(invalid());
  std::vector<std::string> words;
  // Text of blanks or a comment alone passes the length check but yields no words.
  if (!split_words(text, words) || words.empty()) return std::unexpected(invalid());
  EditorTemplate result;
  for (const std::string& word : words) {
    TemplateArg arg;
    if (!parse_arg(word, arg)) return std::unexpected(invalid());
    result.push_back(std::move(arg));
  }
  bool has_path = false, has_line = false;
  for (const TemplateArg& arg : result)
    for (const TemplatePart& part : arg) {
      has_path |= part.kind == TemplatePart::Kind::path;
      has_line |= part.kind == TemplatePart::Kind::line;
    }
  // A path is required for both target kinds, while {line} stays optional for files.
  if (!has_path || (folder && has_line)) return std::unexpected(invalid());
  return result;
}

}  // namespace vorn::editor::template_
