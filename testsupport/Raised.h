// The text of the assertion a piece of code raises, for tests that check
// failure texts.
#pragma once

#include <string>

#include "kscore/base/AssertionException.h"

namespace ks::test {

// The assertion's text, or "(nothing raised)".
template <typename F>
std::string raisedText(F&& f) {
  try {
    f();
  } catch (const AssertionException& e) {
    return e.info().text;
  }
  return "(nothing raised)";
}

}  // namespace ks::test
