/*
 * Tests the UDP discovery responder from outside. Each fixture builds a Dispatcher, whose
 * constructor binds the fixed port, and starts its receive thread. The test registers rows with
 * updateCamera and showCamera, then a test UDP client sends JSON discover requests and reads the
 * replies. A reply is a JSON array of the visible rows whose type matches, in first-registration
 * order, with each object's keys sorted. Datagrams that are not well-formed discover requests, or
 * that are longer than 511 bytes, get no reply. A flooding source is held to ReplyLimiter's burst
 * and rate.
 */
#include "discovery/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "support/udp_client.h"

namespace qorv {
namespace {

// Every test program has a network namespace of its own, so the fixed
// discovery port is free.
constexpr uint16_t kPort = 50000;

// The type is pasted in without escaping, so callers pass plain words only.
std::string discover(const std::string& type) {
  return R"({"action":"discover","type":")" + type + R"("})";
}

// Spaces up to the 511 bytes the dispatcher reads, then 'x' up to `size`: the
// first 511 bytes still parse, so only the length check drops the datagram.
std::string padded(std::string text, size_t size) {
  text.resize(std::min<size_t>(size, 511), ' ');
  // For size 600, bytes 0 to 510 are the request followed by spaces, and bytes 511 to 599 are 89
  // 'x'. For a size of 511 or less, this resize does nothing.
  text.resize(size, 'x');
  return text;
}

// DiscoveryRow is an aggregate filled in the order type, ip, port, name, serial, free, as the
// printer row in the first test also shows.
DiscoveryRow camera(const std::string& ip, uint16_t port, const std::string& name, uint32_t serial,
                    bool free) {
  return DiscoveryRow{"camera", ip, port, name, serial, free};
}

class DispatcherTest : public testing::Test {
 protected:
  // The socket is already bound by the constructor, so requests sent after start are answered by
  // the receive thread.
  void SetUp() override { dispatcher_.start(); }

  // Returns the first datagram the client receives after sending, or an empty optional when none
  // comes. A stray earlier reply would therefore shift every later comparison.
  std::optional<std::string> ask(const std::string& datagram) {
    client_.send(datagram, kPort);
    return client_.receive();
  }

