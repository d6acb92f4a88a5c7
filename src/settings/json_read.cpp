#include "settings/json_read.hpp"

#include <unordered_set>
#include <vector>

namespace vorn::settings {
namespace {

using nlohmann::json;

// Walks the text once before decoding, to refuse what the DOM parser would
// silently accept (deep nesting, repeated keys in group records).
class StrictCheck : public nlohmann::json_sax<json> {
 public:
  explicit StrictCheck(bool group_dups) : group_dups_(group_dups) {}
  std::string error;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (f.strict && !f.keys.insert(k).second) {
      error = "duplicate field `" + k + "`";
      return false;
    }
    f.key = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  struct Frame {
    bool object = false;
    bool strict = false;
    std::size_t count = 0;  // elements seen so far, for arrays
    std::string key;        // the current member's key, for objects
    std::unordered_set<std::string> keys;
  };

  bool value() {
    if (!stack_.empty() && !stack_.back().object) ++stack_.back().count;
    return true;
  }

  bool is_group_record() const {
    if (stack_.size() != 2 || stack_[1].object) return false;
    const Frame& doc = stack_[0];
    return doc.object ? doc.key == "groups" : doc.count == 1;
  }

  bool open(bool object) {
    value();
    if (stack_.size() + 1 > max_json_depth) {
      error = "recursion limit exceeded";
      return false;
    }
    Frame f;
    f.object = object;
    f.strict = object && group_dups_ && is_group_record();
    stack_.push_back(std::move(f));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  bool group_dups_;
  std::vector<Frame> stack_;
};

}  // namespace

std::expected<json, std::string> parse_json_text(std::string_view text, bool refuse_group_duplicates) {
  // The DOM parser skips a byte-order mark; the file format does not allow one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value at line 1 column 1");
  StrictCheck check(refuse_group_duplicates);
  bool ok = json::sax_parse(text.begin(), text.end(), &check, json::input_format_t::json, true, false);
  if (!ok) return std::unexpected(check.error.empty() ? std::string("invalid JSON") : check.error);
  json value = json::parse(text.begin(), text.end(), nullptr, false, false);
  if (value.is_discarded()) return std::unexpected("invalid JSON");
  return value;
}

std::optional<std::string> enum_variant(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) return value.begin().key();
  return std::nullopt;
}

}  // namespace vorn::settings
