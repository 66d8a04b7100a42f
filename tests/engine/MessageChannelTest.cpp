/*
 * Checks how text messages reach a component by object name and entry name. Register binds a
 * callback to a component; Send just queues, also from another thread, and the main thread
 * delivers at the start of a later frame, ahead of Update. The object is looked up at delivery, so
 * a message to something unknown or since destroyed ends as a logged warning.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/MessageChannel.h"
#include "engine/Recorder.h"

namespace tevo::engine {
namespace {

using test::Lines;
using test::Note;
using test::Recorder;
using test::TakeJournal;

class MessageChannelTest : public test::RecordingTest {
 protected:
  // A recorder on `object` whose entry `entry` notes "<object>.<entry>(<text>)".
  Recorder& Listening(const std::string& object, const std::string& entry) {
    Recorder& recorder = Recorded(object);
    // Object and entry are captured by value because the callback runs in a later frame, after
    // this call has returned.
    engine->messages().Register(
        recorder, entry, [object, entry](const std::string& text) { Note(object + "." + entry + "(" + text + ")"); });
    return recorder;
  }
};

TEST_F(MessageChannelTest, AMessageRunsItsEntryAtTheStartOfTheNextFrameBeforeUpdate) {
  Listening("Hub", "CallInitSuccess");
  // Start belongs to the first frame; running that now leaves Update and LateUpdate as the
  // component's lines in the next ones.
  StepFrames(1);
  TakeJournal();
  engine->messages().Send("Hub", "CallInitSuccess", "ok");
  EXPECT_EQ(TakeJournal(), Lines{});  // nothing runs where it is sent
  StepFrames(1);
  EXPECT_EQ(TakeJournal(), (Lines{"Hub.CallInitSuccess(ok)", "Hub.Update", "Hub.LateUpdate"}));
  StepFrames(1);
  EXPECT_EQ(TakeJournal(), (Lines{"Hub.Update", "Hub.LateUpdate"}));  // delivered once
}

TEST_F(MessageChannelTest, MessagesFromAnotherThreadArriveOnTheMainThreadInOrder) {
  Recorder& hub = Recorded("Hub");
  const auto mainThread = std::this_thread::get_id();
  std::vector<std::string> texts;
  bool onMainThread = true;
  // The locals are captured by reference and changed without a lock. That holds because the entry
  // runs on the main thread, within the StepFrames call below.
  engine->messages().Register(hub, "CallPaySuccess", [&](const std::string& text) {
    onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
    texts.push_back(text);
  });
  std::thread sender([this] {
    for (int i = 0; i < 200; ++i) engine->messages().Send("Hub", "CallPaySuccess", std::to_string(i));
  });
  // Joining here puts all 200 messages in the queue before the frame begins, so one frame must
  // deliver them in sending order.
  sender.join();
  EXPECT_TRUE(texts.empty());
  StepFrames(1);
  // A wrong size has to stop the test, since the loop below indexes up to 199.
  ASSERT_EQ(texts.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(texts[i], std::to_string(i));
  EXPECT_TRUE(onMainThread);
}

TEST_F(MessageChannelTest, UnknownObjectsAndEntriesAreLoggedAndDropped) {
  struct Case {
    const char* object;
    const char* entry;
    const char* logged;
  };
  const Case cases[] = {
      {"Nobody", "CallInitSuccess", "no object 'Nobody' for CallInitSuccess"},
      {"Hub", "CallNothing", "object 'Hub' has no entry CallNothing"},
      {"Plain", "CallInitSuccess", "object 'Plain' has no entry CallInitSuccess"},  // no entries at all
  };
  Listening("Hub", "CallInitSuccess");
  Recorded("Plain");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.object) + "." + c.entry);
    // Warnings of earlier cases are removed so that a match belongs to this one. A pending count
    // of 0 afterwards shows that the message is not kept for another try.
    log.Clear();
    engine->messages().Send(c.object, c.entry, "x");
    StepFrames(1);
    EXPECT_TRUE(log.Contains(LogLevel::Warning, c.logged));
    EXPECT_EQ(engine->messages().pending(), 0u);
  }
  TakeJournal();
  engine->messages().Send("Hub", "CallInitSuccess", "still");
  StepFrames(1);
  EXPECT_EQ(TakeJournal().front(), "Hub.CallInitSuccess(still)");
}

TEST_F(MessageChannelTest, EntriesOfADestroyedComponentCannotBeReached) {
  Recorder& hub = Listening("Hub", "CallInitSuccess");
  StepFrames(1);
  engine->messages().Send("Hub", "CallInitSuccess", "late");
  // The message is already queued when its object is destroyed, so delivery in the next frame
  // finds no Hub.
  GameObject::Destroy(&hub.gameObject());
  StepFrames(2);
  for (const auto& line : TakeJournal()) EXPECT_EQ(line.find("CallInitSuccess"), std::string::npos) << line;
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "no object 'Hub'"));
}

TEST_F(MessageChannelTest, AThrowingEntryIsLoggedAndTheNextMessageStillArrives) {
  Recorder& hub = Listening("Hub", "CallLoginSuccess");
  engine->messages().Register(hub, "CallLoginFail", [](const std::string&) { throw std::runtime_error("bad record"); });
  TakeJournal();
  // The failing entry is first in the queue. No frame has run yet, so finding the second message
  // at the front of the journal also puts delivery ahead of Hub.Start.
  engine->messages().Send("Hub", "CallLoginFail", "{");
  engine->messages().Send("Hub", "CallLoginSuccess", "after");
  StepFrames(1);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "exception in Hub.CallLoginFail: bad record"));
  EXPECT_EQ(TakeJournal().front(), "Hub.CallLoginSuccess(after)");
}

TEST_F(MessageChannelTest, MessagesHeldBackOrSentDuringDeliveryWaitForTheirFrame) {
  Recorder& hub = Listening("Hub", "Late");
  engine->messages().Register(hub, "Echo", [this](const std::string& text) {
    Note("Hub.Echo(" + text + ")");
    // Sent while messages are being delivered, this one waits for the next frame; otherwise an
    // entry that sends to itself could keep a single frame going for ever.
    engine->messages().Send("Hub", "Late", "from-echo");
  });
  StepFrames(1);
  TakeJournal();
  // The last argument holds a message back by that many extra frames: without it the message would
  // come in the next frame, with 2 it comes in the third. So it arrives after Echo and after the
  // Late that Echo sends, although it was queued first.
  engine->messages().Send("Hub", "Late", "third", 2);
  engine->messages().Send("Hub", "Echo", "first");
  StepFrames(1);
  EXPECT_EQ(TakeJournal().front(), "Hub.Echo(first)");
  StepFrames(1);
  EXPECT_EQ(TakeJournal().front(), "Hub.Late(from-echo)");
  StepFrames(1);
  EXPECT_EQ(TakeJournal().front(), "Hub.Late(third)");
  StepFrames(1);
  EXPECT_EQ(TakeJournal(), (Lines{"Hub.Update", "Hub.LateUpdate"}));
}

}  // namespace
}  // namespace tevo::engine
