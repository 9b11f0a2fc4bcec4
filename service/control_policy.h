// Who may direct the monitors: program a workout, start or cancel a race. Any site's page
// can open a socket to this server, so these requests are taken only from the pages this
// server serves itself (their Origin is the address the socket connected to: "http://" and
// the Host) and from the origins of the setting controlOrigins. A request without an Origin
// is no page of ours either, and is refused like a foreign one.
//
// A pure function; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvane {

// Whether a page connected with these Host and Origin headers (nullopt when absent) may
// direct the monitors.
bool mayDirectMonitors(const std::vector<std::string>& controlOrigins,
                       const std::optional<std::string>& host,
                       const std::optional<std::string>& origin);

}  // namespace kelvane
