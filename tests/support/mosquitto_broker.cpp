#include "tests/support/mosquitto_broker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/free_port.h"
#include "tests/support/test_server.h"

extern char** environ;

namespace kelvane::test {
namespace {

// Runs a program to its end with standard output and error into logPath; its exit status.
int runProgram(std::vector<std::string> argv, const std::string& logPath, pid_t* child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int result = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return -1;
  }
  if (child) {
    *child = pid;
    return 0;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

MosquittoBroker::MosquittoBroker() : MosquittoBroker(Options{}) {}

MosquittoBroker::MosquittoBroker(Options options) : options_(std::move(options)) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelvane-broker-XXXXXX";
  if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
  folder_ = pattern;
  port_ = freeLoopbackPort();
  if (options_.webSockets) webSocketPort_ = freeLoopbackPort();
  if (options_.tls) {
    tlsPort_ = freeLoopbackPort();
    makeCertificates();
  }
  writeConfiguration();
  EXPECT_TRUE(start()) << log();
}

MosquittoBroker::~MosquittoBroker() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void MosquittoBroker::makeCertificates() {
  const std::string f = folder_ + "/";
  std::ofstream(f + "san.cnf") << "subjectAltName=IP:127.0.0.1\n";
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f + "ca.key", "-out",
       f + "ca.crt", "-days", "2", "-subj", "/CN=Kelvane test CA"},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f + "server.key", "-out",
       f + "server.csr", "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", f + "server.csr", "-CA", f + "ca.crt", "-CAkey",
       f + "ca.key", "-CAcreateserial", "-out", f + "server.crt", "-days", "2", "-extfile",
       f + "san.cnf"}};
  for (const auto& step : steps) {
    EXPECT_EQ(runProgram(step, f + "openssl.log", nullptr), 0) << step[1] << " " << step[2];
  }
}

void MosquittoBroker::writeConfiguration() {
  std::ofstream conf(folder_ + "/mosquitto.conf");
  // A broker started as root would become the user "mosquitto", who cannot read this folder.
  const passwd* self = ::getpwuid(::getuid());
  if (self) conf << "user " << self->pw_name << "\n";
  conf << "persistence false\n"
       << "log_dest stderr\n"
       << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
       << "listener " << port_ << " 127.0.0.1\n";
  if (options_.tls) {
    conf << "listener " << tlsPort_ << " 127.0.0.1\ncafile " << caFile() << "\ncertfile " << folder_
         << "/server.crt\nkeyfile " << folder_ << "/server.key\n";
  }
  if (options_.webSockets) {
    conf << "listener " << webSocketPort_ << " 127.0.0.1\nprotocol websockets\n";
  }
  if (options_.users.empty()) {
    conf << "allow_anonymous true\n";
    return;
  }
  conf << "allow_anonymous false\npassword_file " << folder_ << "/passwords\n";
  bool first = true;
  for (const auto& [user, password] : options_.users) {
    std::vector<std::string> argv = {"mosquitto_passwd", "-b"};
    if (first) argv.push_back("-c");
    argv.insert(argv.end(), {folder_ + "/passwords", user, password});
    EXPECT_EQ(runProgram(argv, folder_ + "/passwd.log", nullptr), 0) << "mosquitto_passwd";
    first = false;
  }
}

bool MosquittoBroker::start() {
  if (pid_ > 0) return true;
  if (runProgram({"mosquitto", "-c", folder_ + "/mosquitto.conf"}, folder_ + "/broker.log",
                 &pid_) != 0) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kBrokerWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitUntilAccepting("127.0.0.1", port_, std::chrono::milliseconds(200))) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
  }
  return false;
}

void MosquittoBroker::waitForChild() {
  if (pid_ <= 0) return;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void MosquittoBroker::stop() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
  waitForChild();
}

void MosquittoBroker::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  waitForChild();
}

std::string MosquittoBroker::log() const {
  std::ifstream in(folder_ + "/broker.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

PublishSettings publishSettingsFor(const MosquittoBroker& broker, const std::string& station) {
  PublishSettings settings;
  settings.host = "127.0.0.1";
  settings.port = broker.port();
  settings.station = station;
  settings.version = "0.5";
  settings.retryFirst = std::chrono::seconds(1);
  settings.retryLast = std::chrono::seconds(2);
  return settings;
}

MqttSubscriber::MqttSubscriber(std::uint16_t port, const std::string& pattern,
                               const std::string& user, const std::string& password)
    : pattern_(pattern) {
  initialiseLibrary();
  client_ = mosquitto_new(nullptr, true, this);
  if (!user.empty()) mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
  mosquitto_connect_callback_set(client_, &MqttSubscriber::onConnect);
  mosquitto_subscribe_callback_set(client_, &MqttSubscriber::onSubscribe);
  mosquitto_message_callback_set(client_, &MqttSubscriber::onMessage);
  if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
    ADD_FAILURE() << "the subscriber cannot connect to port " << port;
    return;
  }
  mosquitto_loop_start(client_);
  std::unique_lock<std::mutex> lock(mutex_);
  EXPECT_TRUE(changed_.wait_for(lock, kBrokerWait, [&] { return subscribed_; }))
      << "no subscription to " << pattern;
}

MqttSubscriber::~MqttSubscriber() {
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, false);
  mosquitto_destroy(client_);
}

bool MqttSubscriber::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscribed_;
}

std::vector<MqttSubscriber::Message> MqttSubscriber::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<MqttSubscriber::Message> MqttSubscriber::messagesOn(const std::string& topic) const {
  std::vector<Message> found;
  for (const Message& m : messages()) {
    if (m.topic == topic) found.push_back(m);
  }
  return found;
}

std::size_t MqttSubscriber::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

std::optional<MqttSubscriber::Message> MqttSubscriber::waitFor(
    const std::string& topic, const std::function<bool(const Message&)>& accept, std::size_t from,
    std::chrono::milliseconds timeout) {
  std::optional<Message> found;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] {
    for (std::size_t i = from; i < messages_.size(); ++i) {
      if (messages_[i].topic == topic && (!accept || accept(messages_[i]))) {
        found = messages_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

bool MqttSubscriber::waitUntil(const std::function<bool(const std::vector<Message>&)>& condition,
                               std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return condition(messages_); });
}

void MqttSubscriber::onConnect(mosquitto* client, void* self, int result) {
  if (result != 0) return;
  auto* subscriber = static_cast<MqttSubscriber*>(self);
  mosquitto_subscribe(client, nullptr, subscriber->pattern_.c_str(), 1);
}

void MqttSubscriber::onSubscribe(mosquitto*, void* self, int, int, const int*) {
  auto* subscriber = static_cast<MqttSubscriber*>(self);
  std::lock_guard<std::mutex> lock(subscriber->mutex_);
  subscriber->subscribed_ = true;
  subscriber->changed_.notify_all();
}

void MqttSubscriber::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* subscriber = static_cast<MqttSubscriber*>(self);
  Message copy;
  copy.topic = message->topic;
  copy.payload.assign(static_cast<const char*>(message->payload),
                      static_cast<std::size_t>(message->payloadlen));
  copy.retained = message->retain;
  std::lock_guard<std::mutex> lock(subscriber->mutex_);
  subscriber->messages_.push_back(std::move(copy));
  subscriber->changed_.notify_all();
}

}  // namespace kelvane::test
