// The DTX connection and its channels against the simulated device's DTX
// peer (testing/devsim/dtx) on a socket pair.
#include "device/dtx/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/log.h"
#include "base/net.h"
#include "base/thread_join.h"
#include "device/dtx/archive_decoder.h"
#include "device/dtx/archive_encoder.h"
#include "device/dtx/dtx_words.h"
#include "device/dtx/testing/print.h"
#include "testing/devsim/dtx/dtx_peer.h"
#include "testing/test_util/eventually.h"

namespace tobrin::device::dtx {
namespace {

using devsim::dtx::Answer;
using devsim::dtx::Fault;
using devsim::dtx::Frame;
using devsim::dtx::HostCall;
using devsim::dtx::Peer;
using devsim::dtx::ServiceBehaviour;
using devsim::dtx::Shape;
using namespace std::chrono_literals;

constexpr std::string_view kService = "com.example.service";
// Used where a timeout is the expected outcome, so tests that wait it out stay quick; waits that
// should succeed use bounded() instead.
constexpr auto kShortLimit = 100ms;

// Each call starts a fresh 20 s budget, so the limit holds per wait and not for a whole test.
Context bounded() { return Context().with_timeout(20s); }

// Waits until the token fires (bounded, so a fault cannot hang the suite).
bool wait_stopped(const std::stop_token& t) {
  // 20000 sleeps of 1 ms give at least 20 s. The token is read once more after the loop, so a stop
  // during the last sleep still counts.
  for (int i = 0; i < 20000 && !t.stop_requested(); ++i) std::this_thread::sleep_for(1ms);
  return t.stop_requested();
}

// The simulated device on one end of a socket pair, the connection on the other.
class Link {
 public:
  // The order matters: the serving thread dereferences device_, so that is set before the thread
  // starts, and the peer is already reading when the connection opens and sends its announcement.
  Link() {
    auto [host, device] = MUST(net::socket_pair());
    device_ = std::move(device);
    serving_ = std::thread([this] { peer.serve(*device_, scope_.context()); });
    connection = Connection::open(std::move(host));
    // The peer serves once it has read the announcement.
    EXPECT_TRUE(peer.wait_until(bounded(), [](const Peer::Records& r) { return r.announcements >= 1; }));
  }
  // The host side goes first, then the scope is cancelled so that serve() can return, and the join
  // comes last; joining before the cancel could wait on a peer that is still serving. The reset
  // does nothing if a test has already ended the connection.
  ~Link() {
    connection.reset();
    scope_.cancel();
    serving_.join();
  }

  // A request that fails still gives a channel object, one that is faulted, so callers check
  // faulted() and not for null. Codes are handed out in request order, starting at 1.
  ChannelPtr channel(DispatcherPtr d = nullptr, std::string_view service = kService) {
    return connection->request_channel_identifier(service, std::move(d));
  }
  // Every message the host sent on `code` so far.
  std::vector<Message> sent_on(std::int64_t code) const {
    // Channel requests travel on channel 0, so they do not show up under the code of the channel
    // they open.
    std::vector<Message> out;
    for (auto& m : peer.received()) {
      if (m.ChannelCode == code) out.push_back(m);
    }
    return out;
  }

  Peer peer;
  std::unique_ptr<Connection> connection;

