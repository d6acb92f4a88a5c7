#pragma once
// Declaring a command: one call to TableBuilder::add with the name, the mode, the
// keys of its parameters in order, and the body. The wrapper that reads the
// arguments, takes the state, runs the body and answers the call is built from
// the body's own signature.
//
//   // src/commands/settings.cpp
//   void add_settings_commands(TableBuilder& table) {
//     table.add("set_alias", Mode::blocking, keys("path", "alias", "store"),
//               [](std::string path, std::optional<std::string> alias, State<Store> store) -> Status {
//                 return settings::set_alias(*store, path, alias);
//               });
//   }
//   // and one call to it in add_product_commands (src/commands/product.cpp)
//
// Modes: Mode::sync runs inside the invoke handler on the event-loop thread (the
// few commands that only take short locks, and those whose calls must take effect
// in the order a page sent them, as workers may run two calls in either order);
// Mode::quick runs on a worker without
// the blocking pool (cancel and write commands that must answer while the pool
// is busy); Mode::blocking (every other) runs on the blocking pool, its arguments
// read where the call arrives so that only the pool's thread is woken.
//
// Body parameters, in the order the wrapper reads them (the first that fails
// ends the call with the plain-text rejection):
//   - any JSON-readable type T (nlohmann from_json): the argument under its key.
//     Every key must be present, except that std::optional<T> reads an absent
//     key as none (and accepts null). Integers must be
//     whole numbers in the type's range. A from_json that throws a std::exception
//     rejects the call with its message.
//   - State<T>: the managed object of type T; its key names it in the error text.
//   - bridge::Channel: an argument "__CHANNEL__:<number>"; messages go to the
//     calling page; the end marker follows when the last copy is gone (the
//     wrapper drops its copy before answering).
//   - CallingWindow: the calling window's label, from the carrier. No key.
//   - a type T with `static T arrive(App&)`: a value taken when the call arrives,
//     before a blocking body waits for the pool. No key.
//   - App&: the application handle. No key.
//   - Repo& (commands/repo_needs.hpp): the repository the path argument under its key
//     names, prepared as the needs given to add(name, mode, needs(...), keys, body)
//     declare (the commit slot, the operation lock, the repository open, or a
//     ticket with which the body opens and locks at steps of its own). The
//     wrapper prepares it where the body runs, just before it, and answers the first
//     failure (`notARepo`, `repoBusy`, ...) instead of running the body.
//   A body that refuses some requests before waiting for the lock is given as
//   check_first(check, body): the wrapper calls the check with the same parameters
//   (the repository not yet prepared, each argument as a const reference) before
//   preparing the needs, and answers its failure instead. check_under_lock(check,
//   body) calls it once the slot and the lock are held, before the open.
// keys(...) lists one key per parameter except CallingWindow, App& and arrival values. The
// command records those a page sends (all but the State<> keys) in Command::keys.
//
// The body returns void (answers null), a value, Status, or Result<T>; a
// CommandError answers the error object. A JsonText value is answered as it stands
// (a large record that its subsystem writes as JSON itself). A body that throws is a panic: the
// crash path ends the process and the call is never answered.

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "bridge/call.hpp"
#include "bridge/channel.hpp"
#include "bridge/protocol.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "commands/repo_needs.hpp"
#include "commands/table.hpp"
#include "base/error.hpp"
#include "base/panic.hpp"

namespace vorn::commands {

// A managed state object as a body receives it.
template <class T>
class State {
 public:
  explicit State(std::shared_ptr<T> object) : object_(std::move(object)) {}
  T& operator*() const { return *object_; }
  T* operator->() const { return object_.get(); }
  T* get() const { return object_.get(); }
  const std::shared_ptr<T>& shared() const { return object_; }

