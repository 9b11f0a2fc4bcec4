// Sends gathered in a batch on a real server: whatever one batch holds for a page leaves in
// one write, straight to an idle socket or through the library's queue, so the page must
// still receive every frame whole, in the order of the sends, however the sends to several
// pages interleave and wherever the kernel cuts a write short; and the page's bound counts
// each gathered frame.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "service/frame_sender.h"
#include "service/outgoing_frames.h"
#include "service/web_socket_handler.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {
namespace {

using Velmor::WebSocketHandler;

std::string message(const std::string& name, std::size_t padding = 0) {
  return "{\"data\":{\"name\":\"" + name + "\",\"pad\":\"" + std::string(padding, 'x') +
         "\"},\"messageType\":\"Test\"}\n";
}

// A page that reads only when asked to: a raw socket with a small receive buffer, so that
// the server's writes to it are cut short once the kernel's buffers are full.
class SlowReader {
 public:
  ~SlowReader() {
    if (fd_ >= 0) close(fd_);
  }
  bool connect(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    const std::string request =
        "GET /pm3 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return false;
    }
    std::size_t end;
    while ((end = input_.find("\r\n\r\n")) == std::string::npos) {
      if (!readSome()) return false;
    }
    const bool upgraded = input_.rfind("HTTP/1.1 101", 0) == 0;
    input_.erase(0, end + 4);
    return upgraded;
  }
  // The payload of the next text frame (the server's frames are unmasked), or none.
  std::optional<std::string> nextText() {
    for (;;) {
      if (input_.size() >= 2) {
        std::size_t length = static_cast<unsigned char>(input_[1]) & 0x7f;
        std::size_t header = 2;
        if (length == 126 && input_.size() >= 4) {
          length =
              (static_cast<unsigned char>(input_[2]) << 8) | static_cast<unsigned char>(input_[3]);
          header = 4;
        } else if (length == 127 && input_.size() >= 10) {
          length = 0;
          for (int i = 2; i < 10; ++i) length = length << 8 | static_cast<unsigned char>(input_[i]);
          header = 10;
        } else if (length >= 126) {
          header = 0;  // its length is still on its way
        }
        if (header != 0 && input_.size() >= header + length) {
          if (static_cast<unsigned char>(input_[0]) != 0x81) return std::nullopt;
          std::string text = input_.substr(header, length);
          input_.erase(0, header + length);
          return text;
        }
      }
      if (!readSome()) return std::nullopt;
    }
  }

