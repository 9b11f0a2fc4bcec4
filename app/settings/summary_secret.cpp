#include "app/settings/summary_secret.h"

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace kelvane {
namespace {

constexpr char kFirstSecretCharacter = '!';  // the first printable ASCII after the space
constexpr char kLastSecretCharacter = '~';

std::runtime_error malformed(const std::string& where) {
  return std::runtime_error(where + " does not hold a valid summary secret: it must be " +
                            std::to_string(kSummarySecretLength) +
                            " printable ASCII characters without spaces");
}

}  // namespace

bool isWellFormedSummarySecret(const std::string& secret) {
  if (secret.size() != kSummarySecretLength) return false;
  for (char c : secret) {
    if (c < kFirstSecretCharacter || c > kLastSecretCharacter) return false;
  }
  return true;
}

std::string generateSummarySecret() {
  // std::random_device reads the operating system's random source here (getrandom or
  // /dev/urandom on Linux, RtlGenRandom on Windows); the distribution draws each
  // character uniformly, without the bias of a plain modulo.
  std::random_device source;
  std::uniform_int_distribution<int> pick(kFirstSecretCharacter, kLastSecretCharacter);
  std::string secret;
  secret.reserve(kSummarySecretLength);
  while (secret.size() < kSummarySecretLength) secret.push_back(static_cast<char>(pick(source)));
  return secret;
}

std::string loadSummarySecret(SettingsStore& store) {
  if (const char* fromEnvironment = std::getenv(kSummarySecretVariable)) {
    std::string secret(fromEnvironment);
    if (!isWellFormedSummarySecret(secret)) {
      throw malformed(std::string("The environment variable ") + kSummarySecretVariable);
    }
    return secret;
  }
  if (std::optional<std::string> stored = store.readText(kSummarySecretSettingName)) {
    if (!isWellFormedSummarySecret(*stored)) {
      throw malformed(std::string("The setting ") + kSummarySecretSettingName);
    }
    return *stored;
  }
  std::string fresh = generateSummarySecret();
  errno = 0;
  if (!store.writeText(kSummarySecretSettingName, fresh)) {
    // A secret nobody can find again cannot be shared with a web site. The store's place and
    // the system's reason (where it gave one) say what to fix.
    const int reason = errno;
    throw std::runtime_error(
        "Could not store a new summary secret: " + store.describe(kSummarySecretSettingName) +
        " cannot be written" + (reason ? std::string(": ") + std::strerror(reason) : "") +
        ". Make it writable, or give the secret in " + kSummarySecretVariable);
  }
  return fresh;
}

}  // namespace kelvane
