// The Fitness Machine Service (FTMS 1.0) as a rower uses it: the service's and its
// characteristics' UUIDs, the Rower Data flag bits, the feature bits, the control point's op
// codes and result codes, the status codes and the advertisement's service data. Every byte
// of the service is named here once. Plain constants.
#pragma once

#include <cstdint>

namespace kelvane::ftms {

// 128-bit forms of the SIG's 16-bit UUIDs, as BlueZ's D-Bus API takes them.
inline constexpr const char* kServiceUuid = "00001826-0000-1000-8000-00805f9b34fb";
inline constexpr const char* kFeatureUuid = "00002acc-0000-1000-8000-00805f9b34fb";
inline constexpr const char* kRowerDataUuid = "00002ad1-0000-1000-8000-00805f9b34fb";
inline constexpr const char* kTrainingStatusUuid = "00002ad3-0000-1000-8000-00805f9b34fb";
inline constexpr const char* kMachineStatusUuid = "00002ada-0000-1000-8000-00805f9b34fb";
inline constexpr const char* kControlPointUuid = "00002ad9-0000-1000-8000-00805f9b34fb";
// The advertisement's service UUID and service data key, in BlueZ's short form.
inline constexpr const char* kServiceShortUuid = "1826";

// Rower Data flags: which fields follow the flags, in this order.
inline constexpr std::uint16_t kMoreData = 1u << 0;  // set: stroke rate and count are absent
inline constexpr std::uint16_t kAverageStrokeRate = 1u << 1;
inline constexpr std::uint16_t kTotalDistance = 1u << 2;
inline constexpr std::uint16_t kInstantaneousPace = 1u << 3;
inline constexpr std::uint16_t kAveragePace = 1u << 4;
inline constexpr std::uint16_t kInstantaneousPower = 1u << 5;
inline constexpr std::uint16_t kAveragePower = 1u << 6;
inline constexpr std::uint16_t kResistanceLevel = 1u << 7;
inline constexpr std::uint16_t kExpendedEnergy = 1u << 8;
inline constexpr std::uint16_t kHeartRate = 1u << 9;
inline constexpr std::uint16_t kMetabolicEquivalent = 1u << 10;
inline constexpr std::uint16_t kElapsedTime = 1u << 11;
inline constexpr std::uint16_t kRemainingTime = 1u << 12;

// With the default ATT MTU of 23 a notification carries 20 bytes of value.
inline constexpr std::size_t kDefaultNotificationBytes = 20;

// Fitness Machine Features (the first uint32 of 0x2ACC).
inline constexpr std::uint32_t kFeatureCadence = 1u << 1;
inline constexpr std::uint32_t kFeatureTotalDistance = 1u << 2;
inline constexpr std::uint32_t kFeaturePace = 1u << 5;
inline constexpr std::uint32_t kFeatureExpendedEnergy = 1u << 9;
inline constexpr std::uint32_t kFeatureHeartRate = 1u << 10;
inline constexpr std::uint32_t kFeatureElapsedTime = 1u << 12;
inline constexpr std::uint32_t kFeaturePower = 1u << 14;

// Control point op codes and the response's result codes.
inline constexpr std::uint8_t kRequestControl = 0x00;
inline constexpr std::uint8_t kReset = 0x01;
inline constexpr std::uint8_t kStartOrResume = 0x07;
inline constexpr std::uint8_t kStopOrPause = 0x08;
inline constexpr std::uint8_t kResponseCode = 0x80;
inline constexpr std::uint8_t kStopParameter = 0x01;
inline constexpr std::uint8_t kPauseParameter = 0x02;

inline constexpr std::uint8_t kSuccess = 0x01;
inline constexpr std::uint8_t kOpCodeNotSupported = 0x02;
inline constexpr std::uint8_t kInvalidParameter = 0x03;
inline constexpr std::uint8_t kOperationFailed = 0x04;
inline constexpr std::uint8_t kControlNotPermitted = 0x05;

// Fitness Machine Status op codes (0x2ADA).
inline constexpr std::uint8_t kStatusReset = 0x01;
inline constexpr std::uint8_t kStatusStoppedOrPaused = 0x02;
inline constexpr std::uint8_t kStatusStartedOrResumed = 0x04;
inline constexpr std::uint8_t kStatusControlLost = 0xFF;

// Training Status (0x2AD3): a flags byte (0: no status text), then the status.
inline constexpr std::uint8_t kTrainingIdle = 0x01;
inline constexpr std::uint8_t kTrainingManualMode = 0x0D;
inline constexpr std::uint8_t kTrainingPreWorkout = 0x0E;
inline constexpr std::uint8_t kTrainingPostWorkout = 0x0F;

// The advertisement's FTMS service data: flags (machine available), then the uint16 machine
// type with the rower bit. Apps that find no service data have taken rowers for bikes.
inline constexpr std::uint8_t kMachineAvailable = 0x01;
inline constexpr std::uint16_t kMachineTypeRower = 1u << 4;

}  // namespace kelvane::ftms
