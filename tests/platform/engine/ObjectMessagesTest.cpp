/*
 * Sends messages to scene objects by object name and method name, and checks who receives them and
 * in which frame. Send only queues: the call on the component happens inside a later RunFrame, so
 * the tests send first, run frames and then read what the receivers recorded. Messages that cannot
 * be delivered and methods that throw show up as console lines, which the fixture collects.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/engine/Engine.h"

namespace qorvale::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Receiver : public Component {
 public:
  void OnCall(const std::string& argument) {
    // Records object, argument and frame together, so "GameMain:hello@2" proves the target and the
    // time of delivery in one comparison.
    received.push_back(gameObject()->name() + ":" + argument + "@" +
                       std::to_string(engine().time().frameCount()));
  }
  void Fail(const std::string& argument) { throw std::runtime_error("failed on " + argument); }
  std::vector<std::string> received;
};

class Other : public Component {};

class ObjectMessagesTest : public ::testing::Test {
 protected:
  ObjectMessagesTest() {
    engine.console().logMessageReceived().Connect([this](const std::string& message,
                                                         const std::string&,
                                                         LogType) { lines.push_back(message); });
    // A method can be called by name only after it is registered for its component type; "Missing"
    // is left out on purpose in a test below.
    engine.messages().AddMethod<Receiver>("OnCall", &Receiver::OnCall);
    engine.messages().AddMethod<Receiver>("Fail", &Receiver::Fail);
  }
  Receiver* Make(const std::string& name) {
    return engine.CreateObject(name)->AddComponent<Receiver>();
  }

  Engine engine{std::make_unique<ManualClock>()};
  std::vector<std::string> lines;
};

TEST_F(ObjectMessagesTest, AMessageSentFromAnotherThreadArrivesInTheNextFrameOnTheMainThread) {
  Receiver* receiver = Make("GameMain");
  engine.RunFrame();
  std::thread sender([this] { engine.messages().Send("GameMain", "OnCall", "hello"); });
  // Joining makes sure the message has been sent before the list is checked, so the empty list
  // shows that sending alone delivers nothing.
  sender.join();
  EXPECT_THAT(receiver->received, IsEmpty());
  engine.RunFrame();
  EXPECT_THAT(receiver->received, ElementsAre("GameMain:hello@2"));
}

TEST_F(ObjectMessagesTest, OnlyTheNamedActiveObjectAndTheRegisteredTypeReceive) {
  // Shares the name of the real target and is created first, so a lookup that stopped at the first
  // match without checking for activity would fail here.
  Receiver* inactive = Make("Target");
  inactive->gameObject()->SetActive(false);
  Receiver* target = Make("Target");
  Receiver* other = Make("Elsewhere");
  // A second component without registered methods must not get in the way of the delivery.
  target->gameObject()->AddComponent<Other>();
  engine.messages().Send("Target", "OnCall", "x");
  engine.RunFrame();
  EXPECT_THAT(target->received, ElementsAre("Target:x@1"));
  EXPECT_THAT(inactive->received, IsEmpty());
  EXPECT_THAT(other->received, IsEmpty());
}

TEST_F(ObjectMessagesTest, UnknownObjectsAndMethodsAreLoggedOnceAndDropped) {
  Receiver* receiver = Make("GameMain");
  // Three rounds make six failed messages, but just one line is expected for each of the two kinds
  // of failure.
  for (int i = 0; i < 3; ++i) {
    engine.messages().Send("Nobody", "OnCall", "a");
    engine.messages().Send("GameMain", "Missing", "b");
  }
  engine.RunFrame();
  EXPECT_THAT(lines, ElementsAre("SendMessage: no active object named 'Nobody' for OnCall",
                                 "SendMessage: object 'GameMain' has no method Missing"));
  EXPECT_THAT(receiver->received, IsEmpty());
}

TEST_F(ObjectMessagesTest, DelayedMessagesArriveAfterTheirFrames) {
  Receiver* receiver = Make("GameMain");
  engine.RunFrame();  // frame 1
  engine.messages().SendAfterFrames(3, "GameMain", "OnCall", "three");
  // Sent in frame 1: a delay of 0 still waits for the next frame and so arrives in frame 2, like a
  // delay of 1. The two keep their sending order there, while a delay of 3 arrives in frame 4.
  engine.messages().SendAfterFrames(0, "GameMain", "OnCall", "zero");
  engine.messages().SendAfterFrames(1, "GameMain", "OnCall", "one");
  for (int i = 0; i < 3; ++i) {
    engine.RunFrame();
  }
  EXPECT_THAT(receiver->received,
              ElementsAre("GameMain:zero@2", "GameMain:one@2", "GameMain:three@4"));
}

TEST_F(ObjectMessagesTest, AFailingMethodIsLoggedAndTheMessagesAfterItStillArrive) {
  Receiver* receiver = Make("GameMain");
  engine.messages().Send("GameMain", "Fail", "first");
  engine.messages().Send("GameMain", "OnCall", "second");
  engine.RunFrame();
  // The logged line is the text of the exception.
  EXPECT_THAT(lines, ElementsAre("failed on first"));
  EXPECT_THAT(receiver->received, ElementsAre("GameMain:second@1"));
}

}  // namespace
}  // namespace qorvale::platform
