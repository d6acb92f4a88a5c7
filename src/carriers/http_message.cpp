/*
 * Parses HTTP/1.0 and 1.1 requests from the bytes received so far and writes responses as text.
 * read_request() keeps no state between calls: it looks for the end of the head, reads the request
 * line and the headers, settles the body's length, and starts over from the first byte when called
 * with more. A complete result says how many bytes it used, so the caller can drop those and keep
 * what follows.
 */
#include "carriers/http_message.hpp"

#include <algorithm>

namespace vorn::bridge::http {
namespace {

constexpr std::string_view line_end = "\r\n";

// ASCII alone, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  // Sizes are compared first, so std::equal does not run past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

// The characters of a method or a header name.
bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_token_char); }

bool is_white(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_white(std::string_view s) {
  while (!s.empty() && is_white(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white(s.back())) s.remove_suffix(1);
  return s;
}

// Visible characters, bytes above 127, space and tab: no control character.
bool is_field_value(std::string_view s) {
  return std::ranges::all_of(s, [](char c) {
    // char may be signed; without the cast, bytes above 127 would compare as negative and be
    // refused.
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
  });
}

bool is_target(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f;
  });
}

// The number lets callers compare versions, as in version >= 11. Other versions make the request
// bad.
std::optional<int> version_of(std::string_view s) {
  if (s == "HTTP/1.1") return 11;
  if (s == "HTTP/1.0") return 10;
  return std::nullopt;
}

// Cuts the line and its ending off `rest`: from "a\r\nb" it returns "a" and leaves "b". With no
// ending left, it takes everything.
std::string_view take_line(std::string_view& rest) {
  std::size_t end = rest.find(line_end);
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + line_end.size());
  return line;
}

bool read_request_line(std::string_view line, Request& request) {
  // Split at the first two spaces. A doubled space after the method gives an empty target, and a
  // third space ends up in the version; both are refused.
  std::size_t first = line.find(' ');
  std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::optional<int> version = version_of(line.substr(second + 1));
  if (!is_token(method) || !is_target(target) || !version) return false;
  request.method = method;
  request.target = target;
  request.version = *version;
  return true;
}

bool read_header_line(std::string_view line, Request& request) {
  // The first colon splits, so "Host: a:80" keeps "a:80" as its value. A folded continuation line
  // is refused, having no colon or a name that begins with white space.
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);  // a space before the colon is refused here
  std::string_view value = trim_white(line.substr(colon + 1));
  if (!is_token(name) || !is_field_value(value)) return false;
  request.headers.push_back({std::string(name), std::string(value)});
  return true;
}

// The body's length from Content-Length; nullopt for a bad or too large one.
std::optional<std::size_t> body_length(const Request& request) {
  std::optional<std::size_t> length;
  for (const auto& h : request.headers) {
    // Chunked bodies are not decoded here, so the end of such a request could not be found.
    if (same_name(h.name, "Transfer-Encoding")) return std::nullopt;
    if (!same_name(h.name, "Content-Length")) continue;
    // Nine digits reach at most 999999999, which fits even a 32-bit unsigned long, so stoul cannot
    // overflow.
    if (h.value.empty() || h.value.size() > 9 || !std::ranges::all_of(h.value, [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    std::size_t n = std::stoul(h.value);
    // Repeated lengths must agree: 5 and 5 give 5, while 5 and 6 are refused.
    if (n > body_limit || (length && *length != n)) return std::nullopt;
    length = n;
  }
  return length.value_or(0);
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (same_name(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Unlike header(), which takes the first match, this gives nullopt for a repeated header as well
// as a missing one.
std::optional<std::string_view> Request::only_header(std::string_view name) const {
  std::optional<std::string_view> found;
  for (const auto& h : headers) {
    if (!same_name(h.name, name)) continue;
    if (found) return std::nullopt;
    found = h.value;
  }
  return found;
}

// Searches the comma-separated lists of every header with this name, ignoring case: "keep-alive,
// Upgrade" holds "upgrade".
bool Request::has_token(std::string_view name, std::string_view token) const {
  for (const auto& h : headers) {
    if (!same_name(h.name, name)) continue;
    std::string_view rest = h.value;
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      if (same_name(trim_white(rest.substr(0, comma)), token)) return true;
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
  }
  return false;
}

bool Request::keep_alive() const {
  return version >= 11 ? !has_token("Connection", "close") : has_token("Connection", "keep-alive");
}

ReadResult read_request(std::string_view received) {
  constexpr std::string_view head_end = "\r\n\r\n";
  // The blank line has to end within head_limit bytes. Below that size the caller is asked for
  // more; from there on the request is bad, which bounds what gets buffered for a head.
  std::size_t end = received.substr(0, head_limit).find(head_end);
  if (end == std::string_view::npos) {
    if (received.size() >= head_limit) return BadRequest{};
    return NeedMore{};
  }
  std::size_t head_size = end + head_end.size();

  Complete done;
  // Keeps the last line's own ending but not the blank line, so the loop stops when nothing is
  // left. For "GET / HTTP/1.1\r\nA: b\r\n\r\n", end is 20, these lines take 22 bytes and the head
  // 24.
  std::string_view lines = received.substr(0, end + line_end.size());
  if (!read_request_line(take_line(lines), done.request)) return BadRequest{};
  while (!lines.empty()) {
    if (!read_header_line(take_line(lines), done.request)) return BadRequest{};
  }
  std::optional<std::size_t> length = body_length(done.request);
  if (!length) return BadRequest{};
  // The head was found inside `received`, so the subtraction cannot wrap below zero.
  if (received.size() - head_size < *length) return NeedMore{};
  done.request.body = received.substr(head_size, *length);
  done.used = head_size + *length;
  return done;
}

// An unlisted status gets an empty reason; the space before it is still written.
std::string_view reason(unsigned status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return {};
  }
}

// Writes names and values as given and adds no header of its own, so the caller must supply
// Content-Length and pass values without line breaks.
std::string write_response(const Response& response) {
  std::string out = response.version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  out += std::to_string(response.status);
  out += ' ';
  out += reason(response.status);
  out += line_end;
  for (const auto& h : response.headers) {
    out += h.name;
    out += ": ";
    out += h.value;
    out += line_end;
  }
  out += line_end;
  out += response.body;
  return out;
}

}  // namespace vorn::bridge::http
