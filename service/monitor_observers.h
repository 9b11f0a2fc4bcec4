// MonitorObservers: the observers of the client service, any number of each kind, each with
// the session text its summaries are hashed over. They are told in the order they were added.
//
// Threads: add and remove may be called from any thread at any time, but not from inside an
// observer's call: the walks (on the data thread) hold the list's lock shared while they call
// the observers. Once remove has returned, the observer is not called again and may be
// destroyed.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

#include "service/monitor_message_observer.h"
#include "service/monitor_record_observer.h"

namespace kelvane {

class MonitorObservers {
 public:
  MonitorObservers() = default;
  MonitorObservers(const MonitorObservers&) = delete;
  MonitorObservers& operator=(const MonitorObservers&) = delete;

  // observer (not owned) is told every message, its summaries hashed over sessionId. Adding
  // one that is already there changes nothing.
  void add(MonitorMessageObserver* observer, const std::string& sessionId) {
    addTo(messageObservers_, messageCount_, observer, sessionId);
  }
  void add(MonitorRecordObserver* observer, const std::string& sessionId) {
    addTo(recordObservers_, recordCount_, observer, sessionId);
  }
  void remove(MonitorMessageObserver* observer) {
    removeFrom(messageObservers_, messageCount_, observer);
  }
  void remove(MonitorRecordObserver* observer) {
    removeFrom(recordObservers_, recordCount_, observer);
  }

  // Cheap checks for the hot paths: nothing is built for observers when there are none.
  bool hasMessageObservers() const { return messageCount_.load(std::memory_order_acquire) > 0; }
  bool hasRecordObservers() const { return recordCount_.load(std::memory_order_acquire) > 0; }
  bool any() const { return hasMessageObservers() || hasRecordObservers(); }

  // call(observer, sessionId) for each observer of the kind, in the order they were added.
  template <typename Call>
  void forEachMessageObserver(Call call) const {
    forEach(messageObservers_, call);
  }
  template <typename Call>
  void forEachRecordObserver(Call call) const {
    forEach(recordObservers_, call);
  }

 private:
  template <typename Observer>
  struct Entry {
    Observer* observer;
    std::string sessionId;
  };

  template <typename Observer>
  void addTo(std::vector<Entry<Observer>>& list, std::atomic<int>& count, Observer* observer,
             const std::string& sessionId) {
    if (!observer) return;
    boost::unique_lock<boost::shared_mutex> guard(lock_);
    for (const Entry<Observer>& entry : list) {
      if (entry.observer == observer) return;
    }
    list.push_back({observer, sessionId});
    count.store(static_cast<int>(list.size()), std::memory_order_release);
  }

  template <typename Observer>
  void removeFrom(std::vector<Entry<Observer>>& list, std::atomic<int>& count, Observer* observer) {
    boost::unique_lock<boost::shared_mutex> guard(lock_);
    list.erase(std::remove_if(
                   list.begin(), list.end(),
                   [observer](const Entry<Observer>& entry) { return entry.observer == observer; }),
               list.end());
    count.store(static_cast<int>(list.size()), std::memory_order_release);
  }

  template <typename Observer, typename Call>
  void forEach(const std::vector<Entry<Observer>>& list, Call& call) const {
    boost::shared_lock<boost::shared_mutex> guard(lock_);
    for (const Entry<Observer>& entry : list) call(*entry.observer, entry.sessionId);
  }

  // Guards both lists; held exclusive by add and remove, shared for a walk.
  mutable boost::shared_mutex lock_;
  std::vector<Entry<MonitorMessageObserver>> messageObservers_;
  std::vector<Entry<MonitorRecordObserver>> recordObservers_;
  // The lists' sizes, written under lock_, read without it by the hot paths' checks.
  std::atomic<int> messageCount_{0};
  std::atomic<int> recordCount_{0};
};

}  // namespace kelvane