 private:
  bool readSome() {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return false;
    char buffer[65536];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    input_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  int fd_ = -1;
  std::string input_;
};

TEST(SendBatch, WritesTheKernelCutsShortGoOnWholeAndInOrderOnceThePageReads) {
  ConnectionLimits limits;
  limits.maxQueuedFrames = 100000;
  limits.maxQueuedBytes = 64 * 1024 * 1024;
  TestServer server(0, limits);
  SlowReader reader;
  ASSERT_TRUE(reader.connect(server.port()));
  ASSERT_TRUE(waitUntil([&] { return server.registeredCount() == 1; }));
  ConnectionHandle handle;
  server.withStateLock([&](WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
    handle = h.registry().records().begin()->first;
  });

  // Far more than the kernel's buffers hold, in batches of four frames of sizes that do not
  // divide each other, so that writes are cut inside headers and payloads alike; then single
  // sends behind the queue.
  std::vector<std::string> sent;
  constexpr int kBatches = 600;
  for (int n = 0; n < kBatches; ++n) {
    server.withStateLock([&](WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
      SendBatch batch(h.fanOut().sendIoService());
      for (int k = 0; k < 4; ++k) {
        sent.push_back(message(std::to_string(n) + "." + std::to_string(k),
                               static_cast<std::size_t>(97 + 3001 * k + 13 * (n % 7))));
        h.sendFrame(makeTextFrame(sent.back()), handle);
      }
    });
  }
  for (int n = 0; n < 20; ++n) {
    sent.push_back(message("single " + std::to_string(n)));
    server.handler().sendFrame(makeTextFrame(sent.back()), handle);
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const std::optional<std::string> text = reader.nextText();
    ASSERT_TRUE(text) << "frame " << i << " of " << sent.size();
    ASSERT_EQ(*text, sent[i]) << "frame " << i;
  }
  EXPECT_TRUE(waitUntil([] { return OutgoingPool::inUse() == 0; }));
}

TEST(SendBatch, EachPageReceivesItsFramesWholeAndInOrderWhateverTheInterleaving) {
  TestServer server;
  TestServer::Client a = server.connectClient();
  TestServer::Client b = server.connectClient();
  ASSERT_TRUE(a.client && b.client);

  // Sizes across the frame header's three length forms (7-bit, 16-bit, 64-bit).
  const SharedFramePtr shared = makeTextFrame(message("shared"));
  const SharedFramePtr large = makeTextFrame(message("large", 70000));
  const SharedFramePtr onlyA = makeTextFrame(message("a", 200));
  const SharedFramePtr onlyB = makeTextFrame(message("b"));
  server.withStateLock([&](WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
    SendBatch batch(h.fanOut().sendIoService());
    h.sendFrame(shared, a.handle);
    h.sendFrame(shared, b.handle);
    h.sendFrame(onlyA, a.handle);
    h.sendFrame(large, b.handle);
    h.sendFrame(large, a.handle);
    h.sendFrame(onlyB, b.handle);
    {
      SendBatch inner(h.fanOut().sendIoService());  // joins the outer batch
      h.sendFrame(onlyA, a.handle);
    }
  });
  const std::vector<SharedFramePtr> wantA = {shared, onlyA, large, onlyA};
  const std::vector<SharedFramePtr> wantB = {shared, large, onlyB};
  for (const SharedFramePtr& frame : wantA) EXPECT_EQ(a.client->nextMessage(), frame->payload);
  for (const SharedFramePtr& frame : wantB) EXPECT_EQ(b.client->nextMessage(), frame->payload);
  // A send after the batch follows it.
  server.handler().fanOut().sendError(103, "after", a.handle);
  EXPECT_EQ(a.client->nextMessage(),
            "{\"data\":{\"code\":103,\"text\":\"after\"},\"messageType\":\"Error\"}\n");
  EXPECT_TRUE(waitUntil([] { return OutgoingPool::inUse() == 0; }));
}

// While the server thread is busy, batches of several passes and single sends queue up behind
// each other; once it is free they leave together, and each page still receives exactly its
// frames, in the order they were sent, whichever batch or single send queued them.
TEST(SendBatch, SendsQueuedWhileTheServerThreadIsBusyLeaveTogetherInTheirOrder) {
  TestServer server;
  std::vector<TestServer::Client> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(server.connectClient());
    ASSERT_TRUE(pages.back().client);
  }

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  boost::asio::post(*server.handler().fanOut().sendIoService(), [released, &holding] {
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();

  std::vector<std::vector<std::string>> want(pages.size());
  const auto send = [&](WebSocketHandler& h, std::size_t page, const std::string& name) {
    const SharedFramePtr frame = makeTextFrame(message(name));
    h.sendFrame(frame, pages[page].handle);
    want[page].push_back(frame->payload);
  };
  for (int pass = 0; pass < 4; ++pass) {
    server.withStateLock([&](WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
      {
        SendBatch batch(h.fanOut().sendIoService());
        for (std::size_t page = 0; page < pages.size(); ++page) {
          send(h, page, "pass" + std::to_string(pass));
        }
        if (pass % 2 == 1) send(h, 0, "extra" + std::to_string(pass));
      }
      // Outside any batch, as the server thread answers a request.
      send(h, 1, "single" + std::to_string(pass));
    });
  }
  release.set_value();

  for (std::size_t page = 0; page < pages.size(); ++page) {
    for (const std::string& payload : want[page]) {
      EXPECT_EQ(pages[page].client->nextMessage(), payload) << "page " << page;
    }
    EXPECT_EQ(pages[page].client->nextMessage(std::chrono::milliseconds(100)), std::nullopt);
  }
  EXPECT_TRUE(waitUntil([] { return OutgoingPool::inUse() == 0; }));
}

TEST(SendBatch, FramesGatheredPastAPagesBoundCloseThatPageAlone) {
  ConnectionLimits limits;
  limits.maxQueuedFrames = 3;
  TestServer server(0, limits);
  TestServer::Client over = server.connectClient();
  TestServer::Client within = server.connectClient();
  ASSERT_TRUE(over.client && within.client);

  const SharedFramePtr frame = makeTextFrame(message("update"));
  server.withStateLock([&](WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
    SendBatch batch(h.fanOut().sendIoService());
    for (int i = 0; i < 4; ++i) h.sendFrame(frame, over.handle);
    for (int i = 0; i < 3; ++i) h.sendFrame(frame, within.handle);
  });
  // Closed and forgotten (its socket is shut at once, so the close frame may not reach it).
  ASSERT_TRUE(over.client->waitClosed());
  EXPECT_TRUE(waitUntil([&] { return server.registeredCount() == 1; }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(within.client->nextMessage(), frame->payload);
  EXPECT_TRUE(within.client->isOpen());
  EXPECT_TRUE(waitUntil([] { return OutgoingPool::inUse() == 0; }));
}

}  // namespace
}  // namespace kelvane::test
