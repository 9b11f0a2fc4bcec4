// A loopback stand-in for intervals.icu's activity upload, answering as the service's public
// API documents it: POST /api/v1/athlete/<id>/activities with basic authentication (user
// "API_KEY", the athlete's key as password) and a multipart/form-data body whose part "file"
// is the activity file. A wrong key is 401 with a JSON error; a request that is not such an
// upload is 400 or 404; an upload is 201 with the new activity's id. Answers can be scripted
// ahead (503, 429 with Retry-After) to fail the way the service does under load.
//
// Each upload is kept for the test: the athlete, the external id, the file's name and bytes,
// and whether the file is a whole FIT (header, both CRCs).
//
// Threads: its own thread serves on 127.0.0.1; every method may be called from the test's.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::test {

struct FakeUpload {
  std::string athleteId;
  std::string externalId;
  std::string fileName;
  std::string file;
  bool wholeFit = false;
};

struct ScriptedAnswer {
  int status = 503;
  std::string retryAfter;  // the Retry-After header, where given
};

class FakeIntervals {
 public:
  // Serves on port (0: any free one) of 127.0.0.1, taking apiKey for athleteId.
  FakeIntervals(std::string athleteId, std::string apiKey, std::uint16_t port = 0);
  ~FakeIntervals();
  FakeIntervals(const FakeIntervals&) = delete;
  FakeIntervals& operator=(const FakeIntervals&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The next uploads are answered so, one each, before uploads are taken again.
  void script(std::vector<ScriptedAnswer> answers);
  // The key the service takes from now on (an old one is then 401).
  void setApiKey(const std::string& apiKey);

  std::vector<FakeUpload> uploads() const;
  int requests() const { return requests_; }
  int unauthorised() const { return unauthorised_; }
  // Waits up to timeoutMs for at least count requests; whether they came.
  bool waitForRequests(int count, int timeoutMs) const;

 private:
  void serve();
  void answer(int client);

  std::string athleteId_;
  std::string apiKey_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> unauthorised_{0};
  mutable std::mutex mutex_;
  std::deque<ScriptedAnswer> scripted_;
  std::vector<FakeUpload> uploads_;
  std::thread thread_;
};

}  // namespace kelvane::test
