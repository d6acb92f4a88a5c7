/*
 * Turns raw chunks of error output into clean text tied to a hook name. attribute_output picks a
 * window by time, joins the chunk to the bytes held for that hook, and holds back an ending that
 * the next chunk may complete. The rest has its line breaks normalised, is cleaned, and is then
 * charged to the budget in spend. flush_pending sends a held ending down the same path. Both share
 * one HookOutputState per hook name, so chunks must arrive in order.
 */
#include "git/hooks/attribute.hpp"

#include "base/text.hpp"

namespace vorn::git::hooks::attribute {

namespace {

constexpr char32_t esc = 0x1B, csi = 0x9B, osc = 0x9D, bel = 0x07, st = 0x9C;

// Text here is valid UTF-8 (decoded with replacement), so the lead byte tells the length.
std::size_t char_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Clamped to what is left, so a lead byte near the end cannot carry a caller past the text.
  return std::min(n, text.size() - at);
}

char32_t char_at(std::string_view text, std::size_t at) {
  const std::size_t n = char_length(text, at);
  auto byte = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(text[at + i])); };
  if (n == 1) return byte(0);
  // The shift leaves the lead byte's payload bits: for C2 9B, n is 2, and 0x02 and 0x1B join to
  // 0x9B, which is csi.
  char32_t c = byte(0) & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (byte(i) & 0x3F);
  return c;
}

bool is_introducer(char32_t c) { return c == esc || c == csi || c == osc; }

// The end of the escape sequence starting at `at` (an introducer), or none when the
// text ends before it does.
std::optional<std::size_t> sequence_end(std::string_view text, std::size_t at) {
  const char32_t first = char_at(text, at);
  std::size_t i = at + char_length(text, at);
  enum class Kind { csi, osc } kind;
  if (first == esc) {
    if (i >= text.size()) return std::nullopt;
    const char32_t next = char_at(text, i);
    const std::size_t after = i + char_length(text, i);
    if (next == '[') {
      kind = Kind::csi;
      i = after;
    } else if (next == ']') {
      kind = Kind::osc;
      i = after;
    } else if (next >= 0x20 && next <= 0x2F) {
      // Intermediates run up to one final character, so "ESC ( B" goes whole and leaves no stray
      // B.
      i = after;
      while (i < text.size() && char_at(text, i) >= 0x20 && char_at(text, i) <= 0x2F) i += char_length(text, i);
      if (i >= text.size()) return std::nullopt;
      return i + char_length(text, i);
    } else {
      return after;
    }
  } else {
    kind = first == csi ? Kind::csi : Kind::osc;
  }
  while (i < text.size()) {
    const char32_t c = char_at(text, i);
    const std::size_t after = i + char_length(text, i);
    if (kind == Kind::csi) {
      if (c >= 0x40 && c <= 0x7E) return after;
    } else {
      if (c == bel || c == st) return after;
      if (c == esc) {
        if (after >= text.size()) return std::nullopt;
        return text[after] == '\\' ? after + 1 : after;
      }
    }
    i = after;
  }
  return std::nullopt;
}

// Where an unfinished escape sequence at the end of the text starts, if there is one.
std::optional<std::size_t> unfinished_sequence(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!is_introducer(char_at(text, i))) {
      i += char_length(text, i);
      continue;
    }
    auto end = sequence_end(text, i);
    if (!end) return i;
    i = *end;
  }
  return std::nullopt;
}

// Bytes at the end that start a UTF-8 character and lack some of its continuations.
std::size_t incomplete_tail(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    // A tail of E2 82 needs 3 bytes and has 2, so 2 are held; E2 82 AC is complete and gives 0.
    const std::size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    return need > back ? back : 0;
  }
  return 0;
}

// Line breaks come first because clean_output would drop the carriage returns: "a\r\nb\rc" becomes
// three lines.
std::string normalise_and_clean(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lines += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lines += text[i];
    }
  }
  return clean_output(lines);
}

