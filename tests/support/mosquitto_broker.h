// Test brokers and subscribers: Debian's real mosquitto broker on a free loopback port and
// a real MQTT subscriber over libmosquitto.
//
//   kelvane::test::MosquittoBroker broker;                 // anonymous, 127.0.0.1 only
//   kelvane::test::MqttSubscriber board(broker.port(), "kelvane/#");
//   ASSERT_TRUE(board.waitFor("kelvane/pc1/status"));
//   broker.stop(); broker.start();                          // the same port again
//
// MosquittoBroker writes its configuration (and, when users are given, a password file made
// with mosquitto_passwd) into a private folder, runs `mosquitto -c` as a child process and
// waits until it accepts connections. A WebSocket listener can be added on a second port.
// MqttSubscriber keeps every message it receives (topic, payload, retained flag) and lets
// the test wait for them with generous deadlines. Both are used from the test's thread; the
// subscriber's records are guarded by its mutex against its network thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "publish/publish_settings.h"

struct mosquitto;
struct mosquitto_message;

namespace kelvane::test {

inline constexpr std::chrono::seconds kBrokerWait{30};

class MosquittoBroker {
 public:
  struct Options {
    std::map<std::string, std::string> users;  // user name to password; none: anonymous
    bool webSockets = false;                   // a WebSocket listener on webSocketPort()
    // A TLS listener on tlsPort() with a certificate for 127.0.0.1 made by openssl, signed
    // by a test CA whose certificate is caFile().
    bool tls = false;
  };

  MosquittoBroker();
  explicit MosquittoBroker(Options options);
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;
  ~MosquittoBroker();  // stops the broker and removes its folder

  // Starts the broker (again) on its port; true once it accepts connections.
  bool start();
  // Ends the broker (SIGTERM) and waits for it.
  void stop();
  // Kills the broker at once (SIGKILL): clients see a lost connection.
  void kill();

  std::uint16_t port() const { return port_; }
  std::uint16_t webSocketPort() const { return webSocketPort_; }
  std::uint16_t tlsPort() const { return tlsPort_; }
  std::string caFile() const { return folder_ + "/ca.crt"; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The broker's own log (its stderr and stdout).
  std::string log() const;

 private:
  void writeConfiguration();
  void makeCertificates();
  void waitForChild();

  Options options_;
  std::string folder_;
  std::uint16_t port_ = 0;
  std::uint16_t webSocketPort_ = 0;
  std::uint16_t tlsPort_ = 0;
  pid_t pid_ = -1;
};

// Publisher settings for broker: loopback, station, version "0.5", and a short back-off
// (1 s, then 2 s) for tests that stop and start brokers.
PublishSettings publishSettingsFor(const MosquittoBroker& broker, const std::string& station);

class MqttSubscriber {
 public:
  struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
  };

  // Connects to the broker on 127.0.0.1:port and subscribes to pattern; waits until the
  // subscription is granted (connected() tells whether it was). With a user, logs in.
  MqttSubscriber(std::uint16_t port, const std::string& pattern, const std::string& user = "",
                 const std::string& password = "");
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;
  ~MqttSubscriber();

  bool connected() const;
  // Every message received so far, in arrival order.
  std::vector<Message> messages() const;
  // Messages on topic so far.
  std::vector<Message> messagesOn(const std::string& topic) const;
  // Waits until a message on topic satisfies accept (any message when none), counting only
  // messages from index `from` of the arrival order on; the message, or nullopt.
  std::optional<Message> waitFor(const std::string& topic,
                                 const std::function<bool(const Message&)>& accept = nullptr,
                                 std::size_t from = 0,
                                 std::chrono::milliseconds timeout = kBrokerWait);
  // Waits until condition holds over the messages received so far.
  bool waitUntil(const std::function<bool(const std::vector<Message>&)>& condition,
                 std::chrono::milliseconds timeout = kBrokerWait);
  std::size_t count() const;

 private:
  static void onConnect(mosquitto*, void* self, int result);
  static void onSubscribe(mosquitto*, void* self, int, int, const int*);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

  std::string pattern_;
  mosquitto* client_ = nullptr;
  mutable std::mutex mutex_;  // guards messages_ and subscribed_, written by the network thread
  std::condition_variable changed_;
  std::vector<Message> messages_;
  bool subscribed_ = false;
};

}  // namespace kelvane::test
