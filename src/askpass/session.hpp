#pragma once
// A network run's link to the askpass server: the registration behind the
// runner's AskpassSession seam, and the registrar that callers put into their
// NetRunRequest for the prompts of one operation.

#include <memory>

#include "askpass/server.hpp"
#include "askpass/target.hpp"
#include "git/run/net_run.hpp"

namespace vorn::askpass {

class NetSession : public git::net_run::AskpassSession {
 public:
  explicit NetSession(Registration registration) : registration_(std::move(registration)) {}
  git::cli::EnvVars variables() const override { return registration_.environment(); }
  bool is_pending() const override { return registration_.is_pending(); }
  void announce_wait(bool waiting) override { registration_.announce_wait(waiting); }
  void finished(bool success) override { registration_.remember(success); }
  const Registration& registration() const { return registration_; }

 private:
  Registration registration_;
};

// Registers each run with the server for the target's prompts; empty (the run
// shows no prompts and git gets no askpass program) without a server or target.
git::net_run::AskpassRegistrar registrar(std::shared_ptr<AskpassServer> server, PromptTarget target);
// The same with the server attached to the registry of running operations.
git::net_run::AskpassRegistrar registrar(const git::NetOps& ops, PromptTarget target);

// Lets the registry's runs prompt through the server: the registry's prompt opener,
// set once (a later server is ignored); none means runs cannot prompt.
void attach(git::NetOps& ops, std::shared_ptr<AskpassServer> server);

}  // namespace vorn::askpass
