/*
 * Creates apartments and runs test code on separate threads, reporting exceptions caught there as
 * test failures, because they cannot travel to the thread that started the work.
 */
#include "kscore/tests/execution/ApartmentTestSupport.h"

#include <gtest/gtest.h>

#include "kscore/KsCoreProtocols.gen.h"

namespace ks::test {

std::unique_ptr<Apartment> newApartment(const std::string& name) {
  auto config = newApartmentConfigRec();
  config->Name = name;
  return createApartment(std::move(config));
}

void onNewThread(const std::function<void()>& body) {
  win::HTHREAD handle;
  win::StartThread(
      [&body] {
        try {
          body();
        } catch (const AssertionException& e) {
          ADD_FAILURE() << "unexpected " << assertionText(e);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "unexpected exception: " << e.what();
        }
      },
      &handle);
  // The thread uses `body` by reference, so returning earlier could leave it with a dangling one.
  win::WaitForSingleObject(handle, win::INFINITE);
}

ApartmentThread::ApartmentThread(const std::string& name, Body body) {
  threadId_ = win::StartThread(
      [this, name, body = std::move(body)] {
        std::unique_ptr<Apartment> ap = newApartment(name);
        apartment_ = ap.get();
        // Set after apartment_ is stored, so the constructor returns with apartment() ready for
        // use.
        ready_.set();
        try {
          body(*ap);
        } catch (const AssertionException& e) {
          ADD_FAILURE() << "apartment thread ended by " << assertionText(e);
        }
      },
      &handle_);
  ready_.wait(win::INFINITE);
}

ApartmentThread::~ApartmentThread() {
  // Harmless when the loop has already returned or the thread has ended.
  win::PostThreadMessage(threadId_, win::WM_QUIT, 0, 0);
  // The thread works on members of this object, so they must outlive it.
  join();
}

}  // namespace ks::test