 private:
  std::unique_ptr<net::FdStream> device_;
  CancelScope scope_{Context()};
  // Uses peer, device_ and scope_, so it has to be joined in the destructor body, before any
  // member is destroyed; a std::thread destroyed while joinable terminates the program.
  std::thread serving_;
};

// A message from the device whose payload is the archive of `payload`.
Frame device_frame(std::uint32_t id, std::uint32_t ci, std::uint32_t code, std::uint32_t type, const Dynamic& payload) {
  // The expects-reply flag keeps its default; a test that wants an acknowledgement sets it on the
  // returned frame. In these tests type 1 is data and type 4 an error reply.
  Frame f;
  f.identifier = id;
  f.conversation_index = ci;
  f.channel_code = code;
  f.type = type;
  f.payload = MUST(archive(payload));
  return f;
}

ServiceBehaviour echo_service() {
  // Three outcomes for a call: "echo:" returns its first argument, or an empty value when there is
  // none; "silent" leaves the caller waiting; "refuse" answers with an error that tests see as
  // "not now (DTXMessage error 5)".
  ServiceBehaviour s;
  s.methods["echo:"] = [](Peer&, const HostCall& c) { return Answer::of(c.arguments.empty() ? Dynamic() : c.arguments[0]); };
  s.methods["silent"] = [](Peer&, const HostCall&) { return Answer::none(); };
  s.methods["refuse"] = [](Peer&, const HostCall&) {
    NSError e{5, "DTXMessage", {}};
    e.UserInfo.add("NSLocalizedDescription", "not now");
    return Answer::error(e);
  };
  return s;
}

// A full queue drops its oldest message, so n must cover everything a test leaves unread, the
// marker of drain_until_marker included.
std::shared_ptr<ChannelMessageQueue> queue(std::size_t n = 16) { return std::make_shared<ChannelMessageQueue>(n); }

Message next(ChannelMessageQueue& q) {
  // On a timeout the failure is recorded and an empty message returned, so the caller's own
  // comparison fails too instead of dereferencing an empty optional.
  auto m = q.messages().pop(bounded());
  EXPECT_TRUE(m.has_value());
  return m ? *m : Message{};
}

// Sends a marker on `code` and waits for it in `q`: everything the peer sent
// before it has been dispatched by then. Returns what came before it.
std::vector<Message> drain_until_marker(Link& l, std::int64_t code, ChannelMessageQueue& q) {
  // This works because the peer's messages share one stream and are dispatched in the order they
  // were read. `q` must be the queue that serves `code`, or the marker never shows up in it.
  EXPECT_TRUE(l.peer.send_data(code, Dynamic("marker")));
  std::vector<Message> before;
  for (;;) {
    auto m = q.messages().pop(bounded());
    if (!m) {
      ADD_FAILURE() << "marker never arrived";
      return before;
    }
    // Some frames carry no payload at all, so emptiness is tested before the first element is
    // read.
    if (!m->Payload.empty() && m->Payload[0] == Dynamic("marker")) return before;
    before.push_back(*m);
  }
}

TEST(DtxConnection, AnnouncesCapabilitiesFirst) {
  Link l;
  ASSERT_TRUE(l.peer.wait_until(bounded(), [](const Peer::Records& r) { return r.announcements >= 1; }));
  // front() is the very first message the peer read, which is what shows that nothing was sent
  // ahead of the announcement.
  const Message m = l.peer.received().front();
  EXPECT_EQ(m.ChannelCode, 0);
  EXPECT_EQ(m.Identifier, 5u);
  EXPECT_EQ(m.ConversationIndex, 0u);
  EXPECT_FALSE(m.ExpectsReply);
  EXPECT_EQ(m.type(), MessageType::kMethodInvocation);
  EXPECT_EQ(m.Payload, (List{Dynamic("_notifyOfPublishedCapabilities:")}));
  ASSERT_EQ(m.Auxiliary.arguments().size(), 1u);
  Dict caps;
  caps.add("com.apple.private.DTXBlockCompression", std::uint64_t{2});
  caps.add("com.apple.private.DTXConnection", std::uint64_t{1});
  // An object argument travels as an archive of its own inside the auxiliary section, so its bytes
  // are unarchived before the comparison; the result is a list of top-level objects, here one.
  EXPECT_EQ(MUST(unarchive(m.Auxiliary.arguments()[0].as<Bytes>())), (List{Dynamic(caps)}));
}

TEST(DtxConnection, TheDebugRecordOfEverySend) {
  std::mutex mu;
  std::vector<log::Record> records;
  log::set_min_level(log::Level::kDebug);
  // The sink may run on threads other than the test's, hence the mutex. It refers to locals of
  // this test, so it must be removed before they go out of scope.
  log::set_sink([&](const log::Record& r) {
    std::lock_guard g(mu);
    if (r.message == "dtx: tx") records.push_back(r);
  });
  {
    // The inner scope destroys the connection before the sink is taken away, so its sends are all
    // logged by the time the records are examined.
    Link l;
    ASSERT_TRUE(l.peer.wait_until(bounded(), [](const Peer::Records& r) { return r.announcements >= 1; }));
  }
  log::set_sink(nullptr);
  log::set_min_level(log::Level::kInfo);
  std::lock_guard g(mu);
  ASSERT_FALSE(records.empty());
  const auto& attrs = records.front().attrs;
  ASSERT_EQ(attrs.size(), 5u);
  // The length depends on how the archive is encoded, so its own value is put in as the expected
  // one: the loop then checks just its key, and the bound after the loop checks the number.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"len", attrs[0].value}, {"id", "5"}, {"ci", "0"}, {"ch", "0"}, {"er", "0"}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(attrs[i].key, want[i].first);
    EXPECT_EQ(attrs[i].value, want[i].second);
  }
  EXPECT_GT(std::stoul(attrs[0].value), 48u);  // the announcement's whole length
}

TEST(DtxConnection, ChannelRequestsTakeCodesOneTwoAndIdentifierSix) {
  Link l;
  l.peer.offer(std::string(kService), echo_service());
  l.peer.offer("second", echo_service());
  const ChannelPtr first = l.channel();
  const ChannelPtr second = l.channel(nullptr, "second");
  EXPECT_EQ(first->code(), 1);
  EXPECT_EQ(second->code(), 2);
  EXPECT_FALSE(first->faulted());
  const auto calls = l.peer.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Identifiers on channel 0 go on from the announcement's 5: the first request takes 6, the
  // second 7.
  EXPECT_EQ(calls[0].identifier, 6u);
  EXPECT_EQ(calls[0].channel_code, 0);
  EXPECT_TRUE(calls[0].expects_reply);
  EXPECT_EQ(calls[0].selector, "_requestChannelWithCode:identifier:");
  EXPECT_EQ(calls[0].arguments, (List{Dynamic(std::uint32_t{1}), Dynamic(std::string(kService))}));
  // In argument order, the code goes out as value type 3 and the name as type 2. The code cannot
  // be archived like an ordinary argument, since uint32 has no archive encoder.
  EXPECT_EQ(calls[0].message.Auxiliary.value_types(), (std::vector<std::uint32_t>{3, 2}));
  EXPECT_EQ(calls[1].identifier, 7u);
  EXPECT_EQ(calls[1].arguments[0], Dynamic(std::uint32_t{2}));
}

TEST(DtxChannel, MethodCallGetsItsReply) {
  Link l;
  l.peer.offer(std::string(kService), echo_service());
  const ChannelPtr ch = l.channel();
  Dict config;
  config.add("ur", std::uint64_t{500});
  const Message reply = MUST(ch->method_call("echo:", {config}));
  EXPECT_EQ(reply.Payload, (List{Dynamic(config)}));
  // Identifiers count per channel: the first call on this one is 1, although channel 0 has already
  // reached 6. The reply repeats the call's identifier and differs by a conversation index above
  // 0.
  EXPECT_EQ(reply.Identifier, 1u);
  EXPECT_GT(reply.ConversationIndex, 0u);
  EXPECT_EQ(MUST(ch->method_call("echo:", {Dynamic("again")})).Identifier, 2u);
  // Two messages, not three: the request that opened the channel went out on code 0.
  const auto calls = l.sent_on(1);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].ExpectsReply);
  EXPECT_EQ(calls[0].ConversationIndex, 0u);
  EXPECT_EQ(calls[0].Payload, (List{Dynamic("echo:")}));
}

TEST(DtxChannel, IdentifiersRisePastWhatTheDeviceSent) {
  Link l;
  l.peer.offer(std::string(kService), echo_service());
  auto q = queue();
  const ChannelPtr ch = l.channel(q);
  Frame f;
  f.identifier = 9;
  f.channel_code = static_cast<std::uint32_t>(ch->code());
  f.type = 1;
  ASSERT_TRUE(l.peer.send_frame(f));
  // Waiting here makes sure the reader has seen identifier 9 before the call picks its own;
  // otherwise the call could still go out as 1.
  EXPECT_EQ(next(*q).Identifier, 9u);
  // The next identifier is one above the highest seen in either direction: 9 from the device gives
  // 10, not 1.
  EXPECT_EQ(MUST(ch->method_call("echo:", {Dynamic("x")})).Identifier, 10u);
}

