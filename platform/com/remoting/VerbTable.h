// The table of the remoting's verbs: for each, its name, the fields its
// request and its reply carry on the wire, and the stub that serves it on
// this side. The wire reads and writes bodies from it; a connection serves
// requests through it. Made from the verb types of `Verbs.h`. Any thread.
#pragma once

#include <span>

#include "platform/com/remoting/Wire.h"

namespace ks::com::remoting {

struct Served;

struct VerbEntry {
  Verb verb;
  const char* name;
  std::span<const Field> request;
  std::span<const Field> reply;
  // Served by the class object: the request names no object.
  bool classObject;
  HRESULT (*serve)(Served& s);
};

// The entry of `verb`; null for a code no verb has.
const VerbEntry* findVerb(Verb verb);

}  // namespace ks::com::remoting