 private:
  std::shared_ptr<T> object_;
};

// A body's answer that is JSON text already (a record written field by field).
struct JsonText {
  std::string text;
};

// The label of the window whose page made the call.
struct CallingWindow {
  std::string label;
};

template <class T>
concept TakenOnArrival = requires(App& app) {
  { T::arrive(app) } -> std::same_as<T>;
};

template <std::size_t N>
struct Keys {
  std::array<std::string_view, N> names;
};

template <class... S>
constexpr Keys<sizeof...(S)> keys(S... names) {
  return {{std::string_view(names)...}};
}

// A body with a check that runs before the needs are prepared, or under the lock
// before the open (see above).
template <class Check, class Body, bool UnderLock>
struct CheckedBody {
  Check check;
  Body body;
};

template <class Check, class Body>
CheckedBody<Check, Body, false> check_first(Check check, Body body) {
  return {std::move(check), std::move(body)};
}

template <class Check, class Body>
CheckedBody<Check, Body, true> check_under_lock(Check check, Body body) {
  return {std::move(check), std::move(body)};
}

namespace detail {

template <class B>
struct is_checked : std::false_type {
  using body = B;
  static constexpr bool under_lock = false;
};
template <class C, class B, bool U>
struct is_checked<CheckedBody<C, B, U>> : std::true_type {
  using body = B;
  static constexpr bool under_lock = U;
};

// The texts of the calling machinery.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);
std::string state_not_managed(std::string_view key, std::string_view command);
std::string not_a_channel(const nlohmann::json& value);
std::string not_an_integer(const nlohmann::json& value);
std::string out_of_range(const nlohmann::json& value);

// Runs a body; anything it throws is a panic.
template <class F>
void guarded(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (...) {
    panic::raise_exception(std::current_exception());
  }
}

template <class T>
struct is_state : std::false_type {};
template <class T>
struct is_state<State<T>> : std::true_type {
  using object = T;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
  using inner = T;
};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// Reads one argument value as T; throws with the reader's message.
template <class T>
T read_value(const nlohmann::json& value) {
  if constexpr (is_optional<T>::value) {
    if (value.is_null()) return std::nullopt;
    return read_value<typename is_optional<T>::inner>(value);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (value.is_number_float()) throw std::invalid_argument(not_an_integer(value));
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (v > std::uint64_t(std::numeric_limits<T>::max())) throw std::out_of_range(out_of_range(value));
      return T(v);
    }
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      if (v < std::int64_t(std::numeric_limits<T>::min()) ||
          (v > 0 && std::uint64_t(v) > std::uint64_t(std::numeric_limits<T>::max()))) {
        throw std::out_of_range(out_of_range(value));
      }
      return T(v);
    }
    return value.get<T>();  // not a number: the reader's type message
  } else {
    return value.get<T>();
  }
}

// Writes a result as JSON text; throws the writer's error.
template <class T>
std::string write_value(const T& value) {
  if constexpr (is_optional<T>::value) {
    return value ? write_value(*value) : std::string("null");
  } else if constexpr (std::is_same_v<T, JsonText>) {
    return value.text;
  } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
    return value.dump();
  } else if constexpr (std::is_constructible_v<nlohmann::json, const T&>) {
    return nlohmann::json(value).dump();
  } else {
    return nlohmann::ordered_json(value).dump();
  }
}

template <class T>
void answer_value(const T& value, bridge::Reply& reply) {
  std::string text;
  try {
    text = write_value(value);
  } catch (const nlohmann::json::exception& e) {
    reply.reject(e.what());
    return;
  }
  reply.ok(text);
}

template <class R>
void answer(R&& result, bridge::Reply& reply) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_expected<T>::value) {
    if (!result) {
      reply.err(result.error());
    } else if constexpr (std::is_void_v<typename T::value_type>) {
      reply.ok("null");
    } else {
      answer_value(*result, reply);
    }
  } else {
    answer_value(result, reply);
  }
}

struct Context {
  std::string_view command;
  bridge::Call& call;
  App& app;
  Needs needs;
};

// The managed object a need is prepared from, or the rejection naming it.
template <class T>
std::expected<std::shared_ptr<T>, std::string> needed_state(Context& ctx, bool needed, std::string_view key) {
  if (!needed) return nullptr;
  auto object = ctx.app.state().template try_get<T>();
  if (!object) return std::unexpected(state_not_managed(key, ctx.command));
  return object;
}

// How one body parameter is produced from the call.
template <class P>
struct Param {
  using Bare = std::remove_cvref_t<P>;
  static constexpr bool is_app = std::is_same_v<Bare, App>;
  static constexpr bool is_window = std::is_same_v<Bare, CallingWindow>;
  static constexpr bool is_repo = std::is_same_v<Bare, Repo>;
  static constexpr bool on_arrival = TakenOnArrival<Bare>;
  static constexpr bool keyed = !is_app && !is_window && !on_arrival;
  static constexpr bool sent = keyed && !is_state<Bare>::value;  // a key the page sends
  static_assert(!is_app || std::is_lvalue_reference_v<P>, "take the application handle as App&");
  static_assert(is_app || is_repo || !std::is_lvalue_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>,
                "take arguments by value or by const reference");
  static_assert(!is_repo || (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>),
                "take the prepared repository as Repo&");
  using Stored = std::conditional_t<is_app, App*, Bare>;