TEST(DtxChannel, NoReplyTimesOutAndTheLateReplyIsDropped) {
  Link l;
  // The limit covers channel requests as well as method calls; here the request is answered and
  // the "silent" call runs into it.
  l.connection->set_call_timeout_ForTesting(kShortLimit);
  l.peer.offer(std::string(kService), echo_service());
  auto q = queue();
  const ChannelPtr ch = l.channel(q);
  auto r = ch->method_call("silent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "dtx: no reply to message 1 on channel 1");
  EXPECT_TRUE(r.error().is_timeout());
  // The reply comes after all: neither dispatched nor a rejection.
  ASSERT_TRUE(l.peer.send_frame(device_frame(1, 1, 1, 4, Dynamic("too late"))));
  // The late frame is an error reply, the kind that rejects a channel when no call claims it.
  // Draining first proves it has been processed, so the check on rejected() below is not merely
  // early.
  EXPECT_TRUE(drain_until_marker(l, 1, *q).empty());
  EXPECT_FALSE(ch->rejected());
}

TEST(DtxChannel, TheCallersDeadlineIsKept) {
  Link l;
  l.connection->set_call_timeout_ForTesting(kShortLimit);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ServiceBehaviour s;
  // The handler blocks the peer's thread until the test lets go, so the reply cannot come before
  // the 100 ms channel limit has passed.
  s.methods["slow"] = [released](Peer&, const HostCall&) {
    released.wait();
    return Answer::of(Dynamic("done"));
  };
  l.peer.offer(std::string(kService), s);
  const ChannelPtr ch = l.channel();
  // The context passed here carries a 20 s deadline, which replaces the channel's own limit
  // instead of being cut down to it.
  auto call = std::async(std::launch::async, [&] { return ch->method_call_with_context(bounded(), "slow"); });
  std::this_thread::sleep_for(kShortLimit * 3);  // well past the channel's own limit
  // Must come before get(), which otherwise waits for a reply that the handler is still holding
  // back.
  release.set_value();
  auto r = call.get();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Payload, (List{Dynamic("done")}));
}

TEST(DtxChannel, ErrorReplyGivesTheReplyAndAnError) {
  Link l;
  l.peer.offer(std::string(kService), echo_service());
  const ChannelPtr ch = l.channel();
  auto r = ch->method_call("refuse");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "dtx: call \"refuse\" failed: not now (DTXMessage error 5)");
  // The error carries the whole reply message, so a caller can still read the NSError that the
  // device sent.
  const Message* reply = error_reply_of(r.error());
  ASSERT_NE(reply, nullptr);
  EXPECT_TRUE(reply->has_error());
  ASSERT_EQ(reply->Payload.size(), 1u);
  EXPECT_TRUE(reply->Payload[0].is<NSError>());
  // A waiting call claimed this error, so the channel stays usable. The same answer to an
  // asynchronous call rejects it, as the next test shows.
  EXPECT_FALSE(ch->rejected());
}

TEST(DtxChannel, UnclaimedErrorReplyRejectsOnce) {
  Link l;
  l.peer.offer(std::string(kService), echo_service());
  auto q = queue();
  const ChannelPtr ch = l.channel(q);
  EXPECT_FALSE(ch->rejected_error());
  // An asynchronous call leaves nobody waiting for an answer, so the error that "refuse" sends
  // back is unclaimed and is taken as a rejection of the channel.
  ASSERT_TRUE(ch->method_call_async("refuse"));
  ASSERT_TRUE(wait_stopped(ch->rejected_token()));
  const std::string first = ch->rejected_error()->text();
  EXPECT_EQ(first, "dtx: channel \"com.example.service\" rejected: not now (DTXMessage error 5)");
  // The rejection can only follow the peer's reading of the call, so the call is already in its
  // records here.
  const auto async = l.sent_on(1).back();
  EXPECT_FALSE(async.ExpectsReply);
  EXPECT_EQ(async.ConversationIndex, 0u);
  // A second unclaimed error reply changes nothing.
  ASSERT_TRUE(l.peer.send_frame(device_frame(77, 1, 1, 4, Dynamic("Operation not permitted"))));
  // Waits until the second error has been handled; without this the comparison below could run
  // before it arrived and prove nothing.
  drain_until_marker(l, 1, *q);
  EXPECT_EQ(ch->rejected_error()->text(), first);
}

TEST(DtxChannel, RejectionMarkerExplains) {
  Link l;
  l.peer.offer(std::string(kService), echo_service());
  const ChannelPtr ch = l.channel();
  // Here the payload is a plain string and not an NSError. That particular text is turned into an
  // explanation for the user; identifier 40 belongs to no call, so it is unclaimed.
  ASSERT_TRUE(l.peer.send_frame(device_frame(40, 1, 1, 4, Dynamic("Operation not permitted"))));
  ASSERT_TRUE(wait_stopped(ch->rejected_token()));
  EXPECT_TRUE(ch->rejected_error()->text().find("does not permit this service") != std::string::npos);
}

TEST(DtxChannel, FaultNoticeFailsCallsWithoutWriting) {
  Link l;
  std::vector<ChannelPtr> channels;
  for (int i = 1; i <= 5; ++i) {
    l.peer.offer("s" + std::to_string(i), echo_service());
    channels.push_back(l.channel(nullptr, "s" + std::to_string(i)));
  }
  const ChannelPtr five = channels[4];
  // Codes follow the request order, so "s5", at index 4, has code 5.
  EXPECT_EQ(five->code(), 5);
  EXPECT_FALSE(five->fault_error());
  // A notice whose argument is text faults nothing.
  ASSERT_TRUE(l.peer.send_notice("_channelCanceled:", {devsim::dtx::aux_text("5")}));
  // The device names the channel by its negated code: 2^32 - 5 = 0xFFFFFFFB, which the host must
  // map back to channel 5.
  ASSERT_TRUE(l.peer.cancel_channel(5));  // sent as 0xFFFFFFFB
  ASSERT_TRUE(wait_stopped(five->fault_token()));
  EXPECT_EQ(five->fault_error()->text(), "dtx: channel \"s5\" canceled by the device");
  const std::size_t sent_before = l.sent_on(5).size();
  auto r = five->method_call("echo:", {Dynamic("x")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), five->fault_error()->text());
  EXPECT_FALSE(five->method_call_async("echo:"));
  // Another channel still works, and nothing reached the device on code 5.
  MUST(channels[0]->method_call("echo:", {Dynamic("y")}));
  // The echo on channel 1 was answered, so the peer has read all that was written before it. A
  // message on code 5 would therefore be in its records by now.
  EXPECT_EQ(l.sent_on(5).size(), sent_before);
  EXPECT_FALSE(channels[3]->faulted());
}

