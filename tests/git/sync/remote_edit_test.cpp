// Reading the remote configuration requests as the command layer hands them over.

#include <gtest/gtest.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "git/sync/remote_edit.hpp"

namespace vorn {
namespace {

using git::remotes::AddRemoteRequest;
using git::remotes::EditRemoteRequest;
using git::remotes::PushUrlChange;
using nlohmann::json;

// Objects are read by name and may carry unknown keys such as `extra`, while arrays go by
// position. A missing `url` and an explicit null both become nullopt, and the kind `keep` equals a
// default-built change.
TEST(RemoteRequests, ReadObjectsAndArrays) {
  EXPECT_EQ(json({{"name", "up"}, {"url", "u"}, {"extra", 1}}).get<AddRemoteRequest>(),
            (AddRemoteRequest{"up", "u", std::nullopt}));
  EXPECT_EQ(json::parse(R"(["up", "u", "p"])").get<AddRemoteRequest>(), (AddRemoteRequest{"up", "u", "p"}));
  EXPECT_EQ(json({{"name", "a"}, {"pushUrl", {{"kind", "keep"}}}}).get<EditRemoteRequest>(),
            (EditRemoteRequest{"a", std::nullopt, std::nullopt, {}}));
  EXPECT_EQ(json({{"name", "a"}, {"newName", "b"}, {"url", nullptr}, {"pushUrl", {{"kind", "clear"}}}})
                .get<EditRemoteRequest>(),
            (EditRemoteRequest{"a", "b", std::nullopt, {PushUrlChange::Kind::clear, {}}}));
  EXPECT_EQ(json({{"name", "a"}, {"url", "u"}, {"pushUrl", {{"kind", "set"}, {"url", "p"}}}}).get<EditRemoteRequest>(),
            (EditRemoteRequest{"a", std::nullopt, "u", {PushUrlChange::Kind::set, "p"}}));
}

// An edit must have a `pushUrl` object with a known kind, and the kind `set` also needs a `url`.
// An add may leave `pushUrl` out, but a value that is there must be text.
TEST(RemoteRequests, RefuseWhatTheyCannotRead) {
  const json adds[] = {{{"url", "u"}}, {{"name", "n"}, {"url", 1}}, {{"name", "n"}, {"url", "u"}, {"pushUrl", false}}};
  for (const json& add : adds) EXPECT_THROW(add.get<AddRemoteRequest>(), std::invalid_argument) << add.dump();
  const json edits[] = {
      {{"name", "a"}},
      {{"name", "a"}, {"pushUrl", "keep"}},
      {{"name", "a"}, {"pushUrl", {{"kind", "drop"}}}},
      {{"name", "a"}, {"pushUrl", {{"kind", "set"}}}},
      {{"name", "a"}, {"newName", 2}, {"pushUrl", {{"kind", "keep"}}}},
  };
  // The exception type is part of the check: the JSON library's own errors do not derive from
  // std::invalid_argument, so one leaking through would fail here.
  for (const json& edit : edits) EXPECT_THROW(edit.get<EditRemoteRequest>(), std::invalid_argument) << edit.dump();
}

}  // namespace
}  // namespace vorn
