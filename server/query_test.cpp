// The query's bytes and the responder's rules: what is answered, what only
// gets a challenge, what gets nothing, and the limits.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "protocol/query_codec.h"
#include "server/query_responder.h"

namespace {

using namespace orv;
using Bytes = std::vector<std::uint8_t>;

// Builds server details whose ids run from 0 to players-1, each named by the prefix followed by
// its id, so ServerWith(3) lists player0, player1 and player2.
query::Info ServerWith(int players, const std::string& namePrefix = "player") {
  query::Info info;
  info.serverName = "Test server";
  info.version = "0.03";
  info.players = players;
  info.maxPlayers = 200;
  for (int id = 0; id < players; ++id) info.list.push_back({id, namePrefix + std::to_string(id)});
  return info;
}

TEST(QueryCodec, RequestAndChallengeRoundTrip) {
  const Bytes request = query::EncodeRequest({0xA1B2C3D4, 513});
  ASSERT_EQ(request.size(), query::kRequestBytes);
  // The token and the first id are written high byte first: 513 is 0x0201, so the request ends
  // with 0x02, 0x01 after the token's four bytes.
  EXPECT_EQ(request, (Bytes{0xFF, 0xFF, 'O', 'Q', 1, 'q', 0xA1, 0xB2, 0xC3, 0xD4, 0x02, 0x01}));
  const auto decoded = query::DecodeRequest(request.data(), request.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->token, 0xA1B2C3D4u);
  EXPECT_EQ(decoded->firstId, 513);

  const Bytes challenge = query::EncodeChallenge(77);
  EXPECT_LE(challenge.size(), request.size());
  EXPECT_EQ(query::DecodeChallenge(challenge.data(), challenge.size()), 77u);
}

TEST(QueryCodec, MalformedRequestsAreRefused) {
  const Bytes good = query::EncodeRequest({});
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases = {{"empty", {}}, {"short", Bytes(good.begin(), good.end() - 1)}};
  Bytes longer = good;
  longer.push_back(0);
  cases.push_back({"one byte too many", longer});
  // Flipping bit 0x20 in bytes 0, 2 and 3 spoils the first four bytes, and bytes 4 and 5 hold the
  // version and the kind, which are changed below.
  for (std::size_t at : {0u, 2u, 3u}) {
    Bytes bad = good;
    bad[at] ^= 0x20;
    cases.push_back({"magic", bad});
  }
  Bytes version = good;
  version[4] = 2;
  cases.push_back({"version", version});
  Bytes kind = good;
  kind[5] = 'c';
  cases.push_back({"kind", kind});
  for (const Case& c : cases) EXPECT_FALSE(query::DecodeRequest(c.bytes.data(), c.bytes.size())) << c.what;
}

// 200 players with long names do not fit one datagram: the pages together
// hold every player once, each page within the limit.
TEST(QueryCodec, AnswerPagesHoldEveryPlayerOnce) {
  const query::Info info = ServerWith(200, std::string(25, 'n'));
  std::set<int> seen;
  int pages = 0;
  std::uint16_t first = 0;
  for (bool more = true; more; ++pages) {
    const Bytes bytes = query::EncodeAnswer(info, first);
    ASSERT_LE(bytes.size(), query::kMaxAnswerBytes);
    const auto page = query::DecodeAnswer(bytes.data(), bytes.size());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->serverName, "Test server");
    EXPECT_EQ(page->version, "0.03");
    EXPECT_EQ(page->players, 200);
    EXPECT_EQ(page->maxPlayers, 200);
    ASSERT_FALSE(page->list.empty());
    for (const query::PlayerEntry& p : page->list) {
      // The second member of insert's result is false for an id already seen, so a player that
      // appears on two pages fails here.
      EXPECT_TRUE(seen.insert(p.id).second) << p.id;
      EXPECT_EQ(p.name, info.list[static_cast<std::size_t>(p.id)].name);
    }
    more = page->more;
    // Each page's last id plus one becomes the next page's first id, and the walk stops once a
    // page reports no more.
    first = static_cast<std::uint16_t>(page->list.back().id + 1);
  }
  EXPECT_EQ(seen.size(), 200u);
  // With 25-character names one page cannot hold all 200 entries, so a single page would mean
  // paging went untested.
  EXPECT_GT(pages, 1);
}

TEST(QueryCodec, LongTextsAreCutAndDamagedAnswersRefused) {
  query::Info info = ServerWith(1);
  info.serverName = std::string(300, 's');
  info.list[0].name = std::string(40, 'p');
  const Bytes bytes = query::EncodeAnswer(info, 0);
  const auto page = query::DecodeAnswer(bytes.data(), bytes.size());
  ASSERT_TRUE(page);
  // A 300-byte server name and a 40-byte player name come back cut to exactly the limits instead
  // of being refused.
  EXPECT_EQ(page->serverName.size(), query::kMaxServerNameBytes);
  EXPECT_EQ(page->list[0].name.size(), query::kMaxPlayerNameBytes);
  // Every strict prefix of a good answer, including the empty one, must be refused.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(query::DecodeAnswer(bytes.data(), cut)) << cut;
}