  // Constructed before SetUp runs, so a taken port fails the fixture before any test body.
  Dispatcher dispatcher_{kPort};
  test::UdpClient client_;
};

// The printer row sits between the two cameras and must be skipped without reordering them. Keys
// come out as free, ip, name, port, serial, type, which is alphabetical and not the field order.
TEST_F(DispatcherTest, RepliesWithMatchingRowsInRegistrationOrderAndSortedKeys) {
  dispatcher_.updateCamera(camera("10.1.2.3", 8080, "sim-mono16", 1000000, true));
  dispatcher_.updateCamera(DiscoveryRow{"printer", "10.1.2.3", 9100, "laser", 7, true});
  dispatcher_.updateCamera(camera("10.1.2.3", 8081, "sim-color", 2000001, false));

  EXPECT_EQ(ask(discover("camera")),
            R"([{"free":true,"ip":"10.1.2.3","name":"sim-mono16","port":8080,"serial":1000000,)"
            R"("type":"camera"},{"free":false,"ip":"10.1.2.3","name":"sim-color","port":8081,)"
            R"("serial":2000001,"type":"camera"}])");
}

TEST_F(DispatcherTest, TypeWithoutRowsGetsEmptyArray) {
  dispatcher_.updateCamera(camera("10.1.2.3", 8080, "sim-mono16", 1000000, true));
  EXPECT_EQ(ask(discover("printer")), "[]");
}

// Rows are keyed by ip and port together. The second call shares port 8080 but not the ip, so it
// adds a row. The third call replaces the first row in its original position.
TEST_F(DispatcherTest, UpdateCameraOverwritesTheRowWithTheSameIpAndPort) {
  dispatcher_.updateCamera(camera("10.1.2.3", 8080, "first", 1, true));
  dispatcher_.updateCamera(camera("10.9.9.9", 8080, "other host", 2, true));
  dispatcher_.updateCamera(camera("10.1.2.3", 8080, "second", 3, false));

  EXPECT_EQ(ask(discover("camera")),
            R"([{"free":false,"ip":"10.1.2.3","name":"second","port":8080,"serial":3,)"
            R"("type":"camera"},{"free":true,"ip":"10.9.9.9","name":"other host","port":8080,)"
            R"("serial":2,"type":"camera"}])");
}

TEST_F(DispatcherTest, HiddenCameraIsLeftOutUntilShownAgainInItsPlace) {
  dispatcher_.updateCamera(camera("10.1.2.3", 8080, "lost", 1, true));
  dispatcher_.updateCamera(camera("10.1.2.3", 8081, "open", 2, true));
  // showCamera is given only the port, so the single row at 8080 is hidden.
  dispatcher_.showCamera(8080, false);
  // A reservation's change meanwhile updates the row, still left out.
  dispatcher_.updateCamera(camera("10.1.2.3", 8080, "lost", 1, false));
  EXPECT_EQ(ask(discover("camera")),
            R"([{"free":true,"ip":"10.1.2.3","name":"open","port":8081,"serial":2,)"
            R"("type":"camera"}])");
  // Shown again, the row returns to its first place and carries the free value from the update
  // made while it was hidden.
  dispatcher_.showCamera(8080, true);
  EXPECT_EQ(ask(discover("camera")),
            R"([{"free":false,"ip":"10.1.2.3","name":"lost","port":8080,"serial":1,)"
            R"("type":"camera"},{"free":true,"ip":"10.1.2.3","name":"open","port":8081,)"
            R"("serial":2,"type":"camera"}])");
}

TEST_F(DispatcherTest, NameThatIsNotUtf8IsWrittenWithReplacementCharacter) {
  // 0xFF never occurs in UTF-8, so the reply must carry U+FFFD, the bytes EF BF BD, in its place.
  dispatcher_.updateCamera(camera("10.1.2.3", 8080, "cam\xff", 1, true));
  const auto reply = ask(discover("camera"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_NE(reply->find("\"name\":\"cam\xEF\xBF\xBD\""), std::string::npos) << *reply;
  // The receive thread is still answering.
  EXPECT_EQ(ask(discover("printer")), "[]");
}

TEST_F(DispatcherTest, RequestsThatStillCountAreAnswered) {
  dispatcher_.updateCamera(camera("10.1.2.3", 8080, "sim-mono16", 1000000, true));
  // The reply to a plain request is the reference. Every case below must get exactly this text.
  const std::string expected = ask(discover("camera")).value_or("no reply");
  struct Case {
    const char* name;
    std::string datagram;
  };
  const Case cases[] = {
      {"511 bytes", padded(discover("camera"), 511)},
      {"text ends at an embedded NUL", discover("camera") + std::string("\0junk", 5)},
      {"other keys are ignored", R"({"type":"camera","extra":[1,2],"action":"discover"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.datagram), expected) << c.name;
}

// Each bad datagram is followed by a good request for another type: when the
// first reply is the good one's, the bad datagram got none and the loop went on.
TEST_F(DispatcherTest, DatagramsThatAreNotRequestsGetNoReply) {
  dispatcher_.updateCamera(camera("10.1.2.3", 8080, "sim-mono16", 1000000, true));
  dispatcher_.updateCamera(DiscoveryRow{"marker", "10.1.2.3", 1, "marker", 1, true});
  // The marker row has a type of its own, so its reply cannot be mistaken for a reply to a bad
  // camera request.
  const std::string markerReply = ask(discover("marker")).value_or("no reply");
  ASSERT_NE(markerReply.find("marker"), std::string::npos) << markerReply;

  struct Case {
    const char* name;
    std::string datagram;
  };
  const Case cases[] = {
      {"capitalised action", R"({"action":"Discover","type":"camera"})"},
      {"numeric action", R"({"action":1,"type":"camera"})"},
      {"missing action", R"({"type":"camera"})"},
      {"missing type", R"({"action":"discover"})"},
      {"numeric type", R"({"action":"discover","type":1})"},
      {"array", R"([{"action":"discover","type":"camera"}])"},
      {"bare string", R"("discover")"},
      {"not JSON", "discover camera please"},
      {"text after the object", discover("camera") + " trailing"},
      {"empty datagram", ""},
      {"512 bytes", padded(discover("camera"), 512)},
      {"600 bytes", padded(discover("camera"), 600)},
  };
  for (const Case& c : cases) {
    // Sent without waiting. If the bad datagram were answered, its reply would be received first
    // and would not equal markerReply.
    client_.send(c.datagram, kPort);
    EXPECT_EQ(ask(discover("marker")), markerReply) << c.name;
  }
}

// A client that floods the responder gets its burst of replies, not one
// reply per request; the responder goes on answering.
TEST_F(DispatcherTest, FloodFromOneSourceIsAnsweredWithinItsRate) {
  dispatcher_.updateCamera(camera("10.1.2.3", 8080, "sim-mono16", 1000000, true));
  // The 400 requests go out back to back, far faster than the rate allows. Replies are then
  // drained until a 500 ms silence.
  constexpr int kRequests = 400;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) client_.send(discover("camera"), kPort);
  int replies = 0;
  while (client_.receive(std::chrono::milliseconds(500))) ++replies;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // At least the full burst must be answered, even if the whole run takes no measurable time.
  EXPECT_GE(replies, static_cast<int>(ReplyLimiter::kBurst));
  // The upper bound is the burst, plus the rate over the elapsed seconds, plus one for rounding.
  // For example, 2.0 s allows kBurst + 2 × kPerSecond + 1.
  EXPECT_LE(replies, ReplyLimiter::kBurst + ReplyLimiter::kPerSecond * seconds + 1);
}

TEST_F(DispatcherTest, StopJoinsTheThreadAndFreesThePort) {
  // stop joins the receive thread and closes the socket, so a client can then bind kPort itself.
  dispatcher_.stop();
  EXPECT_NO_THROW(test::UdpClient holder(kPort));
  dispatcher_.start();  // a stopped dispatcher stays stopped
  // The port is still free after that second start.
  EXPECT_NO_THROW(test::UdpClient holder(kPort));
}

// No fixture here: the holder takes kPort first, so the Dispatcher constructor's bind fails and
// throws runtime_error with the text "bind()".
TEST(DispatcherBindTest, TakenPortThrowsBindError) {
  test::UdpClient holder(kPort);
  try {
    Dispatcher dispatcher(kPort);
    FAIL() << "bound a port that is taken";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "bind()");
  }
}

}  // namespace
}  // namespace qorv
