// The one threading seam: Boost.Thread everywhere, std::thread in the mingw build, where
// Debian ships no compiled Boost.Thread. Both offer construction from a callable, join()
// and joinable(); that is all the code may use of kelvane::Thread.
#pragma once

#include <chrono>

#if defined(_WIN32)
#include <thread>
namespace kelvane {
using Thread = std::thread;
inline void sleepFor(std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
}
}  // namespace kelvane
#else
#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>
namespace kelvane {
using Thread = boost::thread;
inline void sleepFor(std::chrono::milliseconds d) {
  boost::this_thread::sleep_for(boost::chrono::milliseconds(d.count()));
}
}  // namespace kelvane
#endif