TEST(DtxChannel, RefusedArgumentFailsTheCallAndSendsNothing) {
  Link l;
  l.peer.offer(std::string(kService), echo_service());
  const ChannelPtr ch = l.channel();
  // Arguments are encoded before anything is written, so an unsupported type ends the call with an
  // error and leaves the stream untouched.
  auto r = ch->method_call("echo:", {Dynamic(std::uint32_t{3})});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().find("no archive encoder for type uint32") != std::string::npos);
  EXPECT_FALSE(ch->method_call_async("echo:", {Dynamic(PlistUID{1})}));
  MUST(ch->method_call("echo:", {Dynamic("fine")}));
  // The one message is the "fine" call. Its reply shows that the peer has caught up, so the two
  // refused calls really sent nothing.
  EXPECT_EQ(l.sent_on(1).size(), 1u);
}

TEST(DtxChannel, CallsFromTheDeviceGoToTheirReceiver) {
  Link l;
  l.peer.offer(std::string(kService), echo_service());
  auto q = queue();
  const ChannelPtr ch = l.channel(q);
  // Has to precede the device's call: a selector that is not registered when its call arrives goes
  // to the dispatcher, as "other:" does below.
  ch->register_method_for_remote("outputReceived:fromProcess:atTime:");
  ASSERT_TRUE(l.peer.call_host(1, "outputReceived:fromProcess:atTime:", {Dynamic("hello"), Dynamic(std::int64_t{42})}));
  const Message call = MUST(ch->receive_method_call(bounded(), "outputReceived:fromProcess:atTime:"));
  ASSERT_EQ(call.Auxiliary.arguments().size(), 2u);
  EXPECT_EQ(MUST(unarchive(call.Auxiliary.arguments()[0].as<Bytes>())), (List{Dynamic("hello")}));
  // Without a registration the call goes to the dispatcher.
  ASSERT_TRUE(l.peer.call_host(1, "other:", {Dynamic("x")}));
  EXPECT_EQ(next(*q).Payload, (List{Dynamic("other:")}));
  // The error text tells this apart from a timeout: an unregistered selector is refused, not
  // waited for.
  auto unknown = ch->receive_method_call(bounded(), "never:");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().text().find("not registered") != std::string::npos);
}

TEST(DtxChannel, CompressedMessagesArriveAsType1) {
  Link l;
  l.peer.offer(std::string(kService), echo_service());
  auto q = queue();
  const ChannelPtr ch = l.channel(q);
  Dict sample;
  // Many similar entries give the compressor something to work on. The test then counts the 200
  // entries, which a truncated result would not have.
  for (int i = 0; i < 200; ++i) sample.add("k" + std::to_string(i), List{Dynamic(std::int64_t{i}), Dynamic(0.5)});
  for (auto mode : {devsim::dtx::Compression::kLz4, devsim::dtx::Compression::kLz4Prefixed,
                    devsim::dtx::Compression::kStored}) {
    ASSERT_TRUE(l.peer.send_data(1, sample, Shape{.compression = mode}));
    const Message m = next(*q);
    // The receiver sees an ordinary data message whichever of the three forms was sent;
    // decompression is finished before dispatch.
    EXPECT_EQ(m.type(), MessageType::kData);
    ASSERT_EQ(m.Payload.size(), 1u);
    EXPECT_EQ(m.Payload[0].as<Dict>().size(), 200u);
  }
}

TEST(DtxChannel, Type1IsNeverAReply) {
  Link l;
  l.connection->set_call_timeout_ForTesting(kShortLimit * 3);
  l.peer.offer(std::string(kService), echo_service());
  auto q = queue();
  const ChannelPtr ch = l.channel(q);
  auto call = std::async(std::launch::async, [&] { return ch->method_call("silent"); });
  // The channel request is recorded as a call too, so the selector is checked. Once the peer has
  // "silent", the host is waiting on identifier 1.
  ASSERT_TRUE(l.peer.wait_until(bounded(), [](const Peer::Records& r) {
    return !r.calls.empty() && r.calls.back().selector == "silent";
  }));
  // Identifier 1, channel 1 and a conversation index above 0 all fit the waiting call; the type
  // alone keeps this message from being taken as its reply.
  ASSERT_TRUE(l.peer.send_frame(device_frame(1, 3, 1, 1, Dynamic("data"))));  // the waiting call's identifier
  EXPECT_EQ(next(*q).Payload, (List{Dynamic("data")}));
  // get() returns once the 300 ms limit has run out, with the timeout as its error.
  EXPECT_FALSE(call.get());  // still no reply
}

TEST(DtxChannel, FragmentsJoinInAnyOrderAndHolesAreNeverRouted) {
  Link l;
  l.peer.offer(std::string(kService), echo_service());
  auto q = queue();
  const ChannelPtr ch = l.channel(q);
  const Dynamic big(std::string(5000, 'f'));
  // The 5000 characters alone need 8 pieces of up to 700 bytes (7 x 700 = 4900), so piece 3 left
  // out further down is a hole in the middle.
  ASSERT_TRUE(l.peer.send_data(1, big, Shape{.fragment_size = 700}));
  EXPECT_EQ(next(*q).Payload, (List{big}));
  ASSERT_TRUE(l.peer.send_data(1, big, Shape{.fragment_size = 700, .order = Shape::Order::kReversed}));
  EXPECT_EQ(next(*q).Payload, (List{big}));
  ASSERT_TRUE(l.peer.send_data(1, big, Shape{.fragment_size = 700, .missing_piece = 3}));
  // The marker still arrives, so an incomplete message holds up nothing that follows it on the
  // channel.
  EXPECT_TRUE(drain_until_marker(l, 1, *q).empty());
  // A fragmented, compressed reply to a call.
  ServiceBehaviour s = echo_service();
  s.methods["screenshot"] = [](Peer&, const HostCall&) {
    return Answer::of(Dynamic(Bytes(20000, 7)),
                      Shape{.fragment_size = 1024, .order = Shape::Order::kReversed,
                            .compression = devsim::dtx::Compression::kLz4});
  };
  l.peer.offer("shots", s);
  const ChannelPtr shots = l.channel(nullptr, "shots");
  EXPECT_EQ(MUST(shots->method_call("screenshot")).Payload, (List{Dynamic(Bytes(20000, 7))}));
}

