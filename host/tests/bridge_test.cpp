/*
 * Tests the bridge that carries the page's calls to native commands, with a fake transport in
 * place of the page and its threads. The fixture sends JSON into Bridge::receive, and the bridge
 * answers through settle and deliver, which the fake records. Work for the main, worker and dialog
 * threads lands in queues that a test drains by hand, so it can check what has happened between
 * two steps. The tests cover argument checks, threading, failures, the caller secret, dialogs and
 * late replies.
 */
#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using tessaly::Result;
using tessaly::bridge::ArgType;
using tessaly::bridge::Arguments;
using tessaly::bridge::Bridge;
using tessaly::bridge::Command;
using tessaly::bridge::Json;
using tessaly::bridge::Thread;

namespace {

// One answer as the page would get it, with its value parsed back from the JSON text.
struct Settled {
    std::string call;
    bool ok;
    Json value;
};

// Records what reaches the page; main-thread and worker work wait until run, as they would.
class FakeTransport : public tessaly::bridge::Transport {
  public:
    std::vector<Settled> settled;
    std::vector<std::pair<std::string, Json>> delivered;
    std::vector<std::string> order;  // "settle:ID" and "deliver:MESSAGE" as they happened
    // Work stays here until a test runs it, so an answer that skipped the main thread would show
    // up too early.
    std::deque<std::function<void()>> mainQueue;
    std::deque<std::function<void()>> workerQueue;

    // The value has to be valid JSON, otherwise parse throws and the test fails.
    void settle(const std::string& call, bool ok, const std::string& value) override {
        settled.push_back({call, ok, Json::parse(value)});
        order.push_back("settle:" + call);
    }
    void deliver(const std::string& channel, const std::string& message) override {
        delivered.emplace_back(channel, Json::parse(message));
        // Expects the message to be a JSON string, as the measure command sends; another type
        // would throw here.
        order.push_back("deliver:" + Json::parse(message).get<std::string>());
    }
    void runOnMain(std::function<void()> work) override { mainQueue.push_back(std::move(work)); }

    // Takes each piece of work off the queue before running it, because the work may add more to
    // the same queue. That is run too, until nothing is left. Static, so it also serves the
    // fixture's dialog queue.
    static void drain(std::deque<std::function<void()>>& queue) {
        while (!queue.empty()) {
            auto work = std::move(queue.front());
            queue.pop_front();
            work();
        }
    }
    void runWorkers() { drain(workerQueue); }
    void runMain() { drain(mainQueue); }
};

// The secret the bridge is built with; a call must carry it as "caller" to be heard.
constexpr const char* kCaller = "c0ffee";

// Member order matters: bridge comes last because it is built from the transport, the command
// table and the queues, and so it is also destroyed first.
class BridgeTest : public ::testing::Test {
  protected:
    // As the bridge script sends it: the id first, then the rest, with the page's secret.
    std::string call(Json message) {
        // Works on its own copy, so the caller's message stays as written. A message that is not
        // an object goes out unchanged.
        if (message.is_object()) message["caller"] = kCaller;
        bridge.receive(message.dump());
        return message.contains("id") && message["id"].is_string()
                   ? message["id"].get<std::string>()
                   : "";
    }

    // For steps that expect exactly one answer; a test that makes several calls clears settled in
    // between.
    const Settled& only() {
        EXPECT_EQ(transport.settled.size(), 1u);
        return transport.settled.front();
    }

