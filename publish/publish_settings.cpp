#include "publish/publish_settings.h"

#include <json/value.h>

#include <optional>

#include "base/log_text.h"
#include "service/wire/json_text.h"

namespace kelvane {
namespace {

bool hasControlCharacter(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF), as
// MQTT requires of every topic.
bool isUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// A topic level of a configured name: wildcards and control characters would change which
// topics the name stands for; a name that is not UTF-8 or is very long no broker takes.
bool checkLevel(const std::string& level, const char* what, std::string* error) {
  if (level.empty()) {
    *error = std::string(what) + " has an empty topic level";
    return false;
  }
  if (level.size() > kMostTopicLevelBytes) {
    *error = std::string(what) + " has a topic level of " + std::to_string(level.size()) +
             " bytes; at most " + std::to_string(kMostTopicLevelBytes) + " are allowed";
    return false;
  }
  if (!isUtf8(level)) {
    *error = std::string(what) + " is not UTF-8 text";
    return false;
  }
  if (level.find_first_of("+#") != std::string::npos) {
    *error = std::string(what) + " may not hold the MQTT wildcards + and #";
    return false;
  }
  if (hasControlCharacter(level)) {
    *error = std::string(what) + " may not hold control characters";
    return false;
  }
  return true;
}

// Decimal digits only, 1 to 65535.
std::optional<std::uint16_t> portNumber(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

bool parseBrokerAddress(const std::string& text, std::string* host, std::uint16_t* port,
                        std::string* error) {
  std::string name = text;
  std::string portText;
  bool portGiven = false;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
      *error = "the broker address '" + loggedValue(text) + "' is not [IPV6] or [IPV6]:PORT";
      return false;
    }
    name = text.substr(1, close - 1);
    portGiven = close + 1 < text.size();
    if (portGiven) portText = text.substr(close + 2);
  } else {
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
      *error = "the broker address '" + loggedValue(text) + "' looks like IPv6: write it as [" +
               loggedValue(text) + "]";
      return false;
    }
    if (colon != std::string::npos) {
      name = text.substr(0, colon);
      portText = text.substr(colon + 1);
      portGiven = true;
    }
  }
  if (name.empty() || hasControlCharacter(name) || name.find_first_of(" /") != std::string::npos) {
    *error = "the broker address '" + loggedValue(text) + "' has no usable host name";
    return false;
  }
  std::uint16_t number = kMqttDefaultPort;
  if (portGiven) {
    const std::optional<std::uint16_t> value = portNumber(portText);
    if (!value) {
      *error =
          "the broker port in '" + loggedValue(text) + "' is not a whole number from 1 to 65535";
      return false;
    }
    number = *value;
  }
  *host = name;
  *port = number;
  return true;
}

std::string brokerAddressText(const std::string& host, std::uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool checkStationName(const std::string& name, std::string* error) {
  if (name.find('/') != std::string::npos) {
    *error =
        "the station name '" + loggedValue(name) + "' may not hold '/' (it is one topic level)";
    return false;
  }
  return checkLevel(name, "the station name", error);
}

bool checkTopicPrefix(const std::string& prefix, std::string* error) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = prefix.find('/', start);
    const std::string level =
        prefix.substr(start, slash == std::string::npos ? slash : slash - start);
    if (!checkLevel(level, "the topic prefix", error)) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

std::string stationTopicRoot(const PublishSettings& settings) {
  return settings.prefix + "/" + settings.station + "/";
}

std::string statusTopic(const PublishSettings& settings) {
  return stationTopicRoot(settings) + "status";
}

std::string onlineStatusText(const std::string& version, int monitors) {
  Json::Value status(Json::objectValue);
  status["status"] = "online";
  status["version"] = version;
  status["monitors"] = monitors;
  std::string text;
  appendJsonText(text, status);
  return text;
}

std::string offlineStatusText() {
  Json::Value status(Json::objectValue);
  status["status"] = "offline";
  std::string text;
  appendJsonText(text, status);
  return text;
}

}  // namespace kelvane
