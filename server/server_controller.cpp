#include "server/server_controller.h"

#include <exception>
#include <iostream>

#include "server/listen_endpoint.h"
#include "service/web_socket_handler.h"

namespace kelvane {

ServerController& ServerController::instance() {
  // Deliberately never destroyed: the server and data threads end with the process.
  static ServerController* const controller = new ServerController();
  return *controller;
}

ServerController::ServerController() : handler(std::make_unique<Velmor::WebSocketHandler>()) {}

ServerController::~ServerController() {
  {
    std::unique_lock<std::mutex> lock(endpointMutex);
    stopForGood = true;
    if (endpoint) {
      try {
        endpoint->stop();
      } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
      }
    }
    serverThreadEnded.wait(lock, [this] { return !serverThread; });
  }
  if (endedServerThread && endedServerThread->joinable()) endedServerThread->join();
  // After a failed pass the data thread is left running with the handler; end it here.
  handler->joinDataThread();
}

void ServerController::setIdentity(const std::string& platform, const std::string& version) {
  handler->setIdentity(platform, version);
}

void ServerController::setSummarySecret(const std::string& secret) {
  handler->setSummarySecret(secret);
}

void ServerController::setConnectionLimits(const kelvane::ConnectionLimits& limits) {
  handler->setConnectionLimits(limits);
}

void ServerController::setConnectionPolicy(const kelvane::ConnectionPolicy& policy) {
  handler->setConnectionPolicy(policy);
}

void ServerController::setListenAddress(const std::string& address) {
  listenAddress = address;
}

void ServerController::setPort(std::uint16_t newPort) {
  port = newPort;
  if (running) restart();
}

void ServerController::start() {
  std::lock_guard<std::mutex> lock(endpointMutex);
  if (!serverThread) serverThread = std::make_unique<Thread>([this] { run(); });
}

void ServerController::restart() {
  try {
    std::lock_guard<std::mutex> lock(endpointMutex);
    restartRequested = true;
    if (endpoint) endpoint->stop();
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
  }
}

bool ServerController::hasServerThread() const {
  std::lock_guard<std::mutex> lock(endpointMutex);
  return serverThread != nullptr;
}

void ServerController::replaceEndpointLocked() {
  endpoint.reset();
  endpoint = std::make_unique<ListenEndpoint>(*handler);
  endpoint->selectLogChannels();
  if (stopForGood) endpoint->stop();
}

std::optional<std::uint16_t> ServerController::beginPass() {
  std::lock_guard<std::mutex> lock(endpointMutex);
  restartRequested = false;
  if (stopForGood) return std::nullopt;
  if (endpoint->stopAsked()) replaceEndpointLocked();
  return port.load();
}

void ServerController::run() {
  std::uint16_t passPort = port.load();  // the latest pass's, for a failure's report
  std::optional<std::string> failure;
  try {
    running = true;
    {
      std::lock_guard<std::mutex> lock(endpointMutex);
      replaceEndpointLocked();
    }
    handler->startDataThread();
    {
      std::lock_guard<std::mutex> lock(endpointMutex);
      restartRequested = true;  // so that the loop runs at least once
    }
    while (restartRequested) {
      const std::optional<std::uint16_t> nextPort = beginPass();
      if (!nextPort) break;
      passPort = *nextPort;
      // The log's readers and tests match this line and the "Stoped" ones below exactly.
      std::cout << "Starting pm 3 server on port " << passPort << std::endl;
      for (const std::string& note : startNotes) std::cout << note << std::endl;
      startNotes.clear();
      // Only this thread replaces or destroys the endpoint, so it may use it unlocked.
      endpoint->listen(listenAddress, passPort);
      if (restartRequested) {
        std::lock_guard<std::mutex> lock(endpointMutex);
        replaceEndpointLocked();
      }
    }
    // "Stoped", its spelling and the space before the line end are the log's fixed text.
    std::cout << "Stoped Listening \n";
    handler->joinDataThread();
    std::lock_guard<std::mutex> lock(endpointMutex);
    endpoint.reset();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  ListenFailed report;  // copied while this object surely exists
  {
    std::lock_guard<std::mutex> lock(endpointMutex);
    if (failure) report = listenFailed;
    // Releases a failed pass's endpoint, with its listening socket and connections.
    endpoint.reset();
    running = false;
    if (endedServerThread && endedServerThread->joinable()) endedServerThread->join();
    endedServerThread = std::move(serverThread);
    serverThreadEnded.notify_all();
  }
  // Reported once the failed pass's socket is released, so that the handler may try the port.
  if (report) {
    report(passPort, *failure);
  } else if (failure) {
    std::cerr << *failure << std::endl;
  }
  // Fixed text, spelling included (see "Stoped Listening" above).
  std::cout << "Stoped data thread \n";
}

}  // namespace kelvane
