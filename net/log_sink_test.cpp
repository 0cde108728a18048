/*
 * Points the sink at a collector that stores lines under a mutex, then checks two things: a Peer's
 * startup refusal reaches that sink, and an overlong LogLine arrives cut to kMaxLogLineChars.
 */
#include "net/log_sink.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/transport.h"

namespace orv::net {
namespace {

std::mutex g_linesMu;
std::vector<std::string> g_lines;

void Collect(const char* line) {
  std::lock_guard<std::mutex> hold(g_linesMu);
  g_lines.emplace_back(line);
}

TEST(LogSink, AdapterLinesGoToTheSinkTheProgramSet) {
  SetLogSink(&Collect);
  std::unique_ptr<Peer> peer = Peer::Create();
  // Starting with 0 connections fails and logs exactly one line, the one checked below.
  EXPECT_FALSE(peer->Startup(0, 0));
  // Restored before the assertions, so a failing check still leaves the default sink for later
  // tests.
  SetLogSink(nullptr);
  std::lock_guard<std::mutex> hold(g_linesMu);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "net: cannot start with 0 connections");
}

TEST(LogSink, LongLinesAreCutNotOverrun) {
  SetLogSink(&Collect);
  const std::string longText(2000, 'x');
  LogLine("%s", longText.c_str());
  SetLogSink(nullptr);
  std::lock_guard<std::mutex> hold(g_linesMu);
  ASSERT_FALSE(g_lines.empty());
  EXPECT_EQ(g_lines.back().size(), static_cast<std::size_t>(kMaxLogLineChars));
}

}  // namespace
}  // namespace orv::net
