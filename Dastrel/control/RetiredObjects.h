// Objects a control lets go of while code of theirs may still be running
// below the current call: a page function called from inside an engine
// handler can close the control, replace the query queue or the control
// that raised the event. They are kept until the next round of the
// thread's message loop, when nothing of theirs can be on the stack, and
// deleted there in the order they came, for at most a round's budget: a
// page that retired thousands of controls holds every other client for no
// longer than that, and the rest go on the rounds after. Per thread; used
// on the thread whose loop runs.
#pragma once

#include <chrono>
#include <memory>

namespace ks {

// How long one round of the loop deletes retired objects before it serves
// the others; an object whose deletion takes longer ends the round.
inline constexpr std::chrono::milliseconds kRetiredRoundBudget{5};

void retireLater(std::shared_ptr<void> object);
template <typename T>
void retireLater(std::unique_ptr<T> object) {
  if (object) retireLater(std::shared_ptr<void>(std::move(object)));
}

// Deletes all that waits now, whatever it takes.
void deleteRetiredNow();
// How many objects wait.
std::size_t retiredCount();

}  // namespace ks
