#include "carriers/headless_page.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "carriers/headless_core.hpp"
#include "carriers/http_message.hpp"
#include "bridge/hub.hpp"
#include "bridge/protocol.hpp"
#include "carriers/websocket.hpp"
#include "bridge/windows.hpp"
#include "app/facilities/facilities.hpp"
#include "carriers/headless_facilities.hpp"

namespace vorn::bridge {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

class PageSession : public Stranger, public std::enable_shared_from_this<PageSession> {
 public:
  bool waiting() const override { return !port_ && !ended_; }
  void drop() override { end(); }

  PageSession(tcp::socket socket, HeadlessCore& core)
      : socket_(std::move(socket)),
        timer_(core.context),
        core_(core),
        // Until the page has shown its secret, a message longer than one is refused
        // before its bytes are held.
        reader_(websocket::Sender::client, std::min(2 * secret_bytes, core.limits.message_bytes)) {}

  void start(std::string handshake, std::string received) {
    timer_.expires_after(core_.limits.secret);
    timer_.async_wait([weak = weak_from_this()](error_code ec) {
      if (ec) return;
      if (auto self = weak.lock(); self && !self->port_) self->end();
    });
    outbox_ = std::move(handshake);
    flush();
    reader_.feed(received);
    if (take_messages()) read();
  }

  // From the sink, on the loop thread.
  void enqueue(websocket::Opcode opcode, const std::string& message) {
    if (closing_ || ended_) return;
    outbox_ += websocket::write_frame(opcode, message);
    flush();
  }

  // After the messages already queued; the page's close answer, or the close
  // deadline, ends the connection.
  void close_by_program(std::uint16_t code) {
    if (closing_ || ended_) return;
    send_close(code);
    timer_.expires_after(core_.limits.close);
    timer_.async_wait([weak = weak_from_this()](error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->end();
    });
  }

 private:
  void read() {
    socket_.async_read_some(net::buffer(chunk_), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (self->ended_) return;
      if (ec) return self->end();
      self->reader_.feed({self->chunk_.data(), n});
      if (self->take_messages()) self->read();
    });
  }

  // Handles every message the bytes so far hold; false when reading is over.
  bool take_messages() {
    for (;;) {
      websocket::Read next = reader_.next();
      if (std::holds_alternative<websocket::NeedMore>(next)) return true;
      if (auto* failure = std::get_if<websocket::Failure>(&next)) {
        fail(*failure);
        return false;
      }
      auto& message = std::get<websocket::Message>(next);
      switch (message.opcode) {
        case websocket::Opcode::ping:
          if (!closing_) {
            outbox_ += websocket::write_frame(websocket::Opcode::pong, message.payload);
            flush();
          }
          break;
        case websocket::Opcode::close:
          closed_by_page(message.payload);
          return false;
        case websocket::Opcode::text:
        case websocket::Opcode::binary:
          on_message(message);
          break;
        default:  // a pong answers nothing
          break;
      }
      if (ended_) return false;
    }
  }

  void on_message(const websocket::Message& message) {
    if (closing_) return;
    bool is_text = message.opcode == websocket::Opcode::text;
    if (!port_) {
      std::optional<std::string> label = is_text ? core_.match(message.payload) : std::nullopt;
      if (!label || !core_.windows->is_open(*label)) return end();
      timer_.cancel();
      reader_.limit(core_.limits.message_bytes);
      core_.shell->page_attached(*label);
      port_ = core_.hub->attach(*label, std::make_shared<Sink>(weak_from_this(), core_.weak));
      core_.track(port_);
      return;
    }
    std::optional<nlohmann::json> call = is_text ? parse_message(message.payload) : std::nullopt;
    // A binary message is never a call: nothing in it names a caller.
    if (!call) return core_.hub->refuse_malformed(port_, is_text ? std::string_view(message.payload) : std::string_view());
    // The shell's own facilities answer here, with the label of this page's window.
    if (facilities::Facilities::may_be_shell_call(message.payload) && core_.shell->handle(port_->label(), *call)) {
      return;
    }
    core_.hub->receive_parsed(port_, std::move(*call));
  }

  // The page closed: answered with its own code (when ours has not gone already),
  // then the connection ends.
  void closed_by_page(const std::string& payload) {
    detach();
    if (!closing_) {
      std::optional<std::uint16_t> code = websocket::close_code_in(payload);
      send_close(code.value_or(websocket::close_code::normal));
    }
    end_after_writing();
  }