// A channel that holds large data gets a fragmented large data reply in
// Message::Data, whole, in any piece order; smaller data, and every reply on
// a channel that does not hold, stay in Payload.
TEST(DtxChannel, LargeDataHeldOnlyWhereAsked) {
  // The second term makes swapped pieces visible. With i * 13 alone the bytes repeat every 256, so
  // all full 16384-byte pieces would be equal; i / 509 makes byte 16384 equal to 32 where byte 0
  // is 0.
  auto pattern = [](std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
    return b;
  };
  Link l;
  l.peer.offer(std::string(kService), echo_service());
  ServiceBehaviour s = echo_service();
  std::atomic<std::size_t> size = 0;  // read by the peer's thread
  std::atomic<Shape::Order> order = Shape::Order::kInOrder;
  s.methods["shot"] = [&](Peer&, const HostCall&) {
    return Answer::of(Dynamic(pattern(size.load())), Shape{.fragment_size = 16384, .order = order.load()});
  };
  l.peer.offer("shots", s);
  const ChannelPtr holding = l.channel(nullptr, "shots");
  // The setting belongs to this channel object and not to the service: `plain` talks to the same
  // service and keeps its data in Payload.
  holding->hold_large_data();
  const ChannelPtr plain = l.channel(nullptr, "shots");
  // One byte below the threshold, exactly on it, and well above: the threshold itself already
  // counts as large.
  for (const std::size_t n : {kMovedDataBytes - 1, kMovedDataBytes, kMovedDataBytes + 100001}) {
    for (const auto o : {Shape::Order::kInOrder, Shape::Order::kReversed}) {
      size = n;
      order = o;
      const Message held = MUST(holding->method_call("shot"));
      if (n >= kMovedDataBytes) {
        // The moved data leaves an empty value behind, so Payload keeps its one element and
        // callers must look in Data for the bytes.
        EXPECT_EQ(held.Payload, (List{Dynamic()})) << n;
        EXPECT_EQ(held.Data.to_bytes(), pattern(n)) << n;
      } else {
        EXPECT_EQ(held.Payload, (List{Dynamic(pattern(n))})) << n;
        EXPECT_TRUE(held.Data.empty()) << n;
      }
      const Message kept = MUST(plain->method_call("shot"));
      EXPECT_EQ(kept.Payload, (List{Dynamic(pattern(n))})) << n;
      EXPECT_TRUE(kept.Data.empty()) << n;
    }
  }
}

// The simulator's piece-by-piece fragments are the whole message's, for
// pieces inside the auxiliary section, on its end, across it and past the body.
TEST(DevsimFragments, MadeOneAtATimeAsFromTheWholeMessage) {
  // The frame's own payload stays empty: frame() and Fragmenter both take it as a separate
  // argument, which lets the fragmenter work without the joined message.
  devsim::dtx::Frame f{7, 1, 3, true, 3, devsim::dtx::aux_entries({devsim::dtx::aux_u32(42), devsim::dtx::aux_text("t")}), {}};
  Bytes payload(300);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  const Bytes whole = devsim::dtx::frame(f, payload);
  // The body bytes ahead of the payload, with the 32-byte header taken off. A first piece of this
  // size ends where the payload begins; one 5 bytes longer also takes the payload's first 5 bytes.
  const std::size_t before_payload = whole.size() - payload.size() - 32;
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, before_payload, before_payload + 5, std::size_t{100}, std::size_t{5000}}) {
    const auto want = devsim::dtx::fragments(whole, piece);
    const devsim::dtx::Fragmenter made(f, payload, piece);
    ASSERT_EQ(made.count(), want.size()) << piece;
    Bytes got, bodies;
    for (std::size_t i = 0; i < want.size(); ++i) {
      // The same buffer is passed each time, so make() has to replace what the previous fragment
      // left in it.
      made.make(i, got);
      EXPECT_EQ(got, want[i]) << piece << " fragment " << i;
      ASSERT_GE(got.size(), 32u);
      // In the 32-byte fragment header, the two bytes at offset 8 hold the fragment's index and
      // the two at offset 10 the fragment count, both little-endian.
      EXPECT_EQ(load_le<std::uint16_t>(got.data() + 8), i) << piece;
      EXPECT_EQ(load_le<std::uint16_t>(got.data() + 10), want.size()) << piece;
      // Fragment 0 only announces the message; the body starts in fragment 1, even when a piece of
      // 5000 bytes could hold all of it.
      if (i > 0) append(bodies, ByteView(got).subspan(32));
    }
    EXPECT_EQ(bodies, Bytes(whole.begin() + 32, whole.end())) << piece;
  }
}

TEST(DtxChannel, OpenAssembliesAndTheirBytesAreBounded) {
  Link l;
  l.peer.offer(std::string(kService), echo_service());
  // Must have room for kMaxOpenAssemblies joined messages plus the marker, or the queue itself
  // would drop some and spoil the count.
  auto q = queue(64);
  const ChannelPtr ch = l.channel(q);
  // kMaxOpenAssemblies + 1 messages whose last piece is held back: the oldest is dropped.
  std::vector<Bytes> held;
  // The inclusive bound opens one assembly more than allowed. Identifier 100 is the oldest, so it
  // is the one given up when the last one opens.
  for (std::uint32_t id = 100; id <= 100 + kMaxOpenAssemblies; ++id) {
    const Bytes whole = devsim::dtx::frame({id, 0, 1, false, 1, {}, MUST(archive(Dynamic(std::to_string(id))))});
    auto pieces = devsim::dtx::fragments(whole, 20);
    held.push_back(pieces.back());
    pieces.pop_back();
    for (const auto& p : pieces) ASSERT_TRUE(l.peer.send_raw(p));
  }
  // The held-back piece of message 100 now finds no assembly and is ignored; each of the others
  // completes its message, starting with 101.
  for (const auto& last : held) ASSERT_TRUE(l.peer.send_raw(last));
  const auto routed = drain_until_marker(l, 1, *q);
  ASSERT_EQ(routed.size(), kMaxOpenAssemblies);
  EXPECT_EQ(routed.front().Payload, (List{Dynamic("101")}));

  // Past the byte budget the connection ends as malformed.
  l.connection->transport()->set_assembly_limit_ForTesting(1000);
  // 3000 characters cannot fit a budget of 1000 bytes. Too many assemblies cost just the oldest
  // one, but exceeding the byte budget ends the connection.
  ASSERT_TRUE(l.peer.send_data(1, Dynamic(std::string(3000, 'x')), Shape{.fragment_size = 400}));
  ASSERT_TRUE(wait_stopped(l.connection->closed_token()));
  ASSERT_TRUE(l.connection->err());
  EXPECT_EQ(l.connection->err()->kind(), ErrorKind::kMalformed);
  EXPECT_TRUE(l.connection->err()->text().find("fragment assemblies") != std::string::npos);
}

