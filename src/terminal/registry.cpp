/*
 * Starts terminal sessions, passes input, sizes and acknowledgements to them by id, and closes
 * them singly or in groups. A start counts itself as pending under the registry's lock, makes the
 * terminal and child without it, then locks again to exchange the pending count for a record.
 * Taking all terminals raises the epoch, which a start compares before and after its slow part, so
 * a start overtaken by such a take closes its session and fails. Closing takes records out under
 * the lock and closes the sessions after releasing it.
 */
#include "terminal/registry.hpp"

#include <thread>

#include "base/paths.hpp"
#include "git/store/repo.hpp"

namespace vorn::terminal {
namespace {

namespace fs = std::filesystem;

bool size_ok(std::uint16_t cols, std::uint16_t rows) {
  return cols >= min_cols && cols <= max_cols && rows >= min_rows && rows <= max_rows;
}

// An open counted against the limits from its checks until it is registered.
class OpenReservation {
 public:
  OpenReservation(std::shared_ptr<Registry> registry, fs::path repo)
      : registry_(std::move(registry)), repo_(std::move(repo)) {}
  // Covers the early returns of start_session: an open that fails midway gives its place back.
  // After release_locked the pointer is null, so nothing is counted down twice.
  ~OpenReservation() {
    if (!registry_) return;
    std::lock_guard lock(registry_->mutex);
    release_locked();
  }
  OpenReservation(const OpenReservation&) = delete;
  OpenReservation& operator=(const OpenReservation&) = delete;

  // With the registry's lock held.
  void release_locked() {
    if (!registry_) return;
    auto it = registry_->pending_opens.find(repo_);
    // An entry goes when its count reaches zero, so the map holds only repositories with an open
    // in progress.
    if (it != registry_->pending_opens.end() && --it->second == 0) registry_->pending_opens.erase(it);
    registry_.reset();
  }

