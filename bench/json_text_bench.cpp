// Cost of one outbound message text the size of a stroke message: an envelope whose body has
// thirteen members, among them a 100-point integer force curve and four real numbers.
// Prints messages per second (items_per_second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <json/value.h>

#include "service/wire/json_text.h"

namespace kelvane {
namespace {

Json::Value strokeBody(int stroke) {
  Json::Value body(Json::objectValue);
  body["caloriesPerHour"] = 1123 + stroke % 7;
  body["caloriesTotal"] = 57;
  body["distance"] = 1234 + stroke;
  body["dragFactor"] = 121;
  Json::Value curve(Json::arrayValue);
  for (int i = 0; i < 100; ++i) curve.append((i * 37 + stroke) % 300);
  body["forceCurve"] = curve;
  body["forceCurveCount"] = 100;
  body["power"] = 215;
  body["splitTime"] = 118400.0 + stroke;  // real
  body["strokesPerMinute"] = 28;
  body["strokesPerMinuteAverage"] = 27.4;  // real
  body["time"] = 312000.0;                 // real
  body["workDistance"] = 1234.5 + stroke;  // real
  body["workTime"] = 312456;
  return body;
}

// Building the body and the envelope, then writing the text: what each receiving
// connection costs before the send.
void BuildAndWriteStrokeMessage(benchmark::State& state) {
  int stroke = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    Json::Value envelope(Json::objectValue);
    envelope["messageType"] = "StrokeDataUpdate";
    envelope["data"] = strokeBody(++stroke);
    std::string text = kelvane::writeJsonText(envelope);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_per_message"] = static_cast<double>(bytes);
}
BENCHMARK(BuildAndWriteStrokeMessage);

// Writing only, from a ready value.
void WriteStrokeMessage(benchmark::State& state) {
  Json::Value envelope(Json::objectValue);
  envelope["messageType"] = "StrokeDataUpdate";
  envelope["data"] = strokeBody(1);
  for (auto _ : state) {
    std::string text = kelvane::writeJsonText(envelope);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WriteStrokeMessage);

}  // namespace
}  // namespace kelvane
