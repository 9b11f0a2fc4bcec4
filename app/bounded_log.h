// The log's bound: std::cout (where every diagnostic line goes) writes through a counting
// buffer onto the C runtime's stdout, which the shell has made the log file. Once the file
// has reached its bound, at the next line end, the shell's startAfresh moves it to the
// previous file (Kelvane.Log.1, replacing the one before) and opens an empty one, which
// begins with a line saying so. The bound is the setting "logMaxBytes".
//
// Threads: installed once at start-up on the shell's thread, before any other thread; then
// any thread may write to std::cout. One mutex serialises the writes and the move, so a
// move never splits a write. The buffer is never destroyed (threads log until the process
// ends).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/settings/setting_table.h"
#include "app/settings/settings_store.h"

namespace kelvane {

inline constexpr const char* kLogMaxBytesSettingName = settingName("logMaxBytes");
// About an hour of a connection flood at 4000 connections a second; days of ordinary use.
inline constexpr std::uint64_t kDefaultLogMaxBytes = 10 * 1024 * 1024;
// A line that reaches this far past the bound moves the file mid-line (its rest goes on in
// the fresh file), so no line keeps the file growing: a file never holds more than the
// bound, this and the line that begins it.
inline constexpr std::uint64_t kLogLineSlack = 64 * 1024;

// The setting, or the default when it is missing. nullopt with *error, a message naming the
// setting, when it holds anything but a whole number from 1 to 4294967295 (0, -5, abc, 1e23):
// a bound the user meant to set is not silently replaced.
std::optional<std::uint64_t> readLogMaxBytes(SettingsStore& store, std::string* error);

// The file that keeps the log's previous part: path + ".1".
std::string previousLogPath(const std::string& path);

// Moves the full log away and makes stdout an empty log file again (stdout has been
// flushed). false with the reason in *error when the file could not be moved; the log then
// starts afresh all the same when it could be reopened, and stays as it is otherwise.
using StartLogAfresh = std::function<bool(std::string* error)>;

// Makes std::cout write through the bound, the file being empty now. previousName names
// the previous file in the line that begins each fresh one.
void boundStandardOutput(std::uint64_t maxBytes, const std::string& previousName,
                         StartLogAfresh startAfresh);

}  // namespace kelvane