 private:
  std::shared_ptr<Registry> registry_;
  fs::path repo_;
};

std::vector<std::string> entries(const EnvList& env) {
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

void drop(std::optional<platform::pty::Master> master) { master.reset(); }

}  // namespace

std::uint64_t Terminals::epoch() const {
  std::lock_guard lock(registry->mutex);
  return registry->epoch;
}

std::shared_ptr<Session> Terminals::get(std::uint32_t id) const {
  std::lock_guard lock(registry->mutex);
  auto it = registry->sessions.find(id);
  return it == registry->sessions.end() ? nullptr : it->second;
}

// The epoch rises even when there are no sessions: starts in progress have no record to take yet,
// and the epoch is what makes them fail.
SessionList Terminals::take_all(Registry& locked) {
  ++locked.epoch;
  SessionList out;
  out.reserve(locked.sessions.size());
  for (auto& [id, session] : locked.sessions) out.push_back(std::move(session));
  locked.sessions.clear();
  return out;
}

SessionList Terminals::take_repo(const fs::path& repo) {
  SessionList out;
  std::lock_guard lock(registry->mutex);
  for (auto it = registry->sessions.begin(); it != registry->sessions.end();) {
    if (it->second->repo == repo) {
      out.push_back(std::move(it->second));
      it = registry->sessions.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::expected<Opened, StartError> start_session(Terminals& terminals, const fs::path& path, const ChildSpec& spec,
                                                std::string title, std::uint16_t cols, std::uint16_t rows,
                                                Outlet outlet, std::uint64_t epoch) {
  auto fail = [](CommandError e) { return std::unexpected(StartError(std::move(e))); };
  if (!size_ok(cols, rows)) return fail(CommandError::refused(ErrorCode::terminalSize));
  if (auto ok = git::repo::check_work_tree(path); !ok) return fail(std::move(ok.error()));
  // The canonical path is the key for the per-repository limit, so different spellings of one
  // folder, or links to it, count together.
  auto canonical = paths::canonicalize(path);
  if (!canonical) return fail(std::move(canonical.error()));
  const fs::path repo = std::move(*canonical);
  Registry& registry = *terminals.registry;

  // Declared outside the locked block, because its destructor takes the same non-recursive mutex
  // and the reservation has to last through the slow part of the start.
  std::optional<OpenReservation> reservation;
  {
    std::lock_guard lock(registry.mutex);
    if (registry.epoch != epoch) return fail(CommandError(ErrorKind::terminalFailed));
    // Pending opens count like sessions in both totals, so simultaneous starts can't pass a limit
    // together. With 7 terminals running and 1 starting in a repository, here is 8 and the next
    // open is refused.
    std::size_t total = registry.sessions.size(), here = 0;
    for (const auto& [p, count] : registry.pending_opens) total += count;
    for (const auto& [id, session] : registry.sessions)
      if (session->repo == repo) ++here;
    if (auto it = registry.pending_opens.find(repo); it != registry.pending_opens.end()) here += it->second;
    if (total >= max_terminals) return fail(CommandError::refused(ErrorCode::tooManyTerminals));
    if (here >= max_repo_terminals) return fail(CommandError::refused(ErrorCode::tooManyRepoTerminals));
    ++registry.pending_opens[repo];
    reservation.emplace(terminals.registry, repo);
  }
  // fetch_add answers the old value, so the first id is 1. A start that fails after this point has
  // still used up its id.
  const std::uint32_t id = terminals.next_id.fetch_add(1) + 1;
  if (terminals.on_start_reserved) terminals.on_start_reserved();

  auto console = platform::pty::open({rows, cols});
  if (!console) return fail(CommandError(ErrorKind::terminalFailed));
  auto reader = console->master.reader();
  auto writer = console->master.writer();
  if (!reader || !writer) return fail(CommandError(ErrorKind::terminalFailed));
  // The session's processes carry the mark of its run, so that the program's end
  // finds those that left the session too.
  const platform::RunMark mark = platform::next_run_mark();
  std::vector<std::string> environment = entries(spec.env);
  platform::set_run_mark(environment, mark);
  auto child = platform::pty::spawn(console->slave, {spec.program, spec.args, std::move(environment), repo});
  if (!child) return std::unexpected(StartError(SpawnFailure{child.error()}));
  // The parent gives up its slave end once the child has its own; while it stayed open, reading
  // the master wouldn't show that the child's side is gone.
  console->slave.reset();
  const pid_t pid = *child;

  auto queue = std::make_shared<InputQueue>();
  auto session = std::make_shared<Session>(repo, std::move(console->master), InputSender(queue), pid,
                                           platform::SessionJob(pid, mark));
  bool registered = false;
  {
    std::lock_guard lock(registry.mutex);
    // The pending count is released and the record added under one lock, so another start never
    // counts this terminal twice or misses it.
    reservation->release_locked();
    if (registry.epoch == epoch) {
      registry.sessions.insert_or_assign(id, session);
      registered = true;
    }
  }
  // Each thread holds its own reference to the session, so it can run detached and outlast the
  // record. They start even when registration failed, since that session has a running child too
  // and is closed below.
  std::thread(write_loop, session, queue, std::move(*writer)).detach();
  std::thread(read_loop, session, std::move(*reader)).detach();
  std::thread(pump, session, std::move(outlet), terminals.registry, id).detach();
  std::thread(wait_child, session, pid).detach();
  if (registered) return Opened{id, std::move(title)};
  drop(session->close());
  return fail(CommandError(ErrorKind::terminalFailed));
}

Result<bool> write(const Terminals& terminals, std::uint32_t id, std::string_view data, bool binary) {
  Bytes bytes;
  bytes.reserve(data.size());
  if (binary) {
    // One byte per character, U+0000 to U+00FF: one UTF-8 byte, or C2/C3 and one more.
    for (std::size_t i = 0; i < data.size(); ++i) {
      auto c = std::uint8_t(data[i]);
      if (c < 0x80) {
        bytes.push_back(c);
      } else if ((c == 0xC2 || c == 0xC3) && i + 1 < data.size()) {
        // For example, U+00E9 arrives as C3 A9: C3 & 03 shifted by 6 gives C0, A9 & 3F gives 29,
        // and together they make E9.
        bytes.push_back(std::uint8_t(((c & 0x03) << 6) | (std::uint8_t(data[++i]) & 0x3F)));
      } else {
        // A character above U+00FF or a lead byte at the very end refuses the whole block; nothing
        // has been sent at this point.
        return std::unexpected(CommandError::refused(ErrorCode::notAByte));
      }
    }
  } else {
    bytes.assign(data.begin(), data.end());
  }
  auto session = terminals.get(id);
  if (!session) return false;
  std::lock_guard lock(session->input_mutex);
  if (!session->input) return false;
  session->input->send(std::move(bytes));  // a writer that ended drops the block
  // True means the block was handed to the session's input, not that the child has read it.
  return true;
}

Result<bool> resize(const Terminals& terminals, std::uint32_t id, std::uint16_t cols, std::uint16_t rows) {
  if (!size_ok(cols, rows)) return std::unexpected(CommandError::refused(ErrorCode::terminalSize));
  auto session = terminals.get(id);
  if (!session) return false;
  std::lock_guard lock(session->master_mutex);
  if (!session->master) return false;
  // The result of the master's resize tests true on failure, as an error code does.
  if (session->master->resize({rows, cols})) return std::unexpected(CommandError::io("the terminal couldn't be resized"));
  return true;
}

void ack(const Terminals& terminals, std::uint32_t id, std::uint32_t bytes) {
  if (auto session = terminals.get(id)) session->acknowledge(bytes);
}

bool close(Terminals& terminals, std::uint32_t id) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(terminals.registry->mutex);
    auto it = terminals.registry->sessions.find(id);
    if (it == terminals.registry->sessions.end()) return false;
    // Whoever takes the record out is the one to close the session; a second close of the same id
    // finds nothing and answers false.
    session = std::move(it->second);
    terminals.registry->sessions.erase(it);
  }
  drop(session->close());
  return true;
}

void close_all(const SessionList& sessions, const CloseClock& clock) {
  for (const auto& session : sessions) drop(session->close());
  // The masters are all dropped before any waiting, so the children end side by side. The deadline
  // is shared: 8 children that don't exit cost 250 ms together, not 2 seconds.
  const auto deadline = clock.now() + close_all_wait;
  for (const auto& session : sessions) {
    // The flag is checked again after each wake, as a condition variable may wake without cause.
    // Once the deadline has passed, the remaining sessions aren't waited for.
    std::unique_lock lock(session->state_mutex);
    while (!session->state.exited && clock.now() < deadline) clock.wait_until(session->changed, lock, deadline);
  }
}

void close_all_detached(Terminals& terminals) {
  SessionList taken;
  {
    std::lock_guard lock(terminals.registry->mutex);
    taken = Terminals::take_all(*terminals.registry);
  }
  if (taken.empty()) return;
  // The thread owns the list and captures nothing else, so it doesn't depend on the Terminals
  // object staying alive.
  std::thread([taken = std::move(taken)]() mutable {
    for (const auto& session : taken) drop(session->close());
    taken.clear();
  }).detach();
}

void on_main_page_load(Terminals* terminals, std::string_view label, PageLoad event) {
  if (label != "main" || event != PageLoad::started || !terminals) return;
  close_all_detached(*terminals);
}

void close_at_exit(Terminals& terminals) {
  SessionList taken;
  {
    std::lock_guard lock(terminals.registry->mutex);
    taken = Terminals::take_all(*terminals.registry);
  }
  // Waits on the calling thread, because a detached one would be cut off when the process ends.
  close_all(taken);
}

// Sessions store the canonical path and are matched by plain equality, so another spelling of the
// folder may find none of them.
void close_repo(Terminals& terminals, const fs::path& canonical_repo) {
  SessionList taken = terminals.take_repo(canonical_repo);
  close_all(taken);
}

}  // namespace vorn::terminal