std::optional<Piece> spend(HookOutputState& state, const std::string& hook, std::string text) {
  if (state.cut) return std::nullopt;
  const std::uint64_t left = budget - std::min(budget, state.emitted);
  // Text that fits exactly passes whole; the next non-empty text then yields the marker alone.
  // With 65530 bytes emitted and 10 more to come, 6 are kept, or fewer where that would split a
  // character.
  if (text.size() > left) {
    state.cut = true;
    state.pending.clear();
    std::size_t end = left;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    text += cut_marker;
    return Piece{hook, std::move(text)};
  }
  state.emitted += text.size();
  if (text.empty()) return std::nullopt;
  return Piece{hook, std::move(text)};
}

}  // namespace

std::string clean_output(std::string_view text, std::optional<std::size_t> limit) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (limit && cleaned.size() > *limit) break;
    const char32_t c = char_at(text, i);
    const std::size_t n = char_length(text, i);
    if (is_introducer(c)) {
      // A sequence that never ends takes the rest of the text with it.
      i = sequence_end(text, i).value_or(text.size());
      continue;
    }
    if (c == '\t' || c == '\n' || (c >= 0x20 && c != 0x7F)) cleaned.append(text.substr(i, n));
    i += n;
  }
  return cleaned;
}

std::optional<Piece> attribute_output(const std::vector<HookWindow>& windows, OutputStates& states,
                                      std::string_view chunk, Ticks at) {
  const HookWindow* chosen = nullptr;
  // Searched from the back, so the windows must be in start order for the newest to win. One that
  // ended at 1000 ms still takes a chunk stamped 1050 ms.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (it->start <= at && (!it->end || *it->end + grace >= at)) {
      chosen = &*it;
      break;
    }
  }
  if (!chosen) return std::nullopt;
  // Keyed by name, so two windows of the same hook share one budget and one held ending.
  HookOutputState& state = states[chosen->hook];
  if (state.cut) return std::nullopt;

  std::string bytes = std::move(state.pending);
  state.pending.clear();
  bytes.append(chunk);
  // flush_pending already showed the carriage return as a line feed, so a line feed arriving first
  // now is the second half of that break and would show an empty line.
  if (state.pending_cr && !bytes.empty()) {
    state.pending_cr = false;
    if (bytes.front() == '\n') bytes.erase(0, 1);
  }
  const std::size_t tail = incomplete_tail(bytes);
  // Kept out of the decoding, which would replace a character that is merely split between chunks.
  const std::string aside = bytes.substr(bytes.size() - tail);
  const std::string text = text::utf8_lossy(std::string_view(bytes).substr(0, bytes.size() - tail));

  std::size_t split = text.size();
  auto unfinished = unfinished_sequence(text);
  // A longer sequence is no longer held: clean_output drops what has come, and what follows is
  // read as ordinary text.
  if (unfinished && text.size() - *unfinished <= longest_held_escape) {
    split = *unfinished;
  } else if (!text.empty() && text.back() == '\r') {
    split = text.size() - 1;
  }
  // Set before spend, which clears it again when the budget cuts the hook off.
  state.pending = text.substr(split) + aside;
  return spend(state, chosen->hook, normalise_and_clean(std::string_view(text).substr(0, split)));
}

std::optional<Piece> flush_pending(OutputStates& states, const std::string& hook) {
  auto found = states.find(hook);
  if (found == states.end()) return std::nullopt;
  HookOutputState& state = found->second;
  if (state.pending.empty()) return std::nullopt;
  const std::string text = text::utf8_lossy(state.pending);
  state.pending.clear();
  const auto unfinished = unfinished_sequence(text);
  state.pending_cr = !text.empty() && text.back() == '\r' && !unfinished;
  return spend(state, hook, normalise_and_clean(text));
}

}  // namespace vorn::git::hooks::attribute
