/*
 * Checks how the state machine registers, switches and holds on to states, judged by the callbacks
 * the states receive. The recording states write into one shared journal, so a single comparison
 * shows which calls came and how calls to different states interleave. The tests register states
 * under integer ids, switch between them and compare the journal, the active state or both.
 */
#include "boot/StateMachine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tevo {
namespace {

// Records every call it gets, in order, into a shared journal.
class RecordingState final : public IState {
 public:
  RecordingState(std::string name, std::vector<std::string>& journal) : m_name(std::move(name)), m_journal(journal) {}
  void OnEnter() override { m_journal.push_back(m_name + ".OnEnter"); }
  void OnExit() override { m_journal.push_back(m_name + ".OnExit"); }
  void OnUpdate() override { m_journal.push_back(m_name + ".OnUpdate"); }
  void OnFixedUpdate() override { m_journal.push_back(m_name + ".OnFixedUpdate"); }
  void OnLevelWasLoaded(int level) override { m_journal.push_back(m_name + ".OnLevelWasLoaded " + std::to_string(level)); }

 private:
  std::string m_name;
  std::vector<std::string>& m_journal;
};

// The journal is declared first and so destroyed last: the states keep a reference to it,
// including those the machine still holds.
class StateMachineTest : public ::testing::Test {
 protected:
  std::vector<std::string> journal;
  StateMachine machine;
  std::shared_ptr<RecordingState> a = std::make_shared<RecordingState>("a", journal);
  std::shared_ptr<RecordingState> b = std::make_shared<RecordingState>("b", journal);
};

TEST_F(StateMachineTest, RegisteringUnderAnIdBelowOneOrWithoutAStateChangesNothing) {
  machine.Register(0, a);
  machine.Register(-1, a);
  machine.Register(5, nullptr);
  // Had the state been stored under 0 or -1, switching to that id would put "a.OnEnter" in the
  // journal.
  for (int id : {0, -1, 5}) machine.SetActiveState(id);
  EXPECT_EQ(machine.activeState(), nullptr);
  EXPECT_TRUE(journal.empty());
}

TEST_F(StateMachineTest, SwitchingToUnknownIdKeepsActiveState) {
  machine.Register(1, a);
  machine.SetActiveState(1);
  // Drops the "a.OnEnter" of the first switch, so that an empty journal below proves the failed
  // switch made no call.
  journal.clear();
  machine.SetActiveState(7);
  EXPECT_EQ(machine.activeState(), a.get());
  EXPECT_TRUE(journal.empty());
}

TEST_F(StateMachineTest, SwitchingExitsTheOldStateBeforeEnteringTheNew) {
  machine.Register(1, a);
  machine.Register(2, b);
  machine.SetActiveState(1);
  // Switching to the state that is already active still exits and enters it again, which gives the
  // second and third entries below.
  machine.SetActiveState(1);
  machine.SetActiveState(2);
  EXPECT_EQ(journal, (std::vector<std::string>{"a.OnEnter", "a.OnExit", "a.OnEnter", "a.OnExit", "b.OnEnter"}));
  EXPECT_EQ(machine.activeState(), b.get());
}

TEST_F(StateMachineTest, UnregisteringTheActiveStateKeepsItActiveUntilTheNextSwitch) {
  machine.Register(1, a);
  machine.Register(2, b);
  machine.SetActiveState(1);
  machine.UnRegister(1);
  a.reset();  // the machine keeps the active state alive on its own
  // The fixture's own pointer is null by now, so the state can be reached only through the
  // machine.
  machine.activeState()->OnUpdate();
  machine.SetActiveState(1);  // no longer registered: nothing happens
  machine.SetActiveState(2);
  EXPECT_EQ(journal, (std::vector<std::string>{"a.OnEnter", "a.OnUpdate", "a.OnExit", "b.OnEnter"}));
}

TEST_F(StateMachineTest, RegisteringAgainReplacesTheStateUnderTheId) {
  machine.Register(1, a);
  // The first state was never active, so replacing it must not call its OnExit.
  machine.Register(1, b);
  machine.SetActiveState(1);
  EXPECT_EQ(journal, (std::vector<std::string>{"b.OnEnter"}));
}

// A state may switch from inside its own callbacks; the switch is complete when the call returns.
TEST_F(StateMachineTest, AStateSwitchingFromItsOwnEnterCompletesBeforeReturning) {
  class Forwarding final : public IState {
   public:
    explicit Forwarding(StateMachine& m) : m_machine(m) {}
    // This switch runs while the outer SetActiveState(1) is still on the stack; the outer call
    // must not put its own state back afterwards.
    void OnEnter() override { m_machine.SetActiveState(2); }
    void OnExit() override {}
    void OnUpdate() override {}
    void OnFixedUpdate() override {}
    void OnLevelWasLoaded(int) override {}

   private:
    StateMachine& m_machine;
  };
  machine.Register(1, std::make_shared<Forwarding>(machine));
  machine.Register(2, b);
  machine.SetActiveState(1);
  EXPECT_EQ(machine.activeState(), b.get());
  // The forwarding state journals nothing, so the one entry shows that b was entered exactly once.
  EXPECT_EQ(journal, (std::vector<std::string>{"b.OnEnter"}));
}

}  // namespace
}  // namespace tevo