    // Counted by the handlers the refusal tests call, so 0 proves that a refused call never
    // reached its command.
    int runs = 0;
    // Keeps the reply after its handler has returned, so a test can answer whenever it likes.
    tessaly::bridge::Reply pendingReply;
    FakeTransport transport;
    // One command for each behaviour under test: text, number and channel arguments, null results,
    // failures, exceptions, late replies, dialogs and text that is not UTF-8. Commands that answer
    // late leave the plain handler null and give a second one that takes a Reply.
    std::vector<Command> commands{
        {"open_measurement",
         {{"key", ArgType::Text}},
         Thread::Main,
         [this](const Arguments& args) {
             ++runs;
             return Result<Json>::ok("opened " + args.text("key"));
         }},
        {"code_file",
         {{"unit", ArgType::UInt32}},
         Thread::Main,
         [this](const Arguments& args) {
             ++runs;
             return Result<Json>::ok(args.unsigned32("unit"));
         }},
        {"last_measurement",
         {},
         Thread::Main,
         [this](const Arguments&) {
             ++runs;
             return Result<Json>::ok(nullptr);
         }},
        {"measure",
         {{"target", ArgType::Text}, {"stages", ArgType::Channel}},
         Thread::Worker,
         [this](const Arguments& args) {
             ++runs;
             // Both messages are sent before the result is returned, which fixes the order a later
             // test expects.
             auto stages = args.channel("stages");
             stages.send("[1/2] reading 1/3");
             stages.send("[2/2] writing 3/3");
             return Result<Json>::ok("document of " + args.text("target"));
         }},
        {"fails",
         {},
         Thread::Main,
         [](const Arguments&) { return Result<Json>::fail("It could not be deleted: busy"); }},
        {"throws",
         {},
         Thread::Worker,
         [](const Arguments&) -> Result<Json> { throw std::runtime_error("disk on fire"); }},
        {"answers_later",
         {},
         Thread::Worker,
         nullptr,
         [this](const Arguments&, tessaly::bridge::Reply reply) { pendingReply = reply; }},
        {"throws_later",
         {},
         Thread::Worker,
         nullptr,
         [](const Arguments&, tessaly::bridge::Reply) { throw std::runtime_error("no lock"); }},
        {"save_measurement",
         {},
         Thread::Dialog,
         [this](const Arguments&) {
             ++runs;
             return Result<Json>::ok("saved");
         }},
        {"binary",
         {},
         Thread::Main,
         [](const Arguments&) {
             // The literal is split because a hex escape takes all hex digits that follow: "\xFFb"
             // would be read as one escape, not as a byte and the letter b.
             return Result<Json>::ok(
                 std::string("a\xFF"
                             "b"));
         }},
    };
    // Separate from the worker queue, so a test can leave a dialog open while other commands run.
    std::deque<std::function<void()>> dialogQueue;
    Bridge bridge{commands,
                  transport,
                  {[this](std::function<void()> work) { transport.workerQueue.push_back(work); },
                   [this](std::function<void()> work) { dialogQueue.push_back(work); }},
                  kCaller};
};

}  // namespace

// A refusal is answered within receive, without a queue being run, and names the command and the
// argument at fault.
TEST_F(BridgeTest, RefusesCallsThatDoNotFitTheTableBeforeAnyCommandRuns) {
    const Json channel = {{"$channel", "p:1"}};
    struct Case {
        Json message;
        const char* refusal;
    };
    // The numbers sit around the limits of 32 bits: -1 is just below the range, 4294967296 just
    // above, 1.5 is not whole and "3" is text. The last row has a proper channel, so the missing
    // target alone must cause the refusal.
    const Case cases[] = {
        {{{"id", "1"}, {"command", "format_disk"}, {"args", Json::object()}},
         "There is no command format_disk in this app."},
        {{{"id", "2"}, {"command", 7}}, "There is no such command in this app."},
        {{{"id", "3"}}, "There is no such command in this app."},
        {{{"id", "4"}, {"command", "open_measurement"}, {"args", Json::object()}},
         "The command open_measurement needs key as text."},
        {{{"id", "5"}, {"command", "open_measurement"}, {"args", {{"key", 5}}}},
         "The command open_measurement needs key as text."},
        {{{"id", "6"}, {"command", "open_measurement"}, {"args", "fd"}},
         "The command open_measurement takes its arguments as one object."},
        {{{"id", "7"}, {"command", "code_file"}, {"args", {{"unit", -1}}}},
         "The command code_file needs unit as a whole number from 0 to 4294967295."},
        {{{"id", "8"}, {"command", "code_file"}, {"args", {{"unit", 4294967296}}}},
         "The command code_file needs unit as a whole number from 0 to 4294967295."},
        {{{"id", "9"}, {"command", "code_file"}, {"args", {{"unit", 1.5}}}},
         "The command code_file needs unit as a whole number from 0 to 4294967295."},
        {{{"id", "10"}, {"command", "code_file"}, {"args", {{"unit", "3"}}}},
         "The command code_file needs unit as a whole number from 0 to 4294967295."},
        {{{"id", "11"}, {"command", "measure"}, {"args", {{"target", "fd"}, {"stages", "x"}}}},
         "The command measure needs stages as a channel."},
        {{{"id", "12"},
          {"command", "measure"},
          {"args", {{"target", "fd"}, {"stages", {{"$channel", 3}}}}}},
         "The command measure needs stages as a channel."},
        {{{"id", "13"}, {"command", "measure"}, {"args", {{"stages", channel}}}},
         "The command measure needs target as text."},
    };
    for (const Case& c : cases) {
        // Cleared each round, so the count below is about this row's answer alone.
        transport.settled.clear();
        std::string id = call(c.message);
        ASSERT_EQ(transport.settled.size(), 1u) << c.message;
        EXPECT_EQ(transport.settled[0].call, id);
        EXPECT_FALSE(transport.settled[0].ok);
        EXPECT_EQ(transport.settled[0].value, c.refusal) << c.message;
    }
    // Run before looking at the counter, so that a worker command queued by mistake would execute
    // and be counted.
    transport.runWorkers();
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(transport.workerQueue.empty());
}

