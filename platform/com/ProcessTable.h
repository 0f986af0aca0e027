// A table the whole process shares (classes, libraries, proxies, published
// class objects, open connections), behind its own lock. It is made on first
// use and never destroyed: references released while the program exits,
// after static destructors have run, still find it. Any thread; hold the
// lock only to read or change the table, never while object code runs.
#pragma once

#include <mutex>

namespace ks::com {

template <typename T>
class ProcessTable {
 public:
  // The table, locked for as long as this lives.
  class Locked {
   public:
    explicit Locked(ProcessTable& t) : lock_(t.mutex_), value_(t.value_) {}
    T* operator->() const { return &value_; }
    T& operator*() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  static Locked lock() { return Locked(instance()); }

 private:
  static ProcessTable& instance() {
    static ProcessTable* table = new ProcessTable;
    return *table;
  }

  std::mutex mutex_;
  T value_;
};

}  // namespace ks::com
