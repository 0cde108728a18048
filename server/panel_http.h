// The operators' panel on the status endpoint: the access rules, the state,
// the actions handed to the server's thread, the live stream and the page's
// files (README, "The operators' panel", has the requests and answers).
// Internal to the endpoint over cpp-httplib (status_http.cpp).
//
// Threading: the routes run on the endpoint's workers; everything they
// share is the board (locked), the access counts (locked), the desk and the
// streams (both thread-safe).
#pragma once

#include <functional>
#include <httplib.h>
#include <string>

#include "server/panel_access.h"
#include "server/panel_desk.h"
#include "server/panel_stream.h"
#include "server/status_http.h"

namespace orv::server {

// Every answer of the endpoint carries these.
httplib::Headers SecurityHeaders();

struct PanelContext {
  PanelContext(const StatusBoard& board, std::function<net::Millis()> now, const PanelSetup& setup);

  const StatusBoard& board;
  std::function<net::Millis()> now;
  PanelAccess access;
  PanelDesk* desk;  // null: nothing acts (answers 503)
  PanelStreams streams;
};

// Adds the panel's routes to `http`; `panel` must outlive its use.
void AddPanelRoutes(httplib::Server& http, PanelContext& panel);

// The stream route's word to the worker that runs it: once the library's
// own answer is done (and swallowed), the connection becomes a stream.
// True once per adoption; per thread.
bool TakeStreamAdoption();
// True while the worker's current request is being adopted: the library's
// answer must not reach the socket.
bool StreamAdoptionPending();
// The head a stream's answer starts with.
std::string StreamHead();

// The JSON bodies.
std::string PanelStateJson(const StatusSnapshot& snapshot, net::Millis now);
std::string PanelAnswerJson(const PanelAnswer& answer);
std::string PanelErrorJson(const std::string& error);

}  // namespace orv::server
