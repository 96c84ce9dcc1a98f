// Small helpers shared by the engine tests: a recorder of status reports and
// an assertion on an exception's class and exact message together.
#pragma once

#include "IdComponent.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Collects every status text that a component reports, in order.
struct TStatusLog {
  std::vector<std::string> Texts;
  // Installs the recorder as AComponent's OnStatus.
  void Attach(TIdComponent& AComponent) {
    AComponent.OnStatus = [this](TIdComponent*, TIdStatus, const std::string& AText) { Texts.push_back(AText); };
  }
};

// Runs AAction and checks that it throws exactly class E (or a subclass) with AMessage.
template <typename E>
::testing::AssertionResult ThrowsWithMessage(const std::function<void()>& AAction, const std::string& AMessage) {
  try {
    AAction();
  } catch (const E& e) {
    if (e.what() == AMessage) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "message was \"" << e.what() << "\", expected \"" << AMessage << "\"";
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "threw another class with \"" << e.what() << "\"";
  }
  return ::testing::AssertionFailure() << "nothing was thrown";
}
