// For Windows tests: talks to the relay stand-in's control API over a plain socket (the
// transport under test only does GET and HEAD), and reads the environment with_relay.py set.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/env.h"

namespace tw::testing {

inline std::string requiredEnv(const char* name) {
  std::string v = getEnv(name);
  if (v.empty()) ADD_FAILURE() << name << " is not set: run this test through tests/support/relay/with_relay.py";
  return v;
}

inline int relayPort() { return std::atoi(requiredEnv("TW_RELAY_PORT").c_str()); }

// One HTTP/1.0 exchange with the stand-in; returns the response body.
inline std::string standinCall(const std::string& method, const std::string& path, const std::string& body = "") {
  static bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return {};
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(relayPort()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    ADD_FAILURE() << "cannot reach the relay stand-in";
    return {};
  }
  std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  send(s, request.data(), static_cast<int>(request.size()), 0);
  std::string answer;
  char buf[65536];
  for (int n; (n = recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  closesocket(s);
  const size_t split = answer.find("\r\n\r\n");
  return split == std::string::npos ? std::string() : answer.substr(split + 4);
}

inline void standinReset() { standinCall("POST", "/_control/reset"); }
inline void standinConfig(const std::string& json) { standinCall("POST", "/_control/config", json); }
inline std::string standinJournal() { return standinCall("GET", "/_control/journal"); }

inline size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace tw::testing
