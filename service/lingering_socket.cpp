#include "service/lingering_socket.h"

#include <array>
#include <memory>

#include <boost/asio/steady_timer.hpp>

namespace kelvane {
namespace {

// Reads and discards until the peer's end of stream, an error or the time-out. Holds the
// connection (and so its socket) until then; the socket closes with the last reference.
class Linger : public std::enable_shared_from_this<Linger> {
 public:
  explicit Linger(websocketpp::transport::asio::basic_socket::connection::ptr connection)
      : connection_(std::move(connection)),
        timer_(connection_->get_socket().get_executor(), LingeringSocketConnection::kLingerTime) {}

  void start() {
    auto self = shared_from_this();
    timer_.async_wait([self](const boost::system::error_code& error) {
      // Time is up: closing cancels the read, which then ends the linger.
      if (!error) self->close();
    });
    read();
  }

 private:
  void read() {
    auto self = shared_from_this();
    connection_->get_socket().async_read_some(
        boost::asio::buffer(discarded_),
        [self](const boost::system::error_code& error, std::size_t) {
          if (error) {
            self->timer_.cancel();
            self->close();
            return;
          }
          self->read();
        });
  }

  void close() {
    boost::system::error_code ignored;
    connection_->get_socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    connection_->get_socket().close(ignored);
  }

  websocketpp::transport::asio::basic_socket::connection::ptr connection_;
  boost::asio::steady_timer timer_;
  std::array<char, 16 * 1024> discarded_;
};

}  // namespace

void LingeringSocketConnection::async_shutdown(
    websocketpp::transport::asio::socket::shutdown_handler handler) {
  boost::system::error_code error;
  // The close frame and whatever was written before it still go out, then the end of
  // stream; reading goes on.
  get_socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
  if (!error) std::make_shared<Linger>(get_shared())->start();
  handler(error);
}

}  // namespace kelvane
