#include <windows.h>

#include <winhttp.h>

#include <memory>
#include <string>

#include "upload/http_post.h"

namespace kelvane::upload {
namespace {

constexpr std::size_t kMostBodyBytes = 64 * 1024;

struct HandleCloser {
  void operator()(void* handle) const {
    if (handle) WinHttpCloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::wstring wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(const wchar_t* text, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out += text[i] < 128 ? static_cast<char>(text[i]) : '?';
  return out;
}

// Base64 of text (RFC 4648), for the Authorization header.
std::string base64(const std::string& text) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    const unsigned n = static_cast<unsigned char>(text[i]) << 16 |
                       static_cast<unsigned char>(text[i + 1]) << 8 |
                       static_cast<unsigned char>(text[i + 2]);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
  }
  if (i + 1 == text.size()) {
    const unsigned n = static_cast<unsigned char>(text[i]) << 16;
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    const unsigned n =
        static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8;
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
  }
  return out;
}

std::string failure(const char* what) {
  return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

HttpAnswer httpPost(const HttpPost& post) {
  HttpAnswer answer;
  const std::wstring url = wide(post.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    answer.error = "the address is not a URL";
    return answer;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  Handle session(WinHttpOpen(L"Kelvane", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    answer.error = failure("the HTTP client could not start");
    return answer;
  }
  const int ms = post.timeoutSeconds * 1000;
  WinHttpSetTimeouts(session.get(), ms, 20000, ms, ms);
  Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) {
    answer.error = failure("cannot reach the host");
    return answer;
  }
  Handle request(WinHttpOpenRequest(connection.get(), L"POST", path.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) {
    answer.error = failure("cannot open the request");
    return answer;
  }
  // Redirects are not followed: the credentials go only to the address given.
  DWORD redirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &redirects, sizeof redirects);
  // Basic authentication sent with the request itself (WinHTTP's own credentials wait for a
  // challenge, and the service answers a request without them with a final 401).
  const std::wstring headers = L"Content-Type: " + wide(post.contentType) +
                               L"\r\nAuthorization: Basic " +
                               wide(base64(post.user + ":" + post.password)) + L"\r\n";
  if (!WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(-1L),
                          const_cast<char*>(post.body.data()), static_cast<DWORD>(post.body.size()),
                          static_cast<DWORD>(post.body.size()), 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    answer.error = failure("no answer");
    return answer;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  answer.status = static_cast<int>(status);
  wchar_t retry[32];
  DWORD retrySize = sizeof retry;
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RETRY_AFTER, WINHTTP_HEADER_NAME_BY_INDEX,
                          retry, &retrySize, WINHTTP_NO_HEADER_INDEX)) {
    answer.retryAfterSeconds = retryAfterSeconds(narrow(retry, retrySize / sizeof(wchar_t)));
  }
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.get(), &available) || available == 0) break;
    std::string chunk(available, '\0');
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), chunk.data(), available, &read) || read == 0) break;
    if (answer.body.size() < kMostBodyBytes)
      answer.body.append(chunk.data(),
                         std::min<std::size_t>(read, kMostBodyBytes - answer.body.size()));
  }
  return answer;
}

}  // namespace kelvane::upload
