/*
 * Raises the system's assertions and lets registered scopes see each one as it is made. The raise
 * functions build an XtagInfo and throw; the exception's constructor passes that info to the scope
 * stack, newest scope first, before the throw itself happens. Pushing, popping, removing and
 * notifying all take the same process-wide lock. The writers at the end turn a caught exception
 * into text.
 */
#include "kscore/base/AssertionException.h"

#include <iterator>
#include <mutex>
#include <ostream>
#include <sstream>
#include <vector>

#include "platform/base/WinBase.h"

namespace ks {
namespace {

// Scopes are pushed by one script's thread while assertions fly on others;
// the lock (recursive, since a scope may itself raise) keeps a popped scope
// from being called after its deletion.
struct ScopeStack {
  std::recursive_mutex mutex;
  std::vector<std::unique_ptr<ExceptionScope>> scopes;
};

ScopeStack& scopeStack() {
  static ScopeStack* stack = new ScopeStack;  // outlives every static destructor that may raise
  return *stack;
}

}  // namespace

void XtagInfo::writeXtagInfo(std::ostream& os) const {
  os << '(' << text << ',' << source << ':' << line << ") ";
}

void XtagInfo::writeTagPosition(std::ostream& os) const {
  os << '<' << text << '>';
  // Without a source only the tag is written: "<item>" instead of "<item>(a.xml:7)".
  if (!source.empty()) os << '(' << source << ':' << line << ')';
}

AssertionException::AssertionException(const XtagInfo& info) : info_(info) {
  // A FileIOException is announced here too, through its base constructor, so scopes see its info
  // but not its reason.
  notifyExceptionScopes(info_);
}

AssertionException::~AssertionException() = default;

const char* AssertionException::what() const noexcept { return "AssertionException"; }

const char* FileIOException::what() const noexcept { return "FileIOException"; }

ExceptionScope::~ExceptionScope() = default;

void notifyExceptionScopes(const XtagInfo& info) {
  ScopeStack& s = scopeStack();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  // The lock stays held during onAssertion, so no other thread can take the scope away meanwhile.
  // A scope must not push or remove scopes while it is asked, because the loop holds iterators
  // into the vector.
  for (auto it = s.scopes.rbegin(); it != s.scopes.rend(); ++it) {
    if (*it && (*it)->onAssertion(info)) break;
  }
}

void pushExceptionScope(std::unique_ptr<ExceptionScope> scope) {
  ScopeStack& s = scopeStack();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  s.scopes.push_back(std::move(scope));
}

std::unique_ptr<ExceptionScope> popExceptionScope() {
  ScopeStack& s = scopeStack();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (s.scopes.empty()) return nullptr;
  std::unique_ptr<ExceptionScope> top = std::move(s.scopes.back());
  s.scopes.pop_back();
  return top;
}

std::unique_ptr<ExceptionScope> removeExceptionScope(const ExceptionScope* scope) {
  ScopeStack& s = scopeStack();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  for (auto it = s.scopes.rbegin(); it != s.scopes.rend(); ++it) {
    // The pointer is only compared, not followed.
    if (it->get() == scope) {
      std::unique_ptr<ExceptionScope> found = std::move(*it);
      // A reverse iterator's base() lies one element further on, so the step comes first: for
      // index 1 of 3, it.base() is index 2 and next(it).base() is index 1, the emptied slot.
      s.scopes.erase(std::next(it).base());
      return found;
    }
  }
  return nullptr;
}

void writeAssertionException(std::ostream& os, const AssertionException& e) {
  const XtagInfo& i = e.info();
  // what() is virtual, so a file failure is written under its own name.
  os << e.what() << '(' << i.text << ',' << i.source << ':' << i.line << ") ";
}

std::string assertionText(const AssertionException& e) {
  std::ostringstream os;
  writeAssertionException(os, e);
  return os.str();
}

std::string lastErrorText() {
  return "GetLastError(): " + std::to_string(win::GetLastError());
}

void raiseAssertion(const char* text, const char* source, int line) {
  throw AssertionException(XtagInfo(text, source, line));
}

void raiseFileIO(const char* text, const char* source, int line) {
  throw FileIOException(XtagInfo(text, source, line));
}

}  // namespace ks