TEST(SipHash, MatchesTheReferenceVectors) {
  server::QueryKey key{};
  for (int i = 0; i < 16; ++i) key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  // With key bytes 0 to 15 and input bytes counting from 0, length 0 is a tail-only message and
  // length 15 is one whole 8-byte word plus a 7-byte tail.
  std::uint8_t input[15];
  for (int i = 0; i < 15; ++i) input[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(server::SipHash24(key, input, 0), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(server::SipHash24(key, input, 15), 0xa129ca6149be45e5ULL);
}

class ResponderTest : public ::testing::Test {
 protected:
  static constexpr net::Millis kStart = 1000000;
  ResponderTest() : responder_(Key(), [] { return ServerWith(3); }) {}
  static server::QueryKey Key() {
    server::QueryKey key{};
    key[0] = 42;
    return key;
  }
  Bytes Ask(const net::Address& from, std::uint32_t token, net::Millis now = kStart) {
    const Bytes request = query::EncodeRequest({token, 0});
    return responder_.Reply(from, request.data(), request.size(), now);
  }
  const net::Address alice_{0x0A000001, 5000};
  server::QueryResponder responder_;
};

TEST_F(ResponderTest, OnlyAProvenAddressGetsTheAnswer) {
  const Bytes first = Ask(alice_, query::kNoToken);
  const auto token = query::DecodeChallenge(first.data(), first.size());
  ASSERT_TRUE(token);
  EXPECT_LE(first.size(), query::kRequestBytes);

  // The token came from period 1000000 / 30000 = 33, and at kStart + 30000 the period is 34, so
  // Proven still accepts 33 as the last period's token.
  const Bytes answer = Ask(alice_, *token, kStart + server::kTokenPeriodMs);  // the last period's token still works
  const auto info = query::DecodeAnswer(answer.data(), answer.size());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->players, 3);
  EXPECT_EQ(info->list.size(), 3u);

  // The token of one address proves nothing for another, nor for long.
  struct Case {
    const char* what;
    net::Address from;
    net::Millis now;
  } cases[] = {{"other port", {alice_.host, 5001}, kStart},
               {"other host", {0x0A000002, 5000}, kStart},
               {"two periods later", alice_, kStart + 2 * server::kTokenPeriodMs}};
  // Two periods later the period is 35, so neither 35 nor 34 matches 33, and every case gets a
  // fresh challenge instead of the answer.
  for (const Case& c : cases) {
    const Bytes reply = Ask(c.from, *token, c.now);
    EXPECT_TRUE(query::DecodeChallenge(reply.data(), reply.size())) << c.what;
    EXPECT_LE(reply.size(), query::kRequestBytes) << c.what;
  }
}

TEST_F(ResponderTest, MalformedDatagramsGetNothing) {
  // These are too short, the six header bytes with no token or id, and far too long; decoding
  // fails before any rate limit is consulted, so all three count as malformed.
  const Bytes junk[] = {{0xFF, 0xFF}, {0xFF, 0xFF, 'O', 'Q', 1, 'q'}, Bytes(900, 0xFF)};
  for (const Bytes& bytes : junk) EXPECT_TRUE(responder_.Reply(alice_, bytes.data(), bytes.size(), kStart).empty());
  EXPECT_EQ(responder_.counters().malformed, 3);
}

TEST_F(ResponderTest, EachAddressIsLimitedWithoutSpendingTheOthers) {
  int answered = 0;
  // Only the first kQueryBurstPerAddress requests get a challenge, and the remaining two bursts'
  // worth are counted as limited.
  for (int i = 0; i < 3 * server::kQueryBurstPerAddress; ++i) answered += !Ask(alice_, query::kNoToken).empty();
  EXPECT_EQ(answered, server::kQueryBurstPerAddress);
  EXPECT_EQ(responder_.counters().limited, 2 * server::kQueryBurstPerAddress);
  EXPECT_FALSE(Ask({0x0A000009, 1}, query::kNoToken).empty());
  // A second later the bucket has refilled by the rate.
  answered = 0;
  for (int i = 0; i < 3 * server::kQueryBurstPerAddress; ++i) answered += !Ask(alice_, query::kNoToken, kStart + 1000).empty();
  // The emptied bucket has had 1000 ms, and the test expects exactly one second's rate of replies,
  // no more.
  EXPECT_EQ(answered, server::kQueriesPerSecondPerAddress);
}

TEST_F(ResponderTest, AllAddressesTogetherAreLimited) {
  int answered = 0;
  // Each of the 800 hosts is new and asks once, so only the shared bucket of kQueryBurstTotal
  // turns any away, and both a challenge and an answer count as a reply.
  for (std::uint32_t host = 1; host <= 2 * server::kQueryBurstTotal; ++host) answered += !Ask({host, 9}, 0).empty();
  EXPECT_EQ(answered, server::kQueryBurstTotal);
}

}  // namespace
