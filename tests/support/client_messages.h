// The messages a real WebSocket client receives, read until a condition holds: for the
// end-to-end tests. Test thread only.
#pragma once

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ws_test_client.h"

namespace kelvane::test {

struct Message {
  std::string type;
  Json::Value data;
};

// Reads messages until done says so, or fails the test after timeout (real time).
inline std::vector<Message> readUntil(
    WsTestClient& client, const std::function<bool(const std::vector<Message>&)>& done,
    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  std::vector<Message> messages;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done(messages)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const std::optional<std::string> text =
        left.count() > 0 ? client.nextMessage(left) : std::nullopt;
    if (!text) {
      ADD_FAILURE() << "gave up waiting after " << messages.size() << " messages";
      return messages;
    }
    Json::Reader reader;
    Json::Value envelope;
    EXPECT_TRUE(reader.parse(*text, envelope)) << *text;
    messages.push_back({envelope["messageType"].asString(), envelope["data"]});
  }
  return messages;
}

// The messages of type in messages, from index from on.
inline std::size_t countOf(const std::vector<Message>& messages, const std::string& type,
                           std::size_t from = 0) {
  return static_cast<std::size_t>(
      std::count_if(messages.begin() + static_cast<std::ptrdiff_t>(from), messages.end(),
                    [&](const Message& m) { return m.type == type; }));
}

}  // namespace kelvane::test
