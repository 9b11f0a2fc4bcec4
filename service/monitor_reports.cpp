// Monitor reports turned into client updates. Placeholder bodies: nothing is sent yet.
#include "service/web_socket_handler.h"

namespace Velmor {

void WebSocketHandler::onLiveForce(PM3Monitor*, const std::uint16_t*, std::uint16_t,
                                   std::uint16_t) {}

void WebSocketHandler::onStrokePhase(PM3Monitor*, StrokePhase, std::int32_t) {}

void WebSocketHandler::onStrokeData(PM3Monitor*, StrokeData*) {}

void WebSocketHandler::onTrainingData(PM3Monitor*, TrainingData*) {}

void WebSocketHandler::sendTrainingData(DataConnection&, const TrainingData&) {}

}  // namespace Velmor