TEST_F(BridgeTest, RunsMainThreadCommandsAtOnce) {
    // 4294967295 is the largest number the argument takes. The argument "extra" is not in the
    // table and does not stop the call.
    call({{"id", "a"}, {"command", "code_file"}, {"args", {{"unit", 4294967295}, {"extra", 1}}}});
    EXPECT_EQ(only().value, 4294967295u);
    EXPECT_TRUE(only().ok);

    transport.settled.clear();
    call({{"id", "b"}, {"command", "last_measurement"}});  // no args at all
    // Null arguments count as none, like leaving them out.
    call({{"id", "c"}, {"command", "last_measurement"}, {"args", nullptr}});
    ASSERT_EQ(transport.settled.size(), 2u);
    // A null result is still a success, so the page can tell it from a failure.
    EXPECT_TRUE(transport.settled[0].value.is_null());
    EXPECT_TRUE(transport.settled[1].ok);

    // A failing command's sentence reaches the page unchanged, unlike an exception, whose text
    // gets a prefix.
    transport.settled.clear();
    call({{"id", "d"}, {"command", "fails"}});
    EXPECT_FALSE(only().ok);
    EXPECT_EQ(only().value, "It could not be deleted: busy");
}

TEST_F(BridgeTest, WorkerCommandsAnswerOnTheMainThreadAfterTheirChannelMessagesInOrder) {
    call({{"id", "m"},
          {"command", "measure"},
          {"args", {{"target", "fd"}, {"stages", {{"$channel", "p:9"}}}}}});
    // receive has only queued the work; the command has not run yet.
    EXPECT_TRUE(transport.settled.empty());
    transport.runWorkers();
    EXPECT_TRUE(transport.settled.empty());  // nothing reaches the page from a worker thread
    transport.runMain();
    // The messages and the answer share the main queue, so the page sees all progress before the
    // call settles.
    EXPECT_EQ(transport.order, (std::vector<std::string>{"deliver:[1/2] reading 1/3",
                                                         "deliver:[2/2] writing 3/3", "settle:m"}));
    EXPECT_EQ(transport.delivered[0].first, "p:9");
    EXPECT_EQ(only().value, "document of fd");
}

// The exception must not leave the worker's queue: it becomes a failed answer with the command's
// name in front of its text.
TEST_F(BridgeTest, TurnsAThrowingCommandIntoOneMessage) {
    call({{"id", "t"}, {"command", "throws"}});
    transport.runWorkers();
    transport.runMain();
    EXPECT_FALSE(only().ok);
    EXPECT_EQ(only().value, "The command throws failed: disk on fire");
}

TEST_F(BridgeTest, AnswersTextThatIsNotUtf8WithReplacementCharacters) {
    call({{"id", "u"}, {"command", "binary"}});
    // The byte FF cannot occur in UTF-8. It comes back as EF BF BD, the replacement character
    // U+FFFD, while the letters on both sides survive.
    EXPECT_EQ(only().value,
              "a\xEF\xBF\xBD"
              "b");
}

// Without a usable id there is no call to settle, so silence is the expected result. The messages
// go straight to receive, which means they arrive as written and without the caller that call
// adds.
TEST_F(BridgeTest, DropsMessagesThatCannotBeAnswered) {
    for (const char* message : {"not json", "[1]", R"({"command":"last_measurement"})",
                                R"({"id":5,"command":"last_measurement"})",
                                R"({"id":"","command":"last_measurement"})"}) {
        bridge.receive(message);
    }
    // An id of 200 characters is dropped just like a missing, numeric or empty one.
    bridge.receive(Json{{"id", std::string(200, 'x')}, {"command", "last_measurement"}}.dump());
    EXPECT_TRUE(transport.settled.empty());
    EXPECT_EQ(runs, 0);
}

TEST_F(BridgeTest, DropsCallsThatDoNotCarryThePagesSecret) {
    // What a frame inside the page, or a script posting to the handler itself, would send.
    bridge.receive(R"({"id":"f:1","command":"last_measurement","args":{}})");
    // Differs from the right secret in the last character alone, so a match on the beginning is
    // not enough. The next message has a number where text belongs.
    bridge.receive(R"({"id":"f:2","command":"last_measurement","args":{},"caller":"c0ffef"})");
    bridge.receive(R"({"id":"f:3","command":"last_measurement","args":{},"caller":7})");
    EXPECT_TRUE(transport.settled.empty());
    EXPECT_EQ(runs, 0);
}

