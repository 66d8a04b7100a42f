/*
 * Checks a static table that maps a class and field name to an object, and calls by method name on
 * such an object. Activity builds the test object, whose methods return a boolean, an integer, a
 * text and nothing; the tests read each result as the right type, then as a wrong one, which must
 * raise NativeError.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/NativeBridge.h"

namespace tevo::engine {
namespace {

// The lambdas name NativeValue as their return type, so that results of different types share one
// signature for Define.
std::shared_ptr<NativeObject> Activity() {
  auto activity = std::make_shared<NativeObject>("com.tevo.player.TestActivity");
  activity->Define("isReady", [](std::span<const NativeValue>) -> NativeValue { return true; });
  activity->Define("getHeight", [](std::span<const NativeValue>) -> NativeValue { return int32_t{88}; });
  activity->Define("describe", [](std::span<const NativeValue> args) -> NativeValue {
    const auto& name = NativeObject::TextArg("describe", args, 0);
    // The index counts from 0 but the error text counts from 1: a bad value here is reported as
    // argument 2.
    const auto& bytes = NativeObject::BytesArg("describe", args, 1);
    return name + ":" + std::to_string(bytes.size());
  });
  activity->Define("close", [](std::span<const NativeValue>) -> NativeValue { return std::monostate{}; });
  return activity;
}

TEST(NativeBridge, ThePublishedActivityIsFoundByClassAndFieldName) {
  EXPECT_EQ(NativeBridge::GetStatic(kPlayerClass, kCurrentActivityField), nullptr);
  auto activity = Activity();
  NativeBridge::SetStatic(kPlayerClass, kCurrentActivityField, activity);
  EXPECT_EQ(NativeBridge::GetStatic("com.tevo.player.TevoPlayer", "currentActivity"), activity);
  EXPECT_EQ(NativeBridge::GetStatic(kPlayerClass, "otherField"), nullptr);
  // The table is static and outlives the test, so the entry is set back to null; the first
  // expectation above needs it empty.
  NativeBridge::SetStatic(kPlayerClass, kCurrentActivityField, nullptr);
  EXPECT_EQ(NativeBridge::GetStatic(kPlayerClass, kCurrentActivityField), nullptr);
}

TEST(NativeBridge, CallsReturnBooleansIntegersAndTextsAndTakeTextsAndBytes) {
  auto activity = Activity();
  EXPECT_TRUE(activity->CallBool("isReady"));
  EXPECT_EQ(activity->CallInt("getHeight"), 88);
  // The answer is the text, a colon and the number of bytes, so three bytes give shot.png:3.
  EXPECT_EQ(activity->CallString("describe", {std::string("shot.png"), std::vector<uint8_t>{1, 2, 3}}), "shot.png:3");
  EXPECT_NO_THROW(activity->Call("close"));
  EXPECT_NO_THROW(activity->Call("isReady"));  // a result may be dropped
}

TEST(NativeBridge, UnknownMethodsAndMisfitCallsRaiseANativeErrorTheCallerCanCatch) {
  auto activity = Activity();
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // The messages are fragments to be found within the error text. A missing byte array and one of
  // the wrong type must both lead to the same wording.
  const Case cases[] = {
      {"unknown method", [&] { activity->Call("launchRocket"); },
       "no method 'launchRocket' on com.tevo.player.TestActivity"},
      {"text from a boolean", [&] { activity->CallString("isReady"); }, "returned a boolean, not a text"},
      {"boolean from nothing", [&] { activity->CallBool("close"); }, "returned nothing, not a boolean"},
      {"missing argument", [&] { activity->CallString("describe", {std::string("a")}); }, "wants a byte array"},
      {"text where bytes go",
       [&] {
         activity->CallString("describe", {std::string("a"), std::string("b")});
       },
       "wants a byte array as argument 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      // Reached when the call returned normally. An exception of another type is not caught here
      // and fails the test by itself.
      ADD_FAILURE() << "no error";
    } catch (const NativeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tevo::engine
