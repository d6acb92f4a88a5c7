/*
 * Checks how a JSON value is read field by field into a typed record, and which exact text comes
 * back for each fault. The table test sends values through read_sample, which checks the shape of
 * the record first and then takes the fields by position, so the first error met is the one
 * returned. The other tests cover the helpers for single fields and the step that turns a returned
 * error into an exception.
 */
#include "base/fields.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vorn;
using nlohmann::json;

namespace {

// A record of three fields as most requests have them: a text, a flag, and a text
// that may be left out or null.
struct Sample {
  std::string name;
  bool force = false;
  std::optional<std::string> note;
};

// The indices 0, 1 and 2 used below follow the order of the key list, so reordering the keys means
// renumbering the calls. The pair {"note", false} marks a key that may be missing, while a bare
// name is required. Each error is passed on unchanged, so the tests compare the reader's own text.
fields::Read<Sample> read_sample(const json& value, fields::Form form = fields::Form::object_or_array,
                                 fields::Punct punct = fields::Punct::colon) {
  auto f = fields::Record::read(value, {"name", "force", {"note", false}}, "struct Sample", form, punct);
  if (!f) return std::unexpected(f.error());
  auto name = f->string(0);
  if (!name) return std::unexpected(name.error());
  auto force = f->boolean(1);
  if (!force) return std::unexpected(force.error());
  auto note = f->optional_string(2);
  if (!note) return std::unexpected(note.error());
  return Sample{*name, *force, *note};
}

}  // namespace

TEST(Fields, ARecordReadsBothFormsAndFailsWithOneTextPerFault) {
  struct Case {
    const char* what;
    json value;
    fields::Form form;
    fields::Punct punct;
    // When set, this is compared with the whole error text, punctuation included, so any rewording
    // in the reader has to be matched here.
    std::optional<std::string> failure;  // none: reads {"a", true, note}
  };
  using F = fields::Form;
  using P = fields::Punct;
  // Rows differ in one respect at a time. {"name": 1} has both a wrong type and a missing key, and
  // must report the missing `force`: required keys are all looked for before a type is checked. An
  // array of two fails in the plain array form but passes as a short array, because only the
  // trailing optional `note` is left out; an array of one also lacks `force` and fails.
  const std::vector<Case> cases = {
      {"object, note absent", {{"name", "a"}, {"force", true}}, F::object_or_array, P::colon, std::nullopt},
      {"object, other keys ignored", {{"name", "a"}, {"force", true}, {"x", 1}}, F::object, P::colon, std::nullopt},
      {"array in key order", json::array({"a", true, nullptr}), F::object_or_array, P::colon, std::nullopt},
      {"first missing key in key order", json{{"note", "n"}}, F::object_or_array, P::colon, "missing field `name`"},
      {"missing before a wrong type", {{"name", 1}}, F::object_or_array, P::colon, "missing field `force`"},
      {"wrong type", {{"name", 1}, {"force", true}}, F::object_or_array, P::colon,
       "invalid type for `name`: expected a string"},
      {"wrong type, comma", {{"name", "a"}, {"force", "yes"}}, F::object_or_array, P::comma,
       "invalid type for `force`, expected a boolean"},
      {"optional of another type", {{"name", "a"}, {"force", true}, {"note", 3}}, F::object_or_array, P::colon,
       "invalid type for `note`: expected a string or null"},
      {"array of another length", json::array({"a", true}), F::object_or_array, P::colon,
       "invalid length 2, expected 3 elements"},
      {"array where only an object is read", json::array({"a", true, nullptr}), F::object, P::colon,
       "invalid type: expected struct Sample"},
      {"not a record", json("a"), F::object_or_array, P::comma, "invalid type, expected struct Sample"},
      {"array of another length, uncounted", json::array({"a", true}), F::object_or_array_uncounted, P::colon,
       "invalid length: expected 3 elements"},
      {"short array without the trailing optional key", json::array({"a", true}), F::object_or_short_array, P::colon,
       std::nullopt},
      {"short array, whole", json::array({"a", true, nullptr}), F::object_or_short_array, P::colon, std::nullopt},
      {"short array without a required key", json::array({"a"}), F::object_or_short_array, P::colon,
       "invalid length 1, expected struct Sample"},
      {"short array, too long", json::array({"a", true, nullptr, 1}), F::object_or_short_array, P::colon,
       "invalid length 4, expected struct Sample"},
      {"short array form, object", {{"name", "a"}, {"force", true}}, F::object_or_short_array, P::colon, std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = read_sample(c.value, c.form, c.punct);
    if (!c.failure) {
      ASSERT_TRUE(read) << c.what << ": " << read.error();
      EXPECT_EQ(read->name, "a") << c.what;
      EXPECT_TRUE(read->force) << c.what;
      // Every row that succeeds leaves the note out or gives null, and both must end as an empty
      // optional.
      EXPECT_EQ(read->note, std::nullopt) << c.what;
    } else {
      // The assertion ends the test here, since asking a successful result for its error is not
      // allowed.
      ASSERT_FALSE(read) << c.what;
      EXPECT_EQ(read.error(), *c.failure) << c.what;
    }
  }
}

TEST(Fields, TextsAndSingleFieldsReadTheSameWay) {
  // A count of 1 takes the singular "element", where the table above has "3 elements"; a text in
  // place of the count is used as it stands.
  EXPECT_EQ(fields::wrong_length(4, 1), "invalid length 4, expected 1 element");
  EXPECT_EQ(fields::wrong_length(4, "struct X"), "invalid length 4, expected struct X");
  EXPECT_EQ(fields::wrong_length_uncounted(1), "invalid length: expected 1 element");
  EXPECT_EQ(fields::string(json{{"k", "v"}}, "k"), "v");
  EXPECT_EQ(fields::string(json::object(), "k").error(), "missing field `k`");
  // The number 0 is not taken as false: only a JSON boolean will do.
  EXPECT_EQ(fields::boolean(json{{"k", 0}}, "k").error(), "invalid type for `k`: expected a boolean");
  // The inner braces make the array ["a", 1], as its elements are not pairs with a string key.
  // Reading the record succeeds, since only the presence of the key matters at that point.
  auto paths = fields::Record::read(json{{"paths", {"a", 1}}}, {"paths"}, "x");
  ASSERT_TRUE(paths);
  // One element that is not a string fails the whole sequence, and the text names the field, not
  // the position of the element.
  EXPECT_EQ(paths->strings(0, "a sequence of strings").error(), "invalid type for `paths`: expected a sequence of strings");
}

TEST(Fields, OrThrowRaisesTheInvalidArgumentTheCommandLayerAnswers) {
  try {
    (void)fields::or_throw(fields::string(json::object(), "path"));
    // Reached only when nothing was thrown; an exception of another type passes the handler below
    // and fails the test as well.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "missing field `path`");
  }
  EXPECT_EQ(fields::or_throw(fields::string(json{{"path", "p"}}, "path")), "p");
}
