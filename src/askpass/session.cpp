#include "askpass/session.hpp"

namespace vorn::askpass {

git::net::AskpassRegistrar registrar(std::shared_ptr<AskpassServer> server, PromptTarget target) {
  if (!server || target.is_none()) return {};
  return [server = std::move(server), target = std::move(target)](
             const git::CancelFlag& cancel) -> std::unique_ptr<git::net::AskpassSession> {
    return std::make_unique<NetSession>(server->register_run(target, cancel));
  };
}

git::net::AskpassRegistrar registrar(const git::NetOps& ops, PromptTarget target) {
  return registrar(ops.askpass_server(), std::move(target));
}

}  // namespace vorn::askpass