// The fragments of a data message on `code` whose payload is the archive of
// `text`: [0] the first fragment, then the pieces, `piece` bytes each.
std::vector<Bytes> data_fragments(std::uint32_t id, std::uint32_t code, const std::string& text, std::size_t piece) {
  return devsim::dtx::fragments(devsim::dtx::frame(device_frame(id, 0, code, 1, Dynamic(text))), piece);
}

// Cuts the piece, or extends it with zero bytes, and rewrites the length at offset 12 to match.
// The fragment stays consistent in itself, so the stream keeps its framing and only the fit within
// the message is wrong.
void set_piece_length(Bytes& fragment, std::size_t n) {
  fragment.resize(32 + n);
  store_le(fragment.data() + 12, n, 4);
}

// Pieces of two messages on two channels, interleaved and partly out of
// order, are each joined whole and in their own order.
TEST(DtxChannel, InterleavedAssembliesJoinApart) {
  Link l;
  l.peer.offer(std::string(kService), echo_service());
  l.peer.offer("other", echo_service());
  auto q1 = queue(), q2 = queue();
  const ChannelPtr one = l.channel(q1), two = l.channel(q2, "other");
  std::string a(3000, 'a'), b(2500, 'b');
  // Replaces the uniform text with a run of 26 letters. 500 and 700 are not multiples of 26, so
  // neighbouring pieces start on different letters and a misplaced one shows.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>('a' + i % 26);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('A' + i % 26);
  // Both messages use identifier 40, so an assembly has to be found by channel and identifier
  // together.
  const auto fa = data_fragments(40, 1, a, 500), fb = data_fragments(40, 2, b, 700);
  // The order below names fragments 0 to 4 of `a` and 0 to 3 of `b` by index; the loops after it
  // send whatever remains.
  ASSERT_GE(fa.size(), 6u);
  ASSERT_GE(fb.size(), 4u);
  // a: 0 1 3 2 4 5 ...; b: 0 2 1 3 ...; the same identifier on both channels.
  const std::vector<std::pair<const std::vector<Bytes>*, std::size_t>> order = {
      {&fa, 0}, {&fb, 0}, {&fa, 1}, {&fb, 2}, {&fa, 3}, {&fb, 1}, {&fa, 2}, {&fb, 3}, {&fa, 4}};
  for (const auto& [f, i] : order) ASSERT_TRUE(l.peer.send_raw((*f)[i]));
  for (std::size_t i = 4; i < fb.size(); ++i) ASSERT_TRUE(l.peer.send_raw(fb[i]));
  for (std::size_t i = 5; i < fa.size(); ++i) ASSERT_TRUE(l.peer.send_raw(fa[i]));
  EXPECT_EQ(next(*q1).Payload, (List{Dynamic(a)}));
  EXPECT_EQ(next(*q2).Payload, (List{Dynamic(b)}));
}

// A broken assembly is dropped and gives back all its bytes: a message that
// needs the whole byte budget still arrives after it on the same connection.
TEST(DtxChannel, BrokenAssembliesAreDroppedAndFreeTheirBytes) {
  struct Case {
    const char* name;
    std::function<void(std::vector<Bytes>&)> change;  // on fragments 0, 1, 2, 3 (four or more)
  };
  const std::vector<Case> cases = {
      {"a piece arrives twice", [](std::vector<Bytes>& f) { f.insert(f.begin() + 2, f[1]); }},
      {"a piece of another count", [](std::vector<Bytes>& f) { store_le(f[2].data() + 10, f.size() + 1, 2); }},
      {"the pieces run past the length", [](std::vector<Bytes>& f) { set_piece_length(f[1], f[1].size() - 32 + 1000); }},
      {"the last piece ends short", [](std::vector<Bytes>& f) { set_piece_length(f.back(), f.back().size() - 32 - 10); }},
      {"the first piece ends short", [](std::vector<Bytes>& f) { set_piece_length(f[1], f[1].size() - 32 - 10); }},
      {"a piece ahead ends short", [](std::vector<Bytes>& f) {
         // Piece 3 is shortened and then swapped with piece 1, so it arrives straight after the
         // first fragment, before the pieces that belong in front of it.
         set_piece_length(f[3], f[3].size() - 32 - 10);
         std::swap(f[1], f[3]);
       }},
  };
  for (const Case& c : cases) {
    // A new link for each case, so no case inherits open assemblies or a lowered limit from the
    // one before.
    Link l;
    l.peer.offer(std::string(kService), echo_service());
    auto q = queue();
    const ChannelPtr ch = l.channel(q);
    auto broken = data_fragments(7, 1, std::string(2000, 'x'), 400);
    ASSERT_GE(broken.size(), 5u) << c.name;
    c.change(broken);
    for (const auto& f : broken) ASSERT_TRUE(l.peer.send_raw(f)) << c.name;
    // Shows two things: the broken message was not routed, and the connection still delivers what
    // follows it.
    EXPECT_TRUE(drain_until_marker(l, 1, *q).empty()) << c.name;

    const auto good = data_fragments(8, 1, std::string(2000, 'y'), 400);
    // The length in fragment 0 is that of the whole body. With the limit set to exactly this, a
    // single byte still charged to the broken assembly would push the good message over the
    // budget.
    l.connection->transport()->set_assembly_limit_ForTesting(load_le<std::uint32_t>(good[0].data() + 12));
    for (const auto& f : good) ASSERT_TRUE(l.peer.send_raw(f)) << c.name;
    EXPECT_EQ(next(*q).Payload, (List{Dynamic(std::string(2000, 'y'))})) << c.name;
    EXPECT_FALSE(l.connection->closed()) << c.name;
  }
}