// An unanswered call would leave the page waiting, so the bridge must find the id even when the
// rest cannot be read.
TEST_F(BridgeTest, AnswersCallsItCannotReadWhenTheirIdCanBeFound) {
    // The caller stands before the arguments, so id and secret both come ahead of the part that
    // breaks.
    const std::string tail = R"(,"command":"open_measurement","caller":"c0ffee","args":)";
    // Nested far deeper than any call of ours: writing it out again would recurse per level.
    std::string deep = R"({"id":"p:1")" + tail + R"({"key":)" + std::string(100000, '[') +
                       std::string(100000, ']') + "}}";
    // Half a surrogate pair in a key (values are repaired by the bridge script, keys were not).
    std::string surrogate = R"({"id":"p:2")" + tail + R"({"key":"fd","\ud800":1}})";
    // Ends inside the arguments, as a message cut short would.
    std::string broken = R"({"id":"p:3")" + tail + "{";
    for (const std::string& message : {deep, surrogate, broken}) bridge.receive(message);
    ASSERT_EQ(transport.settled.size(), 3u);
    // Each message is answered on its own and in the order sent, so entry 0 belongs to p:1 and
    // entry 2 to p:3.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(transport.settled[i].call, "p:" + std::to_string(i + 1));
        EXPECT_FALSE(transport.settled[i].ok);
        EXPECT_EQ(transport.settled[i].value, "The app could not read this call.");
    }
    EXPECT_EQ(runs, 0);
}

TEST_F(BridgeTest, OpensOneDialogAtATimeOnItsOwnThread) {
    call({{"id", "s1"}, {"command", "save_measurement"}});
    call({{"id", "s2"}, {"command", "save_measurement"}});
    // The one answer so far is the refusal of the second call; the first is still waiting in the
    // dialog queue.
    ASSERT_EQ(transport.settled.size(), 1u);
    EXPECT_EQ(transport.settled[0].call, "s2");
    EXPECT_EQ(transport.settled[0].value, "Another dialog is open: answer it first.");
    EXPECT_EQ(dialogQueue.size(), 1u);
    EXPECT_TRUE(transport.workerQueue.empty());

    // Other commands go on while the dialog waits for the user.
    call({{"id", "m"},
          {"command", "measure"},
          {"args", {{"target", "fd"}, {"stages", {{"$channel", "p:9"}}}}}});
    transport.runWorkers();
    transport.runMain();
    EXPECT_EQ(transport.settled.back().call, "m");

    // The user answering the dialog: its command runs now, and its result reaches the page through
    // the main queue.
    FakeTransport::drain(dialogQueue);
    transport.runMain();
    EXPECT_EQ(transport.settled.back().call, "s1");
    EXPECT_EQ(transport.settled.back().value, "saved");
    call({{"id", "s3"}, {"command", "save_measurement"}});
    // Were the dialog still counted as open, this call would have been refused and the queue left
    // empty.
    EXPECT_EQ(dialogQueue.size(), 1u);  // the first one has answered, so the next may open
}

TEST_F(BridgeTest, ALaterCommandIsAnsweredWhenItReplies) {
    call({{"id", "a"}, {"command", "answers_later"}});
    transport.runWorkers();
    transport.runMain();
    // Both queues have run and the handler has returned, yet returning is not an answer: the call
    // stays open until the reply is used.
    EXPECT_TRUE(transport.settled.empty());
    ASSERT_TRUE(pendingReply);
    pendingReply(Result<Json>::ok(Json{{"current", "0.3.10"}}));
    // The reply was called outside the queues, but its answer still goes to the page through the
    // main queue.
    transport.runMain();
    EXPECT_EQ(only().call, "a");
    EXPECT_EQ(only().value, (Json{{"current", "0.3.10"}}));

    call({{"id", "b"}, {"command", "throws_later"}});
    transport.runWorkers();
    transport.runMain();
    // settled was not cleared, so entry 0 is the late answer and entry 1 the exception. A handler
    // that throws before it replies still has its call settled, with the same wording as a plain
    // command.
    ASSERT_EQ(transport.settled.size(), 2u);
    EXPECT_FALSE(transport.settled[1].ok);
    EXPECT_EQ(transport.settled[1].value, "The command throws_later failed: no lock");
}
