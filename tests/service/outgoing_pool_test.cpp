// The process-wide net on queued outgoing data frames, forced small, against a real server
// and a client that stops reading (within its own bound).
#include <gtest/gtest.h>

#include <string>

#include <json/value.h>

#include "service/endpoint_config.h"
#include "service/web_socket_handler.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {
namespace {

using kelvane::OutgoingPool;

// The net, small enough for one stalled client to fill it within its own bound.
class SmallNet {
 public:
  static constexpr std::size_t kPlaces = 40;
  SmallNet() { OutgoingPool::setCapacity(kPlaces); }
  ~SmallNet() { OutgoingPool::setCapacity(capacity_); }

 private:
  const std::size_t capacity_ = OutgoingPool::capacity();
};

TEST(OutgoingPool, AFullPoolRefusesDataFramesButLetsControlFramesThrough) {
  SmallNet net;
  TestServer server;
  Velmor::WebSocketHandler& handler = server.handler();
  TestServer::Client reader = server.connectClient();
  TestServer::Client closer = server.connectClient();
  ASSERT_TRUE(reader.client && closer.client);

  StalledClient stalled;
  ASSERT_TRUE(stalled.connect("127.0.0.1", server.port()));
  ASSERT_TRUE(waitUntil([&] { return server.registeredCount() == 3; }));
  kelvane::ConnectionHandle stalledHandle;
  server.withStateLock([&](Velmor::WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
    for (const auto& entry : h.registry().records()) {
      if (!entry.first.owner_before(reader.handle) && !reader.handle.owner_before(entry.first)) {
        continue;
      }
      if (!entry.first.owner_before(closer.handle) && !closer.handle.owner_before(entry.first)) {
        continue;
      }
      stalledHandle = entry.first;
    }
  });

  Json::Value bulk(Json::objectValue);
  bulk["text"] = std::string(16 * 1024, 'x');
  int refusals = 0;
  // Sends to the stalled client until the pool refuses; every refusal carries the text.
  const auto fill = [&] {
    for (;;) {
      try {
        handler.fanOut().sendMessage("Bulk", bulk, stalledHandle);
        ASSERT_LE(OutgoingPool::inUse(), SmallNet::kPlaces);
      } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Endpoint send queue is full");
        ++refusals;
        return;
      }
    }
  };
  // Frames already handed to the socket may still be written while the kernel's buffers
  // fill up; top the pool up until it stays full.
  ASSERT_TRUE(waitUntil([&] {
    fill();
    return !waitUntil([] { return OutgoingPool::inUse() < SmallNet::kPlaces; },
                      std::chrono::milliseconds(200));
  }));
  EXPECT_GE(refusals, 1);
  EXPECT_EQ(OutgoingPool::inUse(), SmallNet::kPlaces);

  // The pool is shared: a client that reads is refused too, and the refused message takes
  // no place.
  try {
    handler.fanOut().sendError(103, "refused", reader.handle);
    ADD_FAILURE() << "a send succeeded with a full pool";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Endpoint send queue is full");
  }
  EXPECT_EQ(OutgoingPool::inUse(), SmallNet::kPlaces);

  // Control frames are not counted: pong and close still go out.
  reader.client->ping("still there?");
  EXPECT_TRUE(reader.client->waitPong());
  closer.client->close(1000, "bye");
  ASSERT_TRUE(closer.client->waitClosed());
  EXPECT_EQ(closer.client->closeCode(), 1000);

  // When the stalled client goes away, its frames give their places back.
  stalled.disconnect();
  ASSERT_TRUE(waitUntil([] { return OutgoingPool::inUse() == 0; }));
  handler.fanOut().sendError(103, "after", reader.handle);
  EXPECT_EQ(reader.client->nextMessage(),
            "{\"data\":{\"code\":103,\"text\":\"after\"},\"messageType\":\"Error\"}\n");
}

}  // namespace
}  // namespace kelvane::test
