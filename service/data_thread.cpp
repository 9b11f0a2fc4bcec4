// The data thread's loop. Placeholder pass: it keeps the monitor table in line with the
// clients and serves no monitor yet, so passes run at the idle pace.
#include <boost/thread/locks.hpp>

#include "service/state_lock.h"
#include "service/web_socket_handler.h"

namespace Velmor {

void WebSocketHandler::dataThreadMain(WebSocketHandler* handler) { handler->runDataThread(); }

void WebSocketHandler::runDataThread() {
  stopDataThread = false;
  bool sdkInitialised = false;
  while (!stopDataThread) {
    const std::chrono::milliseconds pause = runDataPass(sdkInitialised);
    if (stopDataThread) return;
    kelvane::sleepFor(pause);
  }
}

std::chrono::milliseconds WebSocketHandler::runDataPass(bool& /*sdkInitialised*/) {
  boost::shared_lock<boost::shared_mutex> lock(stateLock);
  updateMonitorTable();
  startWaitingConnections();
  return kIdlePause;
}

void WebSocketHandler::startWaitingConnections() {}

}  // namespace Velmor
