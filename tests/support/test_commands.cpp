// Compiled once: the table instantiates the command wrapper for each test command.

#include "support/test_commands.hpp"

namespace vorn::test {

commands::Table test_table(std::shared_ptr<Gate> gate) {
  using namespace commands;
  TableBuilder t;
  t.add("greet_name", Mode::blocking, keys("name"), [](std::string name) { return "hello " + name; });
  t.add("set_flag", Mode::quick, keys("on"), [](bool on) { return on; });
  t.add("nothing_back", Mode::blocking, keys(), []() -> Status { return {}; });
  // The lambda shares ownership of the gate, so it outlives the caller's pointer. A test that
  // calls this must pass its own gate and keep a pointer to it, since the body returns only after
  // open().
  t.add("park_body", Mode::blocking, keys(), [gate] { gate->enter_and_wait(); });
  t.add("quick_ping", Mode::quick, keys(), [] { return std::string("pong"); });
  // Same body as quick_thread_of, so a difference in the answers comes from the mode alone.
  t.add("thread_of", Mode::blocking, keys(), [] { return current_thread_name(); });
  t.add("quick_thread_of", Mode::quick, keys(), [] { return current_thread_name(); });
  t.add("sync_where", Mode::sync, keys("value"), [](CallingWindow window, nlohmann::json value) {
    return nlohmann::json{{"window", window.label}, {"value", value}};
  });
  t.add("read_store", Mode::blocking, keys("store"), [](State<FakeStore> store) { return store->value; });
  t.add("read_missing", Mode::blocking, keys("path", "thing"),
        [](const std::string&, State<NeverManaged>) {});
  // The return type must be spelled out: deduction would give std::unexpected, not a Result.
  t.add("refuse_it", Mode::blocking, keys(),
        []() -> Result<int> { return std::unexpected(CommandError::refused(ErrorCode::noSuchBranch)); });
  t.add("small_number", Mode::quick, keys("n"), [](std::uint8_t n) { return n; });
  t.add("maybe_text", Mode::quick, keys("text"), [](std::optional<std::string> text) { return text; });
  t.add("bad_utf8", Mode::quick, keys(), [] { return std::string("\xff\xfe"); });
  // A count of 3 sends 0, 1 and 2, then answers 3; zero sends nothing and answers 0.
  t.add("stream_count", Mode::blocking, keys("count", "onItem"), [](std::uint32_t count, bridge::Channel items) {
    for (std::uint32_t i = 0; i < count; ++i) items.send(nlohmann::json(i));
    return count;
  });
  // The size is passed explicitly because chunks may hold NULs or be empty; the empty one is sent
  // and counted too.
  t.add("stream_bytes", Mode::blocking, keys("onBytes"), [](bridge::Channel bytes) {
    for (const auto& chunk : byte_chunks) {
      bytes.send_bytes({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
    }
    return byte_chunks.size();
  });
  // The payload tells the routes apart: the target's own name when sent to one, "all" when
  // broadcast.
  t.add("emit_event", Mode::quick, keys("target"), [](std::optional<std::string> target, App& app) {
    if (target) {
      app.emit_to(*target, "test-event", nlohmann::json(*target));
    } else {
      app.emit("test-event", nlohmann::json("all"));
    }
  });
  t.add("throw_inside", Mode::blocking, keys(), []() -> int { throw std::runtime_error("body failed"); });
  return std::move(t).build();
}

}  // namespace vorn::test
