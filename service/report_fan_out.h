// ReportFanOut: every message the client service sends, and the walks that spread monitor
// reports to pages. A live update ("LiveForceUpdate", "newStrokePhase", "StrokeDataUpdate",
// "StrokeStatisticsUpdate") is built once per report (one text per variant of its body) and the
// same frame is queued for every Running page of the reporting monitor's device; the summary
// ("TrainingDataUpdate") is built per page, with its own time stamp and hash. It also sends
// "Started", the errors of the data thread to every client, and single messages and errors.
//
// Threads: the report walks run on the data thread, in a monitor's turn or as a pass takes a
// turn up, under stateLock shared; single sends come from the server thread and the data
// thread. Sending only queues (service/frame_sender.h): nobody waits for the network. A failed
// send is not caught: it ends the walk and reaches the caller (the data thread's turn guard).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <json/value.h>
#include <boost/asio/io_service.hpp>

#include "base/thread_annotations.h"
#include "monitor/pm3_monitor.h"
#include "monitor/records.h"
#include "monitor/stroke_phase.h"
#include "service/connection_handle.h"
#include "service/connection_limits.h"
#include "service/data_connection.h"
#include "service/data_monitor.h"
#include "service/shared_frame.h"
#include "service/state_lock.h"

namespace kelvane {

class ConnectionRegistry;
class ObserverFeed;

class ReportFanOut {
 public:
  // The identity strings and the summary secret are the handler's (not owned; they outlive
  // the fan-out, set before the endpoint starts).
  ReportFanOut(ConnectionRegistry& registry, ObserverFeed& feed, const std::string& platform,
               const std::string& version, const std::string& summarySecret)
      : registry_(registry),
        feed_(feed),
        platform_(platform),
        version_(version),
        summarySecret_(summarySecret) {}
  ReportFanOut(const ReportFanOut&) = delete;
  ReportFanOut& operator=(const ReportFanOut&) = delete;

  // --- Where sends go (set up on the server thread) ---

  // The I/O service that runs the sends (nullptr: none, nothing is sent). Written when an
  // endpoint is bound and, under stateLock exclusive, unbound; read by any sender.
  void setSendService(boost::asio::io_service* service) { sendService_ = service; }
  // The I/O service that runs the sends (nullptr when no endpoint is bound): a SendBatch made
  // on it gathers the sends of a walk.
  boost::asio::io_service* sendIoService() const { return sendService_.load(); }
  // Bounds per connection; set before the endpoint starts, read by the server and data threads.
  void setConnectionLimits(const ConnectionLimits& limits) { connectionLimits_ = limits; }
  const ConnectionLimits& connectionLimits() const { return connectionLimits_; }

  // --- Single messages (server thread or data thread) ---

  // The envelope {data, messageType} as our wire text.
  static std::string envelopeText(const std::string& messageType, const Json::Value& data);
  // Writes the envelope {data, messageType} and sends it as one text frame (sendFrame).
  void sendMessage(const std::string& messageType, const Json::Value& data,
                   const ConnectionHandle& connection) const;
  // Queues frame for connection; the server thread sends it (service/frame_sender.h). Nothing
  // for a connection that is not open, or when no endpoint is bound; throws "Endpoint send
  // queue is full" when the process-wide pool is exhausted. Never waits for the network.
  // Takes no lock; a caller off the server thread holds stateLock (the endpoint stays bound).
  void sendFrame(const SharedFramePtr& frame, const ConnectionHandle& connection) const;
  // The same for record's connection, through the strong reference the record holds while
  // its page is open.
  void sendFrame(const SharedFramePtr& frame, const Velmor::DataConnection& record) const
      REQUIRES_SHARED(stateLock);
  // sendMessage("Error", {code, text}, connection); with a deviceNr of 0 or more, {code,
  // text, deviceNr}.
  void sendError(int code, const std::string& text, const ConnectionHandle& connection,
                 int deviceNr = -1) const;
  // "Started" with the monitor's unitCount and the identity strings.
  void sendStarted(const Velmor::DataMonitor& monitor, const ConnectionHandle& connection) const;
  // "TrainingDataUpdate" for one page, hashed over its serverSessionId.
  void sendTrainingData(const Velmor::DataConnection& record, const TrainingData& data) const
      REQUIRES_SHARED(stateLock);

  // --- To many pages (data thread, stateLock shared) ---

  // "Error" to every registered client that is Running or has not yet been told an error
  // since it began to wait, about the monitor on deviceNr: a client hears the same error of
  // the same monitor at most once a second, and one that asked for errorDeviceNr is told
  // deviceNr. Changes the records' reportNextError. A send failure reaches the caller; later
  // clients then get nothing.
  void sendErrorToClients(int code, const std::string& text, int deviceNr)
      REQUIRES_SHARED(stateLock);

  // A monitor's reports (PM3MonitorHandler's, in its turn) to the pages of its device and the
  // observers.
  void onLiveForce(PM3Monitor& monitor, const std::uint16_t* points, std::uint16_t fromIndex,
                   std::uint16_t toCount) REQUIRES_SHARED(stateLock);
  void onStrokePhase(PM3Monitor& monitor, StrokePhase phase, std::int32_t durationMs)
      REQUIRES_SHARED(stateLock);
  // "StrokeDataUpdate", then "StrokeStatisticsUpdate" for the pages that asked.
  void onStrokeData(PM3Monitor& monitor, const StrokeData& data) REQUIRES_SHARED(stateLock);
  void onTrainingData(PM3Monitor& monitor, const TrainingData& data) REQUIRES_SHARED(stateLock);

 private:
  // "StrokeStatisticsUpdate" for the pages that asked (and the observers), after a stroke.
  void sendStrokeStatistics(const PM3Monitor& monitor, const StrokeData& data)
      REQUIRES_SHARED(stateLock);
  // The frame of one live update of monitor: the one place where an update's text is built,
  // once per report (and per variant of its body) for all its receivers.
  SharedFramePtr buildUpdateFrame(const PM3Monitor& monitor, const std::string& messageType,
                                  const Json::Value& body) const;

  ConnectionRegistry& registry_;  // the pages the walks go over
  ObserverFeed& feed_;            // told every report before the pages
  const std::string& platform_;
  const std::string& version_;
  const std::string& summarySecret_;  // shared with the web sites that check the summary's hash
  std::atomic<boost::asio::io_service*> sendService_{nullptr};
  ConnectionLimits connectionLimits_;
};

}  // namespace kelvane