  static std::expected<Stored, std::string> make(Context& ctx, std::string_view key) {
    if constexpr (is_app) {
      return &ctx.app;
    } else if constexpr (is_window) {
      return CallingWindow{ctx.call.window};
    } else if constexpr (on_arrival) {
      return Bare::arrive(ctx.app);
    } else if constexpr (is_state<Bare>::value) {
      auto object = ctx.app.state().template try_get<typename is_state<Bare>::object>();
      if (!object) return std::unexpected(state_not_managed(key, ctx.command));
      return Bare(std::move(object));
    } else {
      const nlohmann::json& args = ctx.call.args;
      auto it = args.is_object() ? args.find(key) : args.end();
      if (it == args.end()) {
        if constexpr (is_optional<Bare>::value) return Bare();
        else return std::unexpected(invalid_args(key, ctx.command, missing_key(ctx.command, key)));
      }
      if constexpr (is_repo) {
        std::string path;
        try {
          path = read_value<std::string>(*it);  // the same rejection as a plain path
        } catch (const std::exception& e) {
          return std::unexpected(invalid_args(key, ctx.command, e.what()));
        }
        auto locks =
            needed_state<RepoLocks>(ctx, ctx.needs.has(Need::lock) || ctx.needs.has(Need::lock_later), "locks");
        if (!locks) return std::unexpected(std::move(locks.error()));
        auto net = needed_state<git::NetOps>(ctx, ctx.needs.has(Need::commit_slot), "net");
        if (!net) return std::unexpected(std::move(net.error()));
        return Repo(std::move(path), ctx.needs, std::move(*locks), std::move(*net));
      } else if constexpr (std::is_same_v<Bare, bridge::Channel>) {
        std::optional<std::uint32_t> id;
        if (it->is_string()) id = bridge::parse_channel_argument(it->template get_ref<const std::string&>());
        if (!id) return std::unexpected(invalid_args(key, ctx.command, not_a_channel(*it)));
        return bridge::Channel(ctx.call.reply.port(), *id);
      } else {
        try {
          return read_value<Bare>(*it);
        } catch (const std::exception& e) {
          return std::unexpected(invalid_args(key, ctx.command, e.what()));
        }
      }
    }
  }

  // The stored value as a check sees it, left in place for the body.
  static decltype(auto) peek(Stored& stored) {
    if constexpr (is_app) {
      return *stored;
    } else {
      return std::as_const(stored);
    }
  }

  static decltype(auto) pass(Stored& stored) {
    if constexpr (is_app) {
      return *stored;
    } else if constexpr (is_repo) {
      return (stored);
    } else {
      return static_cast<Stored&&>(stored);
    }
  }
};

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Params = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (*)(A...)> {};

template <class... Ps>
constexpr std::array<std::size_t, sizeof...(Ps)> key_slots() {
  std::array<bool, sizeof...(Ps)> keyed{Param<Ps>::keyed...};
  std::array<std::size_t, sizeof...(Ps)> slots{};
  std::size_t next = 0;
  for (std::size_t i = 0; i < keyed.size(); ++i) slots[i] = keyed[i] ? next++ : std::size_t(-1);
  return slots;
}

template <class... Ps>
constexpr std::size_t keyed_count() {
  return (std::size_t(0) + ... + std::size_t(Param<Ps>::keyed));
}

template <class R, class... Ps>
struct Wrapper {
  static_assert(!std::is_reference_v<R>, "a body returns a value");
  using Args = std::tuple<std::optional<typename Param<Ps>::Stored>...>;
  static constexpr auto slots = key_slots<Ps...>();

  template <std::size_t N, std::size_t... I>
  static std::optional<std::string> decode(Context& ctx, const std::array<std::string_view, N>& keys, Args& out,
                                           std::index_sequence<I...>) {
    std::optional<std::string> failure;
    auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
      if (failure) return;
      using Pj = std::tuple_element_t<J, std::tuple<Ps...>>;
      std::string_view key = slots[J] == std::size_t(-1) ? std::string_view() : keys[slots[J]];
      auto made = Param<Pj>::make(ctx, key);
      if (made) {
        std::get<J>(out).emplace(std::move(*made));
      } else {
        failure = std::move(made.error());
      }
    };
    (void)one;
    (one(std::integral_constant<std::size_t, I>{}), ...);
    return failure;
  }

  // Prepares the repository the body takes, if any, through one of Repo's stages.
  static Status prepare(Args& args, Status (Repo::*stage)()) {
    Status ready;
    auto one = [&]<class S>(std::optional<S>& stored) {
      if constexpr (std::is_same_v<S, Repo>) {
        if (ready) ready = ((*stored).*stage)();
      }
    };
    std::apply([&](auto&... stored) { (one(stored), ...); }, args);
    return ready;
  }

  template <class Body>
  static Status check(Body& given, Args& args) {
    Status checked;
    guarded([&] {
      checked = std::apply([&](auto&... stored) -> Status { return given.check(Param<Ps>::peek(*stored)...); }, args);
    });
    return checked;
  }

  template <class Body>
  static void run(Body& given, std::unique_ptr<Args>& args, bridge::Reply& reply) {
    // The check and the preparation, a check under the lock between the two stages.
    auto ready = [&]() -> Status {
      if constexpr (is_checked<Body>::under_lock) {
        if (Status held = prepare(*args, &Repo::prepare_held); !held) return held;
        if (Status checked = check(given, *args); !checked) return checked;
        return prepare(*args, &Repo::prepare_open);
      } else {
        if constexpr (is_checked<Body>::value) {
          if (Status checked = check(given, *args); !checked) return checked;
        }
        return prepare(*args, &Repo::prepare);
      }
    }();
    if (!ready) {
      args.reset();
      reply.err(ready.error());
      return;
    }
    auto& body = [&]() -> auto& {
      if constexpr (is_checked<Body>::value) return given.body;
      else return given;
    }();
    auto call = [&]() -> R {
      return std::apply([&](auto&... stored) -> R { return body(Param<Ps>::pass(*stored)...); }, *args);
    };
    if constexpr (std::is_void_v<R>) {
      guarded(call);
      args.reset();  // channels end before the answer
      reply.ok("null");
    } else {
      std::optional<R> result;
      guarded([&] { result.emplace(call()); });
      args.reset();
      answer(std::move(*result), reply);
    }
  }
};

