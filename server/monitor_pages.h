// GET /monitors over plain HTTP, behind the pages' Host and Origin rules as /workouts is: the
// monitors found, each with its device number, model, serial number and whether it is ready
// ({"monitors":[{"deviceNr":0,"model":5,"serial":"430000001","present":true}]}). Answers come
// on the server thread from the handler's identity table.
#pragma once

#include <optional>
#include <string>

#include "server/web_pages.h"
#include "service/monitor_identities.h"

namespace kelvane {

// The answer to method on path when path is /monitors; nullopt for every other path. Without
// identities (no handler) the list is empty.
std::optional<WebAnswer> answerMonitorRequest(const std::string& method, const std::string& path,
                                              const MonitorIdentities* identities);

}  // namespace kelvane
