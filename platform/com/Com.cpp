#include "platform/com/Com.h"

#include <deque>
#include <map>
#include <optional>

#include "platform/com/ProcessTable.h"

namespace ks::com {
namespace {

// The class table: its lock is held only to copy a factory out, so that a
// factory may create other classes.
struct ClassTable {
  std::map<CLSID, ClassFactory> classes;
};

ProcessTable<ClassTable>::Locked classTable() { return ProcessTable<ClassTable>::lock(); }

thread_local int tInitCount = 0;

// Deeper than this, a release nested in releases waits its turn. A level
// is a few frames (the release, a destructor, a member's), so the stack
// that releases take stays at a few kilobytes whatever was built.
constexpr int kNestedReleases = 8;

struct WaitingRelease {
  void* object;
  void (*release)(void*);
};
using WaitingReleases = std::optional<std::deque<WaitingRelease>>;
// Plain data, so that a release while a thread's storage is destroyed at
// its exit (a thread-local that holds references) still finds it. What
// waits lives in the outermost release's frame, made only when a release
// must wait.
struct ReleaseTurns {
  int depth = 0;
  WaitingReleases* waiting = nullptr;
};
thread_local ReleaseTurns tReleases;

}  // namespace

void detail::releaseInTurn(void* object, void (*release)(void*)) {
  ReleaseTurns& turns = tReleases;
  if (turns.depth >= kNestedReleases) {
    if (!*turns.waiting) turns.waiting->emplace();
    (*turns.waiting)->push_back({object, release});
    return;
  }
  const bool outermost = turns.depth == 0;
  WaitingReleases waiting;
  struct Level {
    Level(ReleaseTurns& turns, WaitingReleases* waiting) : turns_(turns) {
      if (++turns_.depth == 1) turns_.waiting = waiting;
    }
    ~Level() {
      if (--turns_.depth == 0) turns_.waiting = nullptr;
    }
    ReleaseTurns& turns_;
  } level(turns, &waiting);
  release(object);
  if (!outermost) return;
  // What waits goes in the order it was let go; what it lets go of waits
  // behind it.
  while (waiting && !waiting->empty()) {
    const WaitingRelease next = waiting->front();
    waiting->pop_front();
    next.release(next.object);
  }
}

HRESULT CoInitialize(void*) { return ++tInitCount == 1 ? win::S_OK : win::S_FALSE; }

void CoUninitialize() {
  if (tInitCount > 0) --tInitCount;
}

int coInitializeCount() { return tInitCount; }

void registerClass(REFCLSID clsid, ClassFactory factory) { classTable()->classes[clsid] = std::move(factory); }

bool revokeClass(REFCLSID clsid) { return classTable()->classes.erase(clsid) > 0; }

bool isClassRegistered(REFCLSID clsid) { return classTable()->classes.count(clsid) > 0; }

std::optional<ClassFactory> findRegisteredClass(REFCLSID clsid) {
  auto t = classTable();
  auto it = t->classes.find(clsid);
  if (it == t->classes.end()) return std::nullopt;
  return it->second;
}

}  // namespace ks::com
