// Ends what must wait for threads of its own to end (a stopped transfer
// queue joining its workers, a folder walk joining its thread) on a thread
// of the reaper's, so that whoever lets go of it never waits: the window's
// thread hands a stopped queue over and goes on at once. The program waits
// for the reaper's threads at its exit, within a bound (WaitForAll).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class TIdReaper {
public:
  // Runs AEnd on a thread of its own (here, when no thread can be had).
  static void Collect(std::function<void()> AEnd);
  // Ends AObject (its destructor) on a thread of its own.
  template <typename T>
  static void Collect(std::unique_ptr<T> AObject) {
    Collect(std::shared_ptr<T>(std::move(AObject)));
  }
  template <typename T>
  static void Collect(std::shared_ptr<T> AObject) {
    if (AObject) Collect(std::function<void()>([object = std::move(AObject)]() mutable { object.reset(); }));
  }
  // Waits at most ATimeout until every collected thing has ended; whether it has.
  static bool WaitForAll(std::chrono::milliseconds ATimeout);
};
