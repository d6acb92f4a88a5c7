#pragma once
// Bursts of terminal input and resizes sent without waiting for their answers, as the
// terminal drawer sends them, through any carrier: the checks that the program applies
// them in the order they were sent. A carrier's test supplies a BurstPeer that sends
// calls and hands back what comes.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"

namespace vorn::test {

// One message from the program: an answer, or a byte message of a channel.
struct Received {
  std::optional<int> answer;  // the id of the call answered
  nlohmann::json value;       // the whole answer
  std::optional<std::uint32_t> channel;
  std::string bytes;
};

class BurstPeer {
 public:
  virtual ~BurstPeer() = default;
  // Sends the call and answers its id, without waiting for the answer.
  virtual int call(const std::string& cmd, const nlohmann::json& args) = 0;
  // The next message; none when nothing more came in a generous time.
  virtual std::optional<Received> next() = 0;
};

// The answers and one terminal's output as they arrive.
class TerminalReading {
 public:
  TerminalReading(BurstPeer& peer, std::uint32_t output) : peer_(peer), output_(output) {}

  // Reads until the condition holds; false when the messages ended first.
  template <class Done>
  bool until(Done done) {
    while (!done()) {
      auto m = peer_.next();
      if (!m) return false;
      if (m->answer) answers_[*m->answer] = std::move(m->value);
      else if (m->channel == output_) text_ += m->bytes;
    }
    return true;
  }
  nlohmann::json answer(int id) {
    until([&] { return answers_.count(id) > 0; });
    return answers_.count(id) ? answers_[id] : nlohmann::json();
  }
  bool answered(const std::vector<int>& ids) {
    return until([&] {
      for (int id : ids)
        if (!answers_.count(id)) return false;
      return true;
    });
  }
  const std::string& text() const { return text_; }

 private:
  BurstPeer& peer_;
  std::uint32_t output_;
  std::map<int, nlohmann::json> answers_;
  std::string text_;
};

struct BurstTerminal {
  std::uint32_t id = 0;
  std::uint32_t output = 0;
};

// Opens a shell terminal (the settings name the shell) on channels `first` and `first + 1`.
inline BurstTerminal open_burst_terminal(BurstPeer& peer, const fs::path& repo, std::uint32_t first) {
  BurstTerminal t{0, first};
  nlohmann::json req{{"kind", {{"kind", "shell"}}}, {"cols", 80}, {"rows", 24}};
  int call = peer.call("terminal_open", {{"path", repo.string()},
                                         {"req", req},
                                         {"output", "__CHANNEL__:" + std::to_string(first)},
                                         {"exit", "__CHANNEL__:" + std::to_string(first + 1)}});
  TerminalReading reading(peer, first);
  nlohmann::json opened = reading.answer(call);
  EXPECT_TRUE(opened.contains("ok")) << opened.dump();
  if (opened.contains("ok")) t.id = opened["ok"].value("id", 0u);
  return t;
}

// Runs of one-character writes sent in one burst to a terminal whose child is `cat`: the
// terminal echoes each line as its characters arrive, and cat prints it back once its
// Enter has come (sent after every write of the burst was answered).
inline void expect_writes_in_order(BurstPeer& peer, const BurstTerminal& t, int runs = 20, int writes = 400) {
  TerminalReading reading(peer, t.output);
  for (int run = 0; run < runs; ++run) {
    const std::size_t from = reading.text().size();
    std::string line;
    std::vector<int> ids;
    for (int k = 0; k < writes; ++k) {
      line.push_back(char('a' + (k + run) % 26));
      ids.push_back(peer.call("terminal_write", {{"id", t.id}, {"data", line.substr(line.size() - 1)}, {"binary", false}}));
    }
    ASSERT_TRUE(reading.answered(ids)) << "run " << run;
    for (int id : ids) ASSERT_EQ(reading.answer(id).value("ok", nlohmann::json()), true) << "run " << run;
    peer.call("terminal_write", {{"id", t.id}, {"data", "\r"}, {"binary", false}});
    // The echoed line and cat's copy, each ended by "\r\n".
    auto second_end = [&]() -> std::size_t {
      const std::size_t first = reading.text().find("\r\n", from);
      return first == std::string::npos ? first : reading.text().find("\r\n", first + 2);
    };
    ASSERT_TRUE(reading.until([&] { return second_end() != std::string::npos; })) << "run " << run;
    const std::string got = reading.text().substr(from, second_end() + 2 - from);
    const std::string want = line + "\r\n" + line + "\r\n";
    const auto differ = std::mismatch(want.begin(), want.end(), got.begin(), got.end()).first - want.begin();
    ASSERT_TRUE(got == want) << "run " << run << ": first difference at byte " << differ << " of " << got.size()
                             << ": " << got.substr(std::size_t(std::max<std::ptrdiff_t>(0, differ - 8)), 24);
  }
}

// Runs of resizes sent in one burst to a terminal whose child is a POSIX shell: once
// every resize was answered, the shell's `stty size` prints the last size sent.
inline void expect_last_size_in_force(BurstPeer& peer, const BurstTerminal& t, int runs = 20, int resizes = 30) {
  TerminalReading reading(peer, t.output);
  for (int run = 0; run < runs; ++run) {
    std::vector<int> ids;
    int cols = 0, rows = 0;
    for (int k = 0; k < resizes; ++k) {
      cols = 40 + k + run;
      rows = 10 + k;
      ids.push_back(peer.call("terminal_resize", {{"id", t.id}, {"cols", cols}, {"rows", rows}}));
    }
    ASSERT_TRUE(reading.answered(ids)) << "run " << run;
    for (int id : ids) ASSERT_EQ(reading.answer(id).value("ok", nlohmann::json()), true) << "run " << run;
    const std::string tag = "R" + std::to_string(run) + "-";
    peer.call("terminal_write", {{"id", t.id}, {"data", "echo " + tag + "$(stty size)-E\r"}, {"binary", false}});
    // The echoed command line holds no digits after the tag; the shell's answer does.
    const std::regex printed(tag + "([0-9]+ [0-9]+)-E");
    std::smatch found;
    ASSERT_TRUE(reading.until([&] { return std::regex_search(reading.text(), found, printed); })) << "run " << run;
    EXPECT_EQ(found[1].str(), std::to_string(rows) + " " + std::to_string(cols)) << "run " << run;
  }
}

}  // namespace vorn::test