  // The page broke the protocol or sent too much: it is told why, then the
  // connection ends.
  void fail(websocket::Failure failure) {
    detach();
    if (!closing_) send_close(websocket::close_code_of(failure));
    end_after_writing();
  }

  void send_close(std::uint16_t code) {
    closing_ = true;
    outbox_ += websocket::write_frame(websocket::Opcode::close, websocket::close_payload(code));
    flush();
  }

  void end_after_writing() {
    end_after_writing_ = true;
    flush();
  }

  // One write at a time; what is queued meanwhile goes out in the next, in order.
  void flush() {
    if (writing_ || ended_) return;
    if (outbox_.empty()) {
      if (end_after_writing_) end();
      return;
    }
    sending_.swap(outbox_);
    outbox_.clear();
    writing_ = true;
    net::async_write(socket_, net::buffer(sending_), [self = shared_from_this()](error_code ec, std::size_t) {
      self->writing_ = false;
      if (self->ended_) return;
      if (ec) return self->end();
      self->sending_.clear();
      self->flush();
    });
  }

  void detach() {
    if (port_) core_.hub->detach(port_);
  }

  // The connection goes, with nothing more sent.
  void end() {
    if (ended_) return;
    ended_ = true;
    closing_ = true;
    timer_.cancel();
    detach();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Hands what the back end sends to the page's loop, in the order it was handed over
  // from whatever thread. A post from the loop's own thread waits in that thread's queue
  // until the running handler ends, so a later post from another thread would overtake
  // it (an update's "checking", sent by the command, after the check's end, sent by its
  // task): each post only drains this queue, which keeps the order.
  class Sink : public bridge::Sink {
   public:
    Sink(std::weak_ptr<PageSession> session, std::weak_ptr<HeadlessCore> core)
        : session_(std::move(session)), core_(std::move(core)) {}
    void deliver(std::string message) override { post(Frame{websocket::Opcode::text, std::move(message)}); }
    // The page's socket takes binary messages: a byte message goes as one, unencoded.
    void deliver_bytes(std::uint32_t channel, std::uint64_t index, std::span<const std::uint8_t> bytes) override {
      post(Frame{websocket::Opcode::binary, channel_binary_message(channel, index, bytes)});
    }
    void close() override { post(Close{websocket::close_code::normal}); }
    // The page is told why, so that it can say so instead of reporting a lost connection.
    void replaced() override { post(Close{websocket::close_code::replaced}); }

   private:
    struct Frame {
      websocket::Opcode opcode;
      std::string message;
    };
    struct Close {
      std::uint16_t code;
    };
    using Item = std::variant<Frame, Close>;
    struct Queue {
      std::mutex lock;
      std::vector<Item> items;
    };

    void post(Item item) {
      auto core = core_.lock();
      if (!core) return;
      {
        std::lock_guard g(queue_->lock);
        queue_->items.push_back(std::move(item));
      }
      net::post(core->context, [session = session_, queue = queue_] {
        std::vector<Item> items;
        {
          std::lock_guard g(queue->lock);
          items.swap(queue->items);
        }
        auto s = session.lock();
        if (!s) return;
        for (auto& item : items) {
          if (auto* frame = std::get_if<Frame>(&item))
            s->enqueue(frame->opcode, frame->message);
          else
            s->close_by_program(std::get<Close>(item).code);
        }
      });
    }

    std::weak_ptr<PageSession> session_;
    std::weak_ptr<HeadlessCore> core_;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  };

  tcp::socket socket_;
  net::steady_timer timer_;  // the secret's deadline, then the close's
  HeadlessCore& core_;
  websocket::Reader reader_;
  std::array<char, 64 * 1024> chunk_{};
  std::shared_ptr<Port> port_;
  std::string outbox_;   // frames not handed to the socket yet
  std::string sending_;  // frames being written
  bool writing_ = false;
  bool closing_ = false;  // our close frame is queued: nothing more goes out
  bool end_after_writing_ = false;
  bool ended_ = false;
};

}  // namespace

void open_page(tcp::socket socket, HeadlessCore& core, const http::Request& upgrade, std::string received) {
  std::optional<std::string> handshake = websocket::handshake_response(upgrade);
  if (!handshake) {
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    return;
  }
  auto session = std::make_shared<PageSession>(std::move(socket), core);
  core.admit(session);
  session->start(std::move(*handshake), std::move(received));
}

}  // namespace vorn::bridge
