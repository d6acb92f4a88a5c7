#pragma once
// The prompt flow: a prompt that waits for the user, and the channel that carries
// its one reply from the answering command to the waiting connection.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "askpass/prompt.hpp"
#include "askpass/protocol.hpp"
#include "askpass/registration.hpp"
#include "git/net/credential.hpp"

namespace vorn::askpass {

// Carries exactly one reply from the answering command to the waiting connection.
class ReplyChannel {
 public:
  void send(Reply reply);
  // The reply, or nothing when none came within the slice.
  std::optional<Reply> wait_for(std::chrono::milliseconds slice);
  Reply wait();

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::optional<Reply> reply_;
};

// A prompt that waits for the user's answer, in the server's pending list.
struct PendingPrompt {
  std::uint32_t id = 0;
  std::string nonce;
  std::shared_ptr<ReplyChannel> reply;
  std::optional<prompt::PromptUrl> url;
  std::optional<std::uint32_t> ppid;
  CancelFlag cancel;
  git::net::RememberOffer remember;
  prompt::PromptKind kind = prompt::PromptKind::secret;
};

}  // namespace vorn::askpass
