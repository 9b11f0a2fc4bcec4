// RaceControl: the one that runs races (race/race_judge.h), as the client service sees it.
// The handler hands it the race requests of pages that may direct the monitors, and tells it
// when a page asks for race events, so that it sees the race at once.
//
// Threads: every call comes from the server thread, without stateLock held. A call throws
// PM3Exception (or std::exception) for a request it refuses; the page is answered with it.
#pragma once

#include <json/value.h>

#include "service/connection_handle.h"

namespace kelvane {

class RaceControl {
 public:
  RaceControl() = default;
  RaceControl(const RaceControl&) = delete;
  RaceControl& operator=(const RaceControl&) = delete;
  virtual ~RaceControl() = default;

  // "startRace" and "cancelRace" with the request's data, from requester.
  virtual void startRace(const Json::Value& data, const ConnectionHandle& requester) = 0;
  virtual void cancelRace(const Json::Value& data, const ConnectionHandle& requester) = 0;
  // A page turned raceEvents on: it is sent the latest raceState, if there is one.
  virtual void pageWantsRaceEvents(const ConnectionHandle& page) = 0;
};

}  // namespace kelvane
