// orvbot: a headless player. Joins a server, optionally walks a straight path,
// sends every line of standard input as chat, prints everything it receives,
// and says "disconnect" at the end. Operators use it to check a server is up.
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bot/bot_client.h"
#include "bot/bot_options.h"
#include "cli/line_reader.h"
#include "platform/console_input.h"
#include "platform/stop_signals.h"

namespace {

using orv::bot::BotClient;
using orv::bot::BotOptions;
using orv::bot::Incoming;

constexpr int kStandardInput = 0;  // the descriptor, in POSIX and in Microsoft's C run time
constexpr int kExitNotJoined = 1;
constexpr int kPollSliceMs = 50;  // how soon a stop request or a lost server is noticed

// Once the printer thread runs, it is the only one writing to standard output.
void PrintLine(const std::string& line) { std::cout << line << std::endl; }

bool ShouldStop(const BotClient& bot) { return !bot.connected() || orv::platform::StopRequested(); }

void PrintUntil(BotClient& bot, const std::atomic<bool>& done) {
  while (!done.load()) {
    const std::optional<Incoming> in = bot.Receive(kPollSliceMs);
    if (!in) continue;
    PrintLine(orv::bot::Describe(*in));
    std::string given;
    if (!in->isEvent && orv::protocol::ReadNameHere(in->text.c_str(), &given)) {
      std::cerr << "orvbot: the server knows us as " << given << std::endl;
    }
  }
}

constexpr char kServerLinePrefix[] = "Server: ";

// The server says why it refuses in a chat line of its own just before it
// closes ("Server: the server is full ..."); empty when it said nothing.
std::string RefusalReason(const std::vector<Incoming>& seen) {
  for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
    if (!it->isEvent && it->text.rfind(kServerLinePrefix, 0) == 0) {
      return orv::bot::Describe(*it).substr(sizeof kServerLinePrefix - 1);
    }
  }
  return {};
}

int ReportJoinFailure(orv::bot::JoinResult result, const BotOptions& o, const std::vector<Incoming>& seen) {
  const std::string where = o.host + ":" + std::to_string(o.port);
  switch (result) {
    case orv::bot::JoinResult::Refused: {
      const std::string reason = RefusalReason(seen);
      std::cerr << "orvbot: " << where << " refused us: "
                << (reason.empty() ? "it closed the connection before accepting" : reason) << "\n";
      break;
    }
    case orv::bot::JoinResult::Unresolved:
      std::cerr << "orvbot: cannot resolve host '" << o.host << "'\n";
      break;
    case orv::bot::JoinResult::Failed:
      std::cerr << "orvbot: can't connect to server at " << where << ": no answer\n";
      break;
    default:
      std::cerr << "orvbot: connected to " << where << " but it did not accept us\n";
      break;
  }
  return kExitNotJoined;
}

// Sleeps until `when`; false as soon as the session should end instead.
bool SleepUntil(const BotClient& bot, std::chrono::steady_clock::time_point when) {
  for (;;) {
    if (!bot.connected()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        when - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    const int slice = left.count() < kPollSliceMs ? static_cast<int>(left.count()) : kPollSliceMs;
    if (orv::platform::WaitForStop(slice)) return false;
  }
}

// One walk from `from` to `to`; false as soon as the session should end.
bool Walk(BotClient& bot, const BotOptions& o, const orv::bot::Point& from, const orv::bot::Point& to) {
  const auto period = std::chrono::duration<double>(1.0 / o.rate);
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < o.moves; ++k) {
    const orv::bot::Point p = orv::bot::PointOnPath(from, to, k, o.moves);
    // The walk's last position is where the player stays: it must arrive.
    const bool last = k + 1 == o.moves;
    bot.Send(orv::protocol::MakeMove(p.x, p.y, p.z, 1),
             last ? orv::protocol::Urgency::kSettling : orv::protocol::Urgency::kRoutine);
    const auto next =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * (k + 1));
    if (!SleepUntil(bot, next)) return false;
  }
  return true;
}

// With --stay the walk turns round at each end until the server or a stop
// signal ends the session.
void SendMoves(BotClient& bot, const BotOptions& o) {
  if (o.moves == 0 || !Walk(bot, o, o.from, o.to)) return;
  for (bool back = true; o.stay; back = !back) {
    if (!(back ? Walk(bot, o, o.to, o.from) : Walk(bot, o, o.from, o.to))) return;
  }
}

void SendTypedLines(BotClient& bot) {
  orv::cli::LineReader reader(kStandardInput);
  std::string line;
  while (!ShouldStop(bot)) {
    const orv::cli::LineReader::Result r = reader.Next(kPollSliceMs, &line);
    if (r == orv::cli::LineReader::Result::End) return;
    if (r != orv::cli::LineReader::Result::Line || line.empty()) continue;
    // The transport refuses a payload that starts with a control character.
    if (!bot.Send(orv::protocol::MakeChat(line.c_str()))) {
      std::cerr << "orvbot: line not sent: the transport refused it" << std::endl;
    }
  }
}

void Linger(const BotClient& bot, int ms) {
  SleepUntil(bot, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

int Play(BotClient& bot, const BotOptions& o) {
  std::vector<Incoming> seen;
  const orv::bot::JoinResult joined =
      bot.Join(o.host.c_str(), o.port, orv::bot::kDefaultJoinTimeoutMs, &seen);
  for (const Incoming& in : seen) PrintLine(orv::bot::Describe(in));
  if (joined != orv::bot::JoinResult::Joined) return ReportJoinFailure(joined, o, seen);

  // Someone typing needs to know how to get out; a pipe or a script does not.
  if (orv::platform::StandardInputIsTerminal()) {
    std::cerr << "orvbot: joined as " << o.name << "; type a line and Enter to chat, "
              << "Ctrl+D to leave, Ctrl+C to stop at once" << std::endl;
  }
  std::atomic<bool> done{false};
  std::thread printer(PrintUntil, std::ref(bot), std::cref(done));
  if (!o.say.empty()) bot.Send(orv::protocol::MakeChat(o.say.c_str()));
  SendMoves(bot, o);
  SendTypedLines(bot);
  Linger(bot, o.lingerMs);
  bot.Leave();  // does nothing once the connection is gone
  done = true;
  printer.join();
  if (!bot.connected()) {
    std::cerr << "orvbot: the server closed the connection\n";
    return kExitNotJoined;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const orv::bot::ParsedBotOptions parsed = orv::bot::ParseBotOptions(argc, argv);
  if (parsed.outcome != orv::cli::Outcome::Run) {
    return orv::cli::Finish({parsed.outcome, parsed.error}, "orvbot", orv::bot::BotUsageText(), std::cout,
                            std::cerr);
  }
  orv::platform::BlockStopSignals();
  BotClient bot(parsed.options.name);
  if (!bot.started()) {
    std::cerr << "orvbot: could not open a local UDP socket\n";
    return kExitNotJoined;
  }
  return Play(bot, parsed.options);
}
