/*
 * Checks the object tree and its lifetime rules: parent and child links, lookup by name, tag and
 * component type, scene loads, and destruction. Tests build small trees, act on them, and compare
 * pointers, Refs or journal lines. Destruction has two stages that several tests rely on: lookups
 * and Refs stop seeing the object at once, while OnDisable and OnDestroy wait for the end of the
 * frame, so StepFrames must run before those can be counted.
 */
#include "engine/GameObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "engine/Engine.h"
#include "engine/SceneFile.h"
#include "engine/Recorder.h"

namespace tevo::engine {
namespace {

using test::Count;
using test::Lines;
using test::Recorder;
using test::TakeJournal;

// Three bare component types for the lookup test: a Derived also answers to Base, an Other to
// neither.
class Base : public Component {};
class Derived : public Base {};
class Other : public Component {};

class GameObjectTest : public test::RecordingTest {};

TEST_F(GameObjectTest, HierarchyKeepsChildrenInOrderAndFindChildLooksOneLevelDown) {
  GameObject& root = GameObject::Create("Root");
  GameObject& a = GameObject::Create("A", &root);
  GameObject& b = GameObject::Create("B", &root);
  GameObject& deep = GameObject::Create("Deep", &a);

  EXPECT_EQ(root.childCount(), 2u);
  EXPECT_EQ(root.GetChild(0), &a);
  EXPECT_EQ(root.GetChild(1), &b);
  EXPECT_EQ(root.GetChild(2), nullptr);
  EXPECT_EQ(deep.parent(), &a);
  EXPECT_EQ(root.parent(), nullptr);

  EXPECT_EQ(root.FindChild("B"), &b);
  EXPECT_EQ(root.FindChild("Deep"), nullptr) << "only direct children";
  EXPECT_EQ(a.FindChild("Deep"), &deep);

  // Moving A takes its subtree along: Deep stays its child, and Root drops from two children to
  // one.
  a.SetParent(&b);
  EXPECT_EQ(root.childCount(), 1u);
  EXPECT_EQ(b.GetChild(0), &a);
  EXPECT_EQ(deep.parent(), &a);
  // Without a parent the object becomes a root, appended after those already there, so A is at
  // index 1 behind Root.
  a.SetParent(nullptr);
  EXPECT_EQ(a.parent(), nullptr);
  ASSERT_EQ(engine->roots().size(), 2u);
  EXPECT_EQ(engine->roots()[1].get(), &a);
}

TEST_F(GameObjectTest, FindIsDepthFirstAndFindWithTagSeesActiveObjectsOnly) {
  GameObject& first = GameObject::Create("First");
  GameObject& branch = GameObject::Create("Branch", &first);
  // Two objects share this name at different depths: the walk goes First, Branch, then this one,
  // and would reach the shallower Twin under First later.
  GameObject& deepTwin = GameObject::Create("Twin", &branch);
  GameObject::Create("Twin", &first);
  // Hidden comes before Second in tree order, so it wins the tag lookup while it and its parent
  // are active, and Second is found otherwise. Find by name ignores the active state.
  GameObject& hidden = GameObject::Create("Hidden", &first);
  hidden.set_tag("Player");
  hidden.SetActive(false);
  GameObject& second = GameObject::Create("Second");
  second.set_tag("Player");

  EXPECT_EQ(GameObject::Find("Twin"), &deepTwin) << "a subtree is searched before the next sibling";
  EXPECT_EQ(GameObject::Find("Hidden"), &hidden);
  EXPECT_EQ(GameObject::Find("Nobody"), nullptr);

  EXPECT_EQ(GameObject::FindWithTag("Player"), &second);
  hidden.SetActive(true);
  EXPECT_EQ(GameObject::FindWithTag("Player"), &hidden);
  first.SetActive(false);
  EXPECT_EQ(GameObject::FindWithTag("Player"), &second) << "an inactive parent hides its children";
  EXPECT_EQ(GameObject::FindWithTag("Untagged"), nullptr) << "First is inactive, Second is tagged";

  // No frame runs after either Destroy, so the lookups show that destroyed objects drop out before
  // their memory is released.
  GameObject::Destroy(&second);
  EXPECT_EQ(GameObject::FindWithTag("Player"), nullptr);
  EXPECT_EQ(GameObject::Find("Second"), nullptr);
  GameObject::Destroy(&deepTwin);
  EXPECT_EQ(branch.FindChild("Twin"), nullptr);
}

TEST_F(GameObjectTest, ActiveInHierarchyNeedsEveryParentActive) {
  GameObject& root = GameObject::Create("Root");
  GameObject& middle = GameObject::Create("Middle", &root);
  GameObject& leaf = GameObject::Create("Leaf", &middle);

  // Just Root's flag changes. activeSelf reads an object's own flag, activeInHierarchy combines it
  // with those of its ancestors.
  root.SetActive(false);
  EXPECT_TRUE(leaf.activeSelf());
  EXPECT_FALSE(leaf.activeInHierarchy());
  EXPECT_FALSE(middle.activeInHierarchy());

  root.SetActive(true);
  middle.SetActive(false);
  EXPECT_TRUE(root.activeInHierarchy());
  EXPECT_FALSE(leaf.activeInHierarchy());

  // The answer follows the present parent chain: Leaf now hangs under the active Root, and
  // Middle's flag no longer counts.
  leaf.SetParent(&root);
  EXPECT_TRUE(leaf.activeInHierarchy()) << "moved out from under the inactive parent";
}

TEST_F(GameObjectTest, GetComponentFindsTheFirstOfATypeOrOfADerivedType) {
  GameObject& object = GameObject::Create("Holder");
  EXPECT_EQ(object.GetComponent<Base>(), nullptr);
  // Derived is added first, ahead of the exact Base, so the lookup by Base must return the earlier
  // match and not the closer type.
  Derived& derived = object.AddComponent<Derived>();
  object.AddComponent<Base>();

  EXPECT_EQ(object.GetComponent<Base>(), &derived);
  EXPECT_EQ(object.GetComponent<Derived>(), &derived);
  EXPECT_EQ(object.GetComponent<Other>(), nullptr);
  EXPECT_EQ(&derived.gameObject(), &object);
  EXPECT_EQ(object.components().size(), 2u);
}

TEST_F(GameObjectTest, DontDestroyOnLoadKeepsAWholeRootThroughASingleLoad) {
  GameObject& kept = GameObject::Create("Kept");
  Recorder& keptChild = Recorded("KeptChild", {}, &kept);
  Recorder& dropped = Recorded("Dropped");
  // Called on the child, the mark has to reach the root, or the load would take Kept and the child
  // with it.
  GameObject::DontDestroyOnLoad(&keptChild.gameObject());
  Ref<Recorder> droppedRef = &dropped;
  Ref<Recorder> keptRef = &keptChild;
  // One frame first, so that Start is over and the counts further down cover just the load and the
  // single frame after it.
  StepFrames(1);
  TakeJournal();

  SceneDescription next;
  next.name = "Next";
  next.buildIndex = 1;
  next.objects.push_back(test::SceneNode("Fresh", {std::make_shared<Recorder>()}));
  engine->LoadScene(std::move(next), LoadSceneMode::Single);

  EXPECT_FALSE(droppedRef) << "destroyed at once";
  EXPECT_TRUE(keptRef);
  EXPECT_TRUE(kept.dontDestroyOnLoad()) << "marking a child keeps its root";
  StepFrames(1);
  ASSERT_EQ(engine->roots().size(), 2u);
  // The kept root stays ahead of the one the new scene brings.
  EXPECT_EQ(engine->roots()[0]->name(), "Kept");
  EXPECT_EQ(engine->roots()[1]->name(), "Fresh");
  EXPECT_EQ(Count("Dropped.OnDestroy"), 1);
  EXPECT_EQ(Count("KeptChild.OnDestroy"), 0);
  EXPECT_EQ(Count("KeptChild.Update"), 1);

  SceneDescription extra;
  extra.objects.push_back(test::SceneNode("Extra"));
  engine->LoadScene(std::move(extra), LoadSceneMode::Additive);
  EXPECT_NE(GameObject::Find("Fresh"), nullptr) << "an additive load keeps everything";
  EXPECT_NE(GameObject::Find("Extra"), nullptr);
}

TEST_F(GameObjectTest, DestroyEmptiesRefsAtOnceAndCallsBackAtTheEndOfTheFrame) {
  Recorder& parent = Recorded("Parent");
  Recorder& child = Recorded("Child", {}, &parent.gameObject());
  Ref<GameObject> parentObject = &parent.gameObject();
  Ref<GameObject> childObject = &child.gameObject();
  Ref<Recorder> childRef = &child;
  // The callback holds the Refs by reference, which works because it runs inside StepFrames while
  // they are in scope. Destroying Parent in the middle of the Update pass must also empty the Refs
  // to its child object and the child's component, before the callback goes on.
  Recorded("Killer", {{"Update", [&](Recorder&) {
                         GameObject::Destroy(parentObject.Get());
                         EXPECT_FALSE(parentObject);
                         EXPECT_FALSE(childObject);
                         EXPECT_FALSE(childRef);
                         test::Note("destroyed");
                       }}});
  StepFrames(1);

  const Lines frame = TakeJournal();
  // Parent updates before the killer; nothing of the destroyed objects runs after it but the
  // end-of-frame OnDisable/OnDestroy.
  const Lines tail(std::find(frame.begin(), frame.end(), "destroyed"), frame.end());
  // A missing marker would leave tail empty, so the comparison would fail instead of passing by
  // chance. Teardown goes from parent to child, with OnDisable ahead of OnDestroy for each.
  EXPECT_EQ(tail, (Lines{"destroyed", "Killer.LateUpdate", "Parent.OnDisable", "Parent.OnDestroy",
                         "Child.OnDisable", "Child.OnDestroy"}));
  EXPECT_EQ(engine->roots().size(), 1u);

  StepFrames(2);
  for (const auto& line : TakeJournal()) {
    // rfind with position 0 can match nowhere but at the start of the line, which makes it a
    // prefix test.
    EXPECT_TRUE(line.rfind("Parent.", 0) == std::string::npos && line.rfind("Child.", 0) == std::string::npos) << line;
  }
}

TEST_F(GameObjectTest, DestroyingAChildThenItsParentInOneFrameCallsOnDestroyOnce) {
  Recorder& parent = Recorded("Parent");
  Recorder& child = Recorded("Child", {}, &parent.gameObject());
  // Child is reached twice, by itself and through Parent, and Parent is destroyed twice; the
  // repeats must add no callbacks.
  GameObject::Destroy(&child.gameObject());
  GameObject::Destroy(&parent.gameObject());
  GameObject::Destroy(&parent.gameObject());
  StepFrames(1);
  EXPECT_EQ(Count("Child.OnDestroy"), 1);
  EXPECT_EQ(Count("Child.OnDisable"), 1);
  EXPECT_EQ(Count("Parent.OnDestroy"), 1);
  EXPECT_TRUE(engine->roots().empty());
}

TEST_F(GameObjectTest, WhatIsAddedToADestroyedObjectGoesWithItWithoutCallbacks) {
  GameObject& doomed = GameObject::Create("Doomed");
  GameObject::Destroy(&doomed);
  // The object stays in memory until the frame ends, so things can still be added to it, but they
  // count as destroyed from the start. The journal is not emptied in this test, so callbacks made
  // during creation would show up in it too.
  Recorder& late = doomed.AddComponent<Recorder>();
  Recorder& orphan = Recorded("Orphan", {}, &doomed);
  Ref<Recorder> lateRef = &late;
  Ref<Recorder> orphanRef = &orphan;
  EXPECT_FALSE(lateRef);
  EXPECT_FALSE(orphanRef);

  StepFrames(3);
  EXPECT_TRUE(TakeJournal().empty());
  EXPECT_TRUE(engine->roots().empty());
}

TEST_F(GameObjectTest, RefsReadEmptyOnceTheTargetIsGoneAndCompareByTarget) {
  Recorder& a = Recorded("A");
  Recorder& b = Recorded("B");
  Ref<Recorder> refA = &a;
  Ref<Component> refAsComponent = refA;
  Ref<Recorder> refB = &b;
  Ref<Recorder> empty;

  EXPECT_TRUE(refA == Ref<Recorder>(&a));
  EXPECT_TRUE(refAsComponent == Ref<Component>(&a));
  EXPECT_TRUE(refA != refB);
  EXPECT_TRUE(empty == nullptr);
  EXPECT_FALSE(refA == nullptr);
  EXPECT_EQ(refA->gameObject().name(), "A");

  GameObject::Destroy(&a.gameObject());
  EXPECT_EQ(refA.Get(), nullptr);
  // Equality compares what the Refs read now, so one whose target is gone equals one that was
  // never given a target.
  EXPECT_TRUE(refA == empty) << "a destroyed target reads as no target";
  EXPECT_FALSE(refAsComponent);

  StepFrames(1);  // the memory goes now
  // The reference a dangles from here on; the Refs must answer without touching the freed
  // component.
  EXPECT_EQ(refA.Get(), nullptr);
  EXPECT_EQ(refAsComponent.Get(), nullptr);
  Ref<Recorder> copy = refA;
  EXPECT_FALSE(copy);
  EXPECT_TRUE(refB);
  refB.Reset();
  EXPECT_FALSE(refB);
  EXPECT_NE(GameObject::Find("B"), nullptr) << "Reset forgets the target, it does not destroy it";
}

}  // namespace
}  // namespace tevo::engine
