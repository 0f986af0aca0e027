/*
 * Builds the verb table at compile time from the verb types and looks entries up by code, with no
 * search.
 */
#include "platform/com/remoting/VerbTable.h"

#include "platform/com/remoting/Verbs.h"

namespace ks::com::remoting {
namespace {

// A verb type without one of these members does not compile, so a row cannot be left half filled.
template <typename V>
constexpr VerbEntry entryOf() {
  return {V::kVerb, V::kName, V::kRequest, V::kReply, V::kClassObject, &V::serve};
}

// In the order of their codes, which index it.
constexpr VerbEntry kVerbs[] = {
    entryOf<verbs::CreateInstance>(),      entryOf<verbs::LockServer>(),    entryOf<verbs::QueryInterface>(),
    entryOf<verbs::GetIDsOfNames>(),       entryOf<verbs::Invoke>(),        entryOf<verbs::FindConnectionPoint>(),
    entryOf<verbs::Advise>(),              entryOf<verbs::Unadvise>(),      entryOf<verbs::SetClientSite>(),
    entryOf<verbs::GetClientSite>(),       entryOf<verbs::GetWindow>(),
};

// Codes start at 1 and rows at 0; a verb added out of order stops the build.
constexpr bool indexedByCode() {
  for (std::size_t i = 0; i < std::size(kVerbs); ++i)
    if (static_cast<std::size_t>(kVerbs[i].verb) != i + 1) return false;
  return true;
}
static_assert(indexedByCode(), "a verb's row sits at its code less one");

}  // namespace

// Code 1 gives row 0, `CreateInstance`; code 11 gives the last, `GetWindow`; 0 and 12 give null.
const VerbEntry* findVerb(Verb verb) {
  const std::size_t code = static_cast<std::size_t>(verb);
  return code >= 1 && code <= std::size(kVerbs) ? &kVerbs[code - 1] : nullptr;
}

const char* verbName(Verb v) {
  const VerbEntry* entry = findVerb(v);
  return entry ? entry->name : "unknown";
}

}  // namespace ks::com::remoting
