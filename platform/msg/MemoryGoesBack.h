// Memory given back to the system once what the heap holds in use fell
// (platform/base/FreeMemory.h), judged where something was let go of: a
// server's clients' objects released, a client gone with all it held, what
// a control retired. Reading the heap walks its free lists, as giving back
// does, so it is never done at every release: the heap is read on the
// thread's next round, or a quarter second after the last reading while
// things keep going, and once more a quarter second later, for what other
// threads let go of meanwhile. Memory goes back a slice a round, each
// within a round's budget, so the thread serves its others between them.
// Called on a thread whose loop runs; each thread keeps its own judgement.
#pragma once

namespace ks::win {

// Something this thread held was let go of.
void MemoryLetGo();

}  // namespace ks::win