template <class Body, class R, class... Ps, std::size_t N>
Command make_command(std::string_view name, Mode mode, Needs needs, Keys<N> keys, Body body,
                     std::type_identity<R(Ps...)>) {
  static_assert(N == keyed_count<Ps...>(),
                "keys(...) needs one key per parameter except CallingWindow and App&, in parameter order");
  static_assert((std::size_t(0) + ... + std::size_t(Param<Ps>::is_repo)) <= 1, "a body takes one repository");
  // Needs without a repository to prepare them on would be silently dropped.
  if (needs.bits != 0 && !(Param<Ps>::is_repo || ...)) panic::raise("invalid command table");
  // A body that takes a lock the wrapper already holds would wait for itself forever.
  if (needs.has(Need::lock_later) && (needs.has(Need::lock) || needs.has(Need::open)))
    panic::raise("invalid command table");
  using W = Wrapper<R, Ps...>;
  auto shared = std::make_shared<Body>(std::move(body));
  Command command;
  command.name = std::string(name);
  command.mode = mode;
  constexpr std::array<bool, sizeof...(Ps)> sent{Param<Ps>::sent...};
  constexpr auto slots = key_slots<Ps...>();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i]) command.keys.emplace_back(keys.names[slots[i]]);
  }
  command.run = [shared, names = keys.names, mode, needs, name = command.name](bridge::Call& call, App& app) {
    Context ctx{name, call, app, needs};
    auto args = std::make_unique<typename W::Args>();
    if (auto failure = W::decode(ctx, names, *args, std::index_sequence_for<Ps...>{})) {
      call.reply.reject(*failure);
      return;
    }
    if (mode != Mode::blocking) {
      W::run(*shared, args, call.reply);
      return;
    }
    app.runtime().spawn_blocking(
        [shared, args = std::move(args), reply = std::move(call.reply)](Runtime::Start start) mutable {
          if (start == Runtime::Start::cancelled) {
            args.reset();
            reply.err(CommandError::background_task_failed());
            return;
          }
          W::run(*shared, args, reply);
        });
  };
  return command;
}

template <class Tuple>
struct FunctionOf;
template <class... A>
struct FunctionOf<std::tuple<A...>> {
  template <class R>
  using With = R(A...);
};

}  // namespace detail

class TableBuilder {
 public:
  template <std::size_t N, class Body>
  TableBuilder& add(std::string_view name, Mode mode, Keys<N> keys, Body body) {
    return add(name, mode, Needs{}, keys, std::move(body));
  }
  // A command whose body takes a Repo&, prepared as `needs` declares.
  template <std::size_t N, class Body>
  TableBuilder& add(std::string_view name, Mode mode, Needs needs, Keys<N> keys, Body body) {
    using Sig = detail::Signature<typename detail::is_checked<std::decay_t<Body>>::body>;
    using Fn = typename detail::FunctionOf<typename Sig::Params>::template With<typename Sig::Result>;
    commands_.push_back(detail::make_command(name, mode, needs, keys, std::move(body), std::type_identity<Fn>{}));
    return *this;
  }
  TableBuilder& add(Command command) {
    commands_.push_back(std::move(command));
    return *this;
  }
  Table build() && { return Table(std::move(commands_)); }

 private:
  std::vector<Command> commands_;
};

// The program's commands, as product_table() builds them; tests add their own
// commands to a builder filled with these (or to an empty one).
void add_product_commands(TableBuilder& table);

}  // namespace vorn::commands
