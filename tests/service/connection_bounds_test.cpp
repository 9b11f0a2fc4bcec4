// Each connection's bounds on a real server: a page that stops reading, floods pings or sends
// an oversized message loses its own connection, and every other page goes on receiving.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "service/frame_sender.h"
#include "service/outgoing_frames.h"
#include "service/state_lock.h"
#include "service/web_socket_handler.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_test_client.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVANE_SANITIZED_HEAP 1
#endif

namespace kelvane::test {
namespace {

using Velmor::WebSocketHandler;

// Small bounds, so that a stalled page exceeds them soon after the kernel's buffers are full.
ConnectionLimits smallLimits() {
  ConnectionLimits limits;
  limits.maxQueuedFrames = 64;
  limits.maxQueuedBytes = 512 * 1024;
  return limits;
}

// The handles of the registry's connections other than those in known.
std::vector<ConnectionHandle> othersThan(TestServer& server,
                                         const std::vector<ConnectionHandle>& known) {
  std::vector<ConnectionHandle> others;
  server.withStateLock([&](WebSocketHandler& handler) REQUIRES(kelvane::stateLock) {
    for (const auto& entry : handler.registry().records()) {
      bool isKnown = false;
      for (const ConnectionHandle& handle : known) {
        isKnown =
            isKnown || (!entry.first.owner_before(handle) && !handle.owner_before(entry.first));
      }
      if (!isKnown) others.push_back(entry.first);
    }
  });
  return others;
}

// Resident memory of this process in KiB.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string numbered(int n) {
  return "{\"data\":{\"n\":" + std::to_string(n) + ",\"text\":\"" + std::string(16 * 1024, 'x') +
         "\"},\"messageType\":\"Bulk\"}\n";
}

TEST(ConnectionBounds, StalledPagesAreClosedAndEveryOtherPageReceivesEveryMessageInOrder) {
  TestServer server(0, smallLimits());
  WebSocketHandler& handler = server.handler();
  std::vector<TestServer::Client> healthy;
  std::vector<ConnectionHandle> healthyHandles;
  for (int i = 0; i < 10; ++i) {
    healthy.push_back(server.connectClient());
    ASSERT_TRUE(healthy.back().client);
    healthyHandles.push_back(healthy.back().handle);
  }
  const long residentBefore = residentKiB();
  std::vector<std::unique_ptr<StalledClient>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<StalledClient>());
    ASSERT_TRUE(stalled.back()->connect("127.0.0.1", server.port()));
  }
  ASSERT_TRUE(waitUntil([&] { return server.registeredCount() == 13; }));
  const std::vector<ConnectionHandle> stalledHandles = othersThan(server, healthyHandles);
  ASSERT_EQ(stalledHandles.size(), 3u);

  // Every message goes to all thirteen as one shared frame, the way live updates go. The
  // sender keeps at most a few messages ahead of the slowest healthy reader, as a monitor's
  // pace does, so that only the stalled pages fall behind.
  constexpr int kMessages = 400;
  constexpr int kAhead = 4;
  std::vector<int> received(healthy.size(), 0);
  // Reads client i's messages, each checked against the sequence, until it has count of them.
  const auto awaitCount = [&](std::size_t i, int count) {
    while (received[i] < count) {
      const std::optional<std::string> text = healthy[i].client->nextMessage();
      ASSERT_TRUE(text) << "client " << i << " did not receive message " << received[i];
      ASSERT_EQ(*text, numbered(received[i])) << "client " << i;
      ++received[i];
    }
  };
  for (int n = 0; n < kMessages; ++n) {
    const SharedFramePtr frame = makeTextFrame(numbered(n));
    server.withStateLock([&](WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
      for (const auto& entry : h.registry().records()) h.sendFrame(frame, entry.first);
    });
    for (std::size_t i = 0; i < healthy.size(); ++i) {
      awaitCount(i, n - kAhead);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  for (std::size_t i = 0; i < healthy.size(); ++i) {
    awaitCount(i, kMessages);
    if (::testing::Test::HasFatalFailure()) return;
  }

  // Each stalled page was closed and forgotten, its frames freed; no healthy one was.
  ASSERT_TRUE(waitUntil([&] { return server.registeredCount() == 10; }));
  EXPECT_TRUE(othersThan(server, healthyHandles).empty());
  for (auto& page : stalled) EXPECT_TRUE(waitUntil([&] { return page->closedByServer(); }));
  for (const ConnectionHandle& handle : stalledHandles) {
    EXPECT_TRUE(waitUntil([&] { return connectionFrom(handle) == nullptr; }));
  }
  EXPECT_TRUE(waitUntil([] { return OutgoingPool::inUse() == 0; }));
  for (auto& page : healthy) {
    EXPECT_TRUE(page.client->isOpen());
    EXPECT_EQ(page.client->pendingMessages(), 0u);
  }
  handler.fanOut().sendError(103, "after", healthy[0].handle);
  EXPECT_EQ(healthy[0].client->nextMessage(),
            "{\"data\":{\"code\":103,\"text\":\"after\"},\"messageType\":\"Error\"}\n");
#if !defined(KELVANE_SANITIZED_HEAP)
  // The memory of the frames the stalled pages held is given back (sanitizers keep freed
  // memory in quarantine, so only a plain build can tell).
  EXPECT_TRUE(waitUntil([&] { return residentKiB() < residentBefore + 8 * 1024; }))
      << "before " << residentBefore << " KiB, now " << residentKiB() << " KiB";
#else
  (void)residentBefore;
#endif
}

TEST(ConnectionBounds, APingFloodClosesThatConnectionAndNobodyElseNotices) {
  TestServer server(0, smallLimits());
  TestServer::Client reader = server.connectClient();
  ASSERT_TRUE(reader.client);
  StalledClient flooder;
  ASSERT_TRUE(flooder.connect("127.0.0.1", server.port()));
  ASSERT_TRUE(waitUntil([&] { return server.registeredCount() == 2; }));

  // Pings with the largest payload, never reading a pong: the kernel's buffers fill, then the
  // connection's own bound.
  std::string burst;
  for (int i = 0; i < 1000; ++i) burst += maskedFrame(0x9, std::string(125, 'p'));
  bool open = true;
  for (int round = 0; open && round < 1000; ++round) {
    open = flooder.sendBytes(burst) && server.registeredCount() == 2;
    reader.client->ping("still there?");
  }
  ASSERT_TRUE(waitUntil([&] { return server.registeredCount() == 1; }));
  EXPECT_TRUE(waitUntil([&] { return flooder.closedByServer(); }));

  EXPECT_TRUE(reader.client->waitPong());
  server.handler().fanOut().sendError(103, "after", reader.handle);
  EXPECT_EQ(reader.client->nextMessage(),
            "{\"data\":{\"code\":103,\"text\":\"after\"},\"messageType\":\"Error\"}\n");
  EXPECT_TRUE(waitUntil([] { return OutgoingPool::inUse() == 0; }));
}

TEST(ConnectionBounds, AMessageOverTheRequestBoundIsRefusedWithMessageTooBig) {
  TestServer server;
  TestServer::Client sender = server.connectClient();
  TestServer::Client other = server.connectClient();
  ASSERT_TRUE(sender.client && other.client);
  const std::size_t bound = ConnectionLimits().maxRequestBytes;

  sender.client->sendText(std::string(bound + 1, ' '));
  ASSERT_TRUE(sender.client->waitClosed());
  EXPECT_EQ(sender.client->closeCode(), 1009);
  ASSERT_TRUE(waitUntil([&] { return server.registeredCount() == 1; }));

  // A request of the bound's size is read (and answered: it is no JSON).
  other.client->sendText(std::string(bound - 5, ' ') + "hello");
  EXPECT_EQ(other.client->nextMessage(),
            "{\"data\":{\"code\":104,\"text\":\"PM error 104, Can not parse Json message\"},"
            "\"messageType\":\"Error\"}\n");
  EXPECT_TRUE(other.client->isOpen());
}

// A page that sends a large message in one write is still sending when the server refuses
// it: the server reads on and throws the rest away, so the page's write ends and it reads the
// close frame, rather than meeting a reset connection (a broken pipe) in mid-write.
TEST(ConnectionBounds, APageStillSendingATooBigMessageReceivesTheClose1009) {
  TestServer server;
  // Far more than the system's socket buffers take in while the server does not read.
  const std::string frame = maskedFrame(0x1, std::string(8 * 1024 * 1024, ' '));
  for (int page = 0; page < 3; ++page) {
    StalledClient sender;
    ASSERT_TRUE(sender.connect("127.0.0.1", server.port()));
    EXPECT_TRUE(sender.sendBytes(frame)) << "page " << page;
    EXPECT_EQ(sender.readCloseCode(), std::optional<std::uint16_t>(1009)) << "page " << page;
    // The page's close answers the server's; then the server's end of the stream follows.
    EXPECT_TRUE(sender.sendBytes(maskedFrame(0x8, std::string("\x03\xF1", 2))));
    EXPECT_TRUE(waitUntil([&] { return sender.closedByServer(); }));
  }
  ASSERT_TRUE(waitUntil([&] { return server.registeredCount() == 0; }));
}

}  // namespace
}  // namespace kelvane::test