TEST(DtxConnection, FailedChannelRequestsGiveFailedChannels) {
  Link l;
  // This short limit is meant for the silent service alone; it is raised again before the requests
  // that do get an answer.
  l.connection->set_call_timeout_ForTesting(kShortLimit);
  ServiceBehaviour silent;
  silent.grant = ServiceBehaviour::Grant::kSilent;
  ServiceBehaviour refused;
  refused.grant = ServiceBehaviour::Grant::kRefuse;
  l.peer.offer("silent", silent);
  l.peer.offer("refused", refused);
  const ChannelPtr a = l.channel(nullptr, "silent");
  // The answered requests get time enough on a loaded machine.
  l.connection->set_call_timeout_ForTesting(10s);
  const ChannelPtr b = l.channel(nullptr, "refused");
  const ChannelPtr c = l.channel(nullptr, "unknown");
  ASSERT_TRUE(a->faulted());
  EXPECT_EQ(a->fault_error()->text(), "dtx: channel request for \"silent\" failed: dtx: no reply to message 6 on channel 0");
  EXPECT_EQ(b->fault_error()->text(),
            "dtx: channel request for \"refused\" failed: the device refused: channel refused: refused (DTXMessage error 1)");
  EXPECT_TRUE(c->fault_error()->text().find("no service named unknown") != std::string::npos);
  // A failed request still uses up its code: silent has 1, refused 2 and unknown 3.
  EXPECT_EQ(a->code(), 1);
  EXPECT_EQ(c->code(), 3);
  // Taken after all three requests, so the equality at the end shows that neither the call on a
  // faulted channel nor the request after the close reached the device.
  const std::size_t before = l.peer.received().size();
  auto r = a->method_call("echo:");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("dtx: channel request for \"silent\" failed"));
  l.connection->close();
  const ChannelPtr d = l.channel(nullptr, "late");
  EXPECT_TRUE(d->fault_error()->text().find("dtx: connection closed") != std::string::npos);
  EXPECT_EQ(l.peer.received().size(), before);
}

TEST(DtxConnection, CloseEndsWaitsAtOnceAndLaterCallsFail) {
  Link l;
  l.connection->set_call_timeout_ForTesting(1h);  // only the close can end these waits
  l.peer.offer(std::string(kService), echo_service());
  const ChannelPtr ch = l.channel();
  ch->register_method_for_remote("fromDevice:");
  auto call = std::async(std::launch::async, [&] { return ch->method_call("silent"); });
  // Neither this wait nor the one on the next line has a deadline, so a close that failed to wake
  // them would hang the test.
  auto receive = std::async(std::launch::async, [&] { return ch->receive_method_call(Context(), "fromDevice:"); });
  auto request = std::async(std::launch::async, [&] { return l.connection->for_channel_request(Context(), nullptr); });
  // Only the method call is known to be under way here. The other two may start before or after
  // the close, and must report the closed connection either way.
  ASSERT_TRUE(l.peer.wait_until(bounded(), [](const Peer::Records& r) {
    return !r.calls.empty() && r.calls.back().selector == "silent";
  }));
  l.connection->close();
  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kConnectionClosed)) << r.error().text();
  auto rr = receive.get();
  ASSERT_FALSE(rr);
  EXPECT_TRUE(rr.error().is(kConnectionClosed));
  auto fr = request.get();
  ASSERT_FALSE(fr);
  EXPECT_TRUE(fr.error().is(kConnectionClosed));
  EXPECT_TRUE(l.connection->closed());
  EXPECT_FALSE(l.connection->err());  // a local close has no reason
  auto later = ch->method_call("echo:");
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().is(kConnectionClosed));
  l.connection->close();  // again: nothing changes
  EXPECT_FALSE(l.connection->err());
}

TEST(DtxConnection, EndOfStreamBadMagicAndCutMessages) {
  struct Row {
    const char* name;
    Fault fault;
    std::function<void(const Error&)> check;
  };
  const Row rows[] = {
      {"hang-up", Fault::kHangUp, [](const Error& e) { EXPECT_TRUE(e.is(kConnectionClosed)) << e.text(); }},
      {"bad magic", Fault::kBadMagic, [](const Error& e) { EXPECT_TRUE(is_out_of_sync(e)) << e.text(); }},
      {"cut message", Fault::kCloseMidMessage,
       [](const Error& e) { EXPECT_EQ(e.root_kind(), ErrorKind::kUnexpectedEnd) << e.text(); }},
  };
  for (const Row& r : rows) {
    Link l;
    l.peer.offer(std::string(kService), echo_service());
    const ChannelPtr ch = l.channel();
    // A call that is already waiting when the fault strikes, to show what its caller gets.
    auto pending = std::async(std::launch::async, [&] { return ch->method_call("silent"); });
    ASSERT_TRUE(l.peer.wait_until(bounded(), [](const Peer::Records& rec) {
      return !rec.calls.empty() && rec.calls.back().selector == "silent";
    }));
    // Armed only once "silent" has reached the peer, so that the "echo:" call below sets off the
    // fault.
    l.peer.fault_on_call(r.fault);
    ASSERT_TRUE(ch->method_call_async("echo:")) << r.name;
    ASSERT_TRUE(wait_stopped(l.connection->closed_token())) << r.name;
    ASSERT_TRUE(l.connection->err()) << r.name;
    r.check(*l.connection->err());
    auto p = pending.get();
    ASSERT_FALSE(p) << r.name;
    // Waiting callers get the same closed error whatever the cause; the specific reason is found
    // in the connection's err().
    EXPECT_TRUE(p.error().is(kConnectionClosed)) << r.name << ": " << p.error().text();
  }
}

TEST(DtxConnection, ChannelsTheDeviceOpens) {
  Link l;
  ASSERT_TRUE(l.peer.request_host_channel(-3, "com.apple.instruments.server.services.processcontrol"));
  const ChannelPtr ch = MUST(l.connection->for_channel_request(bounded(), nullptr));
  // The device asked with -3, yet the channel it opened is known on the host as -1.
  EXPECT_EQ(ch->code(), -1);
  EXPECT_EQ(ch->name(), "com.apple.instruments.server.services.processcontrol");

  // Five wait in the queue; the sixth is dropped and the reader goes on.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(l.peer.request_host_channel(-10 - i, "n" + std::to_string(i)));
  auto d = queue();
  l.connection->set_message_dispatcher(d);
  // The marker was sent after the six requests, so all six have been handled before the first is
  // taken. Taking one earlier could free a place for the sixth.
  drain_until_marker(l, 0xFFFFFFFF, *d);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(MUST(l.connection->for_channel_request(bounded(), nullptr))->name(), "n" + std::to_string(i));
  // Running into the timeout here is what proves that the sixth request, "n5", was dropped and not
  // merely late.
  auto none = l.connection->for_channel_request(Context().with_timeout(kShortLimit), nullptr);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is_timeout());

  // This request has a code but no name. The caller waiting for a channel gets the error.
  ASSERT_TRUE(l.peer.send_notice("_requestChannelWithCode:identifier:", {devsim::dtx::aux_u32(9)}));
  auto nameless = l.connection->for_channel_request(bounded(), nullptr);
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error().text(), "dtx: channel request from the device names no channel");
}

