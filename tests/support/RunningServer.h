#pragma once

#include "web/http/Server.h"

#include <httplib.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

// A server on a free port of the loopback interface, serving on a thread of its own until the end
// of the test.
class RunningServer {
public:
  explicit RunningServer(web::ServerSettings settings) : server_(onAnyPort(std::move(settings))) {
    server_.bind();
    thread_ = std::thread([this] { server_.run(); });
  }
  ~RunningServer() {
    server_.stop();
    thread_.join();
  }
  RunningServer(const RunningServer &) = delete;
  RunningServer &operator=(const RunningServer &) = delete;

  web::Server &server() { return server_; }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_.port());
    c.set_url_encode(false); // the paths of the tests go out exactly as written
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    return c;
  }

  // What a browser's navigation says it accepts, without which GET / is no page load.
  static inline const httplib::Headers kPageLoad = {
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"}};

  // Opens a session as a browser's first GET / does; returns its id, or "" when not admitted.
  std::string open() {
    auto res = client().Get("/", kPageLoad);
    std::smatch match;
    if (!res || res->status != 200 ||
        !std::regex_search(res->body, match, std::regex("\"session\":\"([0-9a-f]{32})\"")))
      return "";
    return match[1];
  }

  httplib::Result event(const std::string &session, const std::string &body) {
    return client().Post(("/s/" + session + "/event").c_str(), body, "application/json");
  }

private:
  static web::ServerSettings onAnyPort(web::ServerSettings s) {
    s.port = 0;
    return s;
  }

  web::Server server_;
  std::thread thread_;
};
