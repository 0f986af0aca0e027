// Which of the server's bounds holds a page's argument of each kind that the
// description table of `ITavrel` names: the dispatch boundary checks every
// argument against it, and whatever attacks the server reads the same
// bounds, so a new kind is held and attacked alike. Constant; any thread.
#pragma once

#include "Dastrel/base/DastrelSettings.h"
#include "Dastrel/interfaces/ITavrel.h"

namespace ks {

struct ArgumentBound {
  // Null for a kind no setting bounds (a number that sizes nothing).
  const DastrelBound* bound;
  // What a page is told a text is: "a name a page gives may have ...".
  const char* word;
};

constexpr ArgumentBound argumentBound(TavrelArg kind) {
  switch (kind) {
    case TavrelArg::Number: return {nullptr, "number"};
    case TavrelArg::Name: return {&bounds::kPageNameChars, "name"};
    case TavrelArg::Text: return {&bounds::kPageTextChars, "text"};
    case TavrelArg::Side: return {&bounds::kPageSidePixels, "side"};
  }
  return {nullptr, "argument"};
}

}  // namespace ks