TEST(DtxConnection, GlobalMessagesAndTheInstalledDispatcher) {
  Link l;
  ASSERT_TRUE(l.peer.wait_until(bounded(), [](const Peer::Records& r) { return r.announcements >= 1; }));
  ASSERT_TRUE(l.peer.notify_capabilities());
  // The host answers the device's capabilities with a second announcement of its own.
  ASSERT_TRUE(l.peer.wait_until(bounded(), [](const Peer::Records& r) { return r.announcements >= 2; }));

  // Without a dispatcher a message that expects a reply is acknowledged and dropped.
  Frame ask = device_frame(50, 0, 0, 1, Dynamic("hello"));
  ask.expects_reply = true;
  ASSERT_TRUE(l.peer.send_frame(ask));
  ASSERT_TRUE(l.peer.wait_until(bounded(), [](const Peer::Records& r) {
    for (const auto& m : r.received) {
      // An acknowledgement repeats the identifier and raises the conversation index by one, from 0
      // to 1.
      if (m.Identifier == 50 && m.ConversationIndex == 1 && m.type() == MessageType::kAck) return true;
    }
    return false;
  }));

  // A round trip through the reader: "hello" has been dispatched (to nobody) before its reply.
  l.peer.offer(std::string(kService), echo_service());
  // The grant is read after "hello" on the same stream, so "hello" is already gone when the first
  // dispatcher is installed and cannot turn up in its queue.
  ASSERT_FALSE(l.channel()->faulted());
  auto a = queue();
  auto b = queue();
  l.connection->set_message_dispatcher(a);
  ASSERT_TRUE(l.peer.send_data(0xFFFFFFFF, Dynamic("to a")));  // no channel has this code
  EXPECT_EQ(next(*a).Payload, (List{Dynamic("to a")}));
  l.connection->set_message_dispatcher(b);
  ASSERT_TRUE(l.peer.send_data(0, Dynamic("to b")));
  EXPECT_EQ(next(*b).Payload, (List{Dynamic("to b")}));
  // Replacing the dispatcher redirects later messages completely; the old queue gets no copy.
  EXPECT_EQ(a->messages().size(), 0u);
  // Error replies on the global channel are dropped.
  ASSERT_TRUE(l.peer.send_frame(device_frame(60, 0, 0, 4, Dynamic("global error"))));
  EXPECT_TRUE(drain_until_marker(l, 0, *b).empty());
}

// A dispatcher that ends the connection it serves, on the reader.
class ConnectionEnder final : public MessageDispatcher {
 public:
  // Keeps a reference to the owner's pointer, so the reset leaves that pointer null and the Link
  // destructor has nothing more to end.
  explicit ConnectionEnder(std::unique_ptr<Connection>& connection) : connection_(connection) {}
  void dispatch(const Message&) override {
    // Runs on the reader thread of the very connection being destroyed. A thread cannot join
    // itself, so the reader has to be left for someone else to join.
    connection_.reset();
    // Written after the connection has gone, along with any reference it held to this dispatcher.
    // The test must therefore keep its own shared_ptr until the dispatch is over.
    ended = true;
  }
  std::atomic<bool> ended{false};

 private:
  std::unique_ptr<Connection>& connection_;
};

TEST(DtxConnection, ADispatcherMayEndItsConnectionWhoseReaderIsJoinedOnceEnded) {
  // Other tests may have left threads of their own, so the count is compared with this starting
  // value and not with zero.
  const std::size_t kept = kept_threads_ForTesting();
  Link l;
  auto ender = std::make_shared<ConnectionEnder>(l.connection);
  l.connection->set_message_dispatcher(ender);
  ASSERT_TRUE(l.peer.send_data(0xFFFFFFFF, Dynamic("end")));
  ASSERT_TRUE(test_util::eventually([&] { return ender->ended.load(); }));
  // The count comes back to its starting value only once the reader has ended and been joined,
  // which can be some time after `ended` is set.
  EXPECT_TRUE(test_util::eventually([&] { return kept_threads_ForTesting() == kept; }));
}

TEST(DtxDispatchers, QueueKeepsTheNewestAndAckAcknowledges) {
  ChannelMessageQueue q(2);
  for (std::uint32_t id : {1u, 2u, 3u}) {
    Message m;
    m.Identifier = id;
    q.dispatch(m);
  }
  // With room for two, the arrival of 3 pushed out 1, so 2 is now the oldest.
  EXPECT_EQ(q.messages().try_pop()->Identifier, 2u);
  EXPECT_EQ(q.messages().try_pop()->Identifier, 3u);

  Link l;
  l.peer.offer(std::string(kService), echo_service());
  const ChannelPtr ch = l.channel(std::make_shared<AckDispatcher>(l.connection->transport()));
  Frame quiet;
  quiet.identifier = 30;
  quiet.channel_code = 1;
  quiet.type = 1;
  // Sent ahead of the frame that wants an acknowledgement, so once 31 has been acknowledged, 30
  // has been dispatched as well and the absence checked at the end means something.
  ASSERT_TRUE(l.peer.send_frame(quiet));
  Frame ask = quiet;
  ask.identifier = 31;
  ask.expects_reply = true;
  ASSERT_TRUE(l.peer.send_frame(ask));
  ASSERT_TRUE(l.peer.wait_until(bounded(), [](const Peer::Records& r) {
    for (const auto& m : r.received) {
      if (m.Identifier == 31 && m.type() == MessageType::kAck) return true;
    }
    return false;
  }));
  for (const auto& m : l.peer.received()) EXPECT_FALSE(m.Identifier == 30 && m.type() == MessageType::kAck);
}

}  // namespace
}  // namespace tobrin::device::dtx
