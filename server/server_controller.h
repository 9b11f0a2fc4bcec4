// ServerController: the process-wide owner of the WebSocket service.
//
// It holds the port, owns the one WebSocketHandler, runs the endpoint on a thread of its own
// (the server thread), starts the data thread from that thread, and listens again with a new
// endpoint when the port changes. The process's controller (instance()) is created on first
// use and never destroyed; it has no stop operation.
//
// Threads: the user-interface thread calls instance, setIdentity, setSummarySecret, setPort,
// start and restart; the server thread runs run(). Tests build controllers of their own
// with the public constructor; destroying one stops its server and its data thread for good.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/thread.h"
#include "server/default_port.h"
#include "service/connection_limits.h"
#include "service/connection_policy.h"

namespace Velmor {
class WebSocketHandler;
}  // namespace Velmor

namespace kelvane {

class ListenEndpoint;

class ServerController {
 public:
  // The port served until another is set; the settings fall back to it too.
  static constexpr std::uint16_t kDefaultPort = kelvane::kDefaultPort;

  // The process's controller; the first call (on the user-interface thread, before any other
  // thread exists) constructs it.
  static ServerController& instance();

  // Port kDefaultPort, a new handler, no thread, no endpoint.
  ServerController();
  ServerController(const ServerController&) = delete;
  ServerController& operator=(const ServerController&) = delete;
  // Stops the server for good and joins the server and data threads (tests only: the
  // process's instance is never destroyed).
  ~ServerController();

  // Hands the identity strings to the handler, unchanged and in this order.
  void setIdentity(const std::string& platform, const std::string& version);
  // Hands the summary secret to the handler; before start.
  void setSummarySecret(const std::string& secret);
  // Hands the per-connection bounds to the handler; before start.
  void setConnectionLimits(const kelvane::ConnectionLimits& limits);
  // Hands who may connect to the handler; before start.
  void setConnectionPolicy(const kelvane::ConnectionPolicy& policy);
  // The IP address each listen pass binds; empty (the default) for every interface. Before
  // start; a pass with an address that is not one ends the server thread (its text goes to
  // standard error), as a port that cannot be bound does.
  void setListenAddress(const std::string& address);
  // Lines for the log once, right after the first start line (the log's first line stays
  // the server's); before start.
  void setStartNotes(std::vector<std::string> lines) { startNotes = std::move(lines); }
  // Called on the server thread when a listen pass fails, with the pass's port and the
  // endpoint's text; the server thread then ends (setPort and start serve again). Without
  // one, the text goes to standard error. Before start.
  using ListenFailed = std::function<void(std::uint16_t port, const std::string& what)>;
  void setListenFailureHandler(ListenFailed failed) { listenFailed = std::move(failed); }
  // Stores port; while the server runs, restarts it (also when the port is unchanged).
  void setPort(std::uint16_t port);
  // Creates the server thread running run(), unless there is one.
  void start();
  // Asks the current listen pass to end so that the next pass uses the stored port. A
  // standard exception from the endpoint's stop is written to standard error.
  void restart();
  // The server thread's body.
  void run();

  // Observers, for tests and diagnostics.
  std::uint16_t currentPort() const { return port.load(); }
  bool isRunning() const { return running.load(); }
  // True from start() until the server thread's body has ended.
  bool hasServerThread() const;
  Velmor::WebSocketHandler& webSocketHandler() { return *handler; }

 private:
  // Constructs a new endpoint, destroying the previous one; a controller being destroyed
  // stops the new endpoint at once. The caller holds endpointMutex.
  void replaceEndpointLocked();
  // Begins a listen pass: clears restartRequested and returns the port to listen on, or
  // nothing when the controller is being destroyed.
  std::optional<std::uint16_t> beginPass();

  // Written by setStartNotes before start, then taken by the server thread's first pass.
  std::vector<std::string> startNotes;
  ListenFailed listenFailed;  // written before start, called by the server thread
  std::atomic<std::uint16_t> port{kDefaultPort};  // written by setPort, read by each pass
  std::string listenAddress;                      // written before start, read by the server thread
  const std::unique_ptr<Velmor::WebSocketHandler> handler;  // for the controller's life

  // Guards endpoint, serverThread, endedServerThread and stopForGood, and orders every
  // write of restartRequested against the start of a pass. It makes a restart asked for at
  // any moment safe: the server thread creates and destroys endpoints only while holding
  // it, and restart() sets its flag and reaches the endpoint only while holding it. A
  // restart that finds no endpoint (before the first, or between two) is not lost: its flag
  // makes the server thread run another pass on the latest port. A restart that stopped an
  // endpoint before its pass began is already served by that pass reading the latest port,
  // so the pass begins on a fresh endpoint instead of being stopped at once.
  mutable std::mutex endpointMutex;
  std::unique_ptr<ListenEndpoint> endpoint;  // written by the server thread
  std::unique_ptr<Thread> serverThread;      // written by start, cleared at the end
  // The thread object of a server thread whose body has ended: the thread is not joined
  // when it ends (it is ending), so the object is kept here until it can be joined.
  std::unique_ptr<Thread> endedServerThread;
  bool stopForGood = false;                   // set by the destructor: no further listen pass
  std::condition_variable serverThreadEnded;  // signalled when serverThread is cleared

  std::atomic<bool> running{false};  // the server thread's body runs; read by setPort
  // A restart was asked for; set by restart and the server thread, cleared by the server
  // thread at the start of each pass, always under endpointMutex.
  std::atomic<bool> restartRequested{false};
};

}  // namespace kelvane
