// Objects a control lets go of while code of theirs may still be running
// below the current call: a page function called from inside an engine
// handler can close the control, replace the query queue or the control
// that raised the event. They are kept until the next round of the
// thread's message loop, when nothing of theirs can be on the stack, and
// deleted there in the order they came. Per thread; used on the thread
// whose loop runs.
#pragma once

#include <memory>

namespace ks {

void retireLater(std::shared_ptr<void> object);
template <typename T>
void retireLater(std::unique_ptr<T> object) {
  if (object) retireLater(std::shared_ptr<void>(std::move(object)));
}

// Deletes what waits now (what the loop would do next).
void deleteRetiredNow();
// How many objects wait.
std::size_t retiredCount();

}  // namespace ks
