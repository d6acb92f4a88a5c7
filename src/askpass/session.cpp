/*
 * Builds the callbacks through which a network run obtains its askpass session. Each call
 * registers a new run, and the session returned owns that registration, so destroying the session
 * unregisters the run.
 */
#include "askpass/session.hpp"

#include <any>

namespace vorn::askpass {

git::net_run::AskpassRegistrar registrar(std::shared_ptr<AskpassServer> server, PromptTarget target) {
  if (!server || target.is_none()) return {};
  return [server = std::move(server), target = std::move(target)](
             const git::CancelFlag& cancel) -> std::unique_ptr<git::net_run::AskpassSession> {
    return std::make_unique<NetSession>(server->register_run(target, cancel));
  };
}

git::net_run::AskpassRegistrar registrar(const git::NetOps& ops, PromptTarget target) {
  git::PromptOpener open = ops.prompt_opener();
  if (!open || target.is_none()) return {};
  // The target travels as std::any and must hold exactly a PromptTarget, the type the opener set
  // in attach casts back to.
  return [open = std::move(open), target = std::any(std::move(target))](const git::CancelFlag& cancel) {
    return open(target, cancel);
  };
}

void attach(git::NetOps& ops, std::shared_ptr<AskpassServer> server) {
  if (!server) {
    ops.set_prompt_opener({});
    return;
  }
  ops.set_prompt_opener([server = std::move(server)](const std::any& target, const git::CancelFlag& cancel)
                            -> std::unique_ptr<git::net_run::AskpassSession> {
    // The pointer form of any_cast yields null for another type instead of throwing, and the run
    // then gets no session.
    const auto* prompts_for = std::any_cast<PromptTarget>(&target);
    if (!prompts_for) return nullptr;
    return std::make_unique<NetSession>(server->register_run(*prompts_for, cancel));
  });
}

}  // namespace vorn::askpass
