// Sends gathered in a batch on a real server: whatever one batch holds for a page leaves in
// one message of the library's queue, so the page must still receive every frame whole, in
// the order of the sends, however the sends to several pages interleave; and the page's bound
// counts each gathered frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  server.withStateLock([&](WebSocketHandler& h) {
    SendBatch batch(h.sendIoService());
    h.sendFrame(shared, a.handle);
    h.sendFrame(shared, b.handle);
    h.sendFrame(onlyA, a.handle);
    h.sendFrame(large, b.handle);
    h.sendFrame(large, a.handle);
    h.sendFrame(onlyB, b.handle);
    {
      SendBatch inner(h.sendIoService());  // joins the outer batch
      h.sendFrame(onlyA, a.handle);
    }
  });
  const std::vector<SharedFramePtr> wantA = {shared, onlyA, large, onlyA};
  const std::vector<SharedFramePtr> wantB = {shared, large, onlyB};
  for (const SharedFramePtr& frame : wantA) EXPECT_EQ(a.client->nextMessage(), frame->payload);
  for (const SharedFramePtr& frame : wantB) EXPECT_EQ(b.client->nextMessage(), frame->payload);
  // A send after the batch follows it.
  server.handler().sendError(103, "after", a.handle);
  EXPECT_EQ(a.client->nextMessage(),
            "{\"data\":{\"code\":103,\"text\":\"after\"},\"messageType\":\"Error\"}\n");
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
  server.withStateLock([&](WebSocketHandler& h) {
    SendBatch batch(h.sendIoService());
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
