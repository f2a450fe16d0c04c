#pragma once
// Long library calls that Ctrl-C ends. Python runs its signal handlers only on the main thread, and
// only between bytecodes, so a call that held the main thread for the whole computation would
// hear a KeyboardInterrupt only at its end. On the main thread the call therefore runs on a
// helper thread with a StopRequest, while the main thread waits for it and, every
// kSignalPollInterval, takes the GIL briefly to run the pending signal handlers. When one raises
// (KeyboardInterrupt), the request is set, the helper's call throws trivox::Stopped at its next
// block, and the handler's exception is raised once the helper has ended: nothing of the
// call's result is kept. On other threads the call runs where it is, without a request.
//
// Call with the GIL held; the GIL is released while the work runs. The work must not touch
// Python objects.

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "trivox/stop_request.h"

namespace trivox::python {

namespace py = pybind11;

inline constexpr std::chrono::milliseconds kSignalPollInterval{20};

inline bool OnMainThread() {
  const py::object main = py::module_::import("threading").attr("main_thread")();
  return main.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

// The exception a signal handler raised, held without the GIL's error indicator, so that no
// other error can be raised over it (or it over another) before it is restored.
class PendingPythonError {
 public:
  // Runs the pending handlers; true when one raised, its exception then held here.
  bool CheckSignals() {
    if (PyErr_CheckSignals() == 0) return false;
    PyErr_Fetch(&type_, &value_, &traceback_);
    return true;
  }
  [[noreturn]] void Raise() {
    PyErr_Restore(type_, value_, traceback_);
    type_ = value_ = traceback_ = nullptr;
    throw py::error_already_set();
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// work(const StopRequest*) -> Result, run as the comment above says.
template <typename Work>
auto RunInterruptible(Work work) -> decltype(work(nullptr)) {
  using Result = decltype(work(nullptr));
  if (!OnMainThread()) {
    py::gil_scoped_release release;
    return work(nullptr);
  }
  StopRequest stop;
  std::optional<Result> result;
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  PendingPythonError interruption;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    const auto body = [&] {
      try {
        result.emplace(work(&stop));
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
      finished.notify_one();
    };
    std::thread helper;
    try {
      helper = std::thread(body);
    } catch (const std::system_error&) {
      body();  // no thread to spare: the call runs here, and a Ctrl-C waits for its end
    }
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, kSignalPollInterval, [&] { return done; })) {
      if (interrupted) continue;
      lock.unlock();
      {
        py::gil_scoped_acquire gil;
        interrupted = interruption.CheckSignals();
      }
      if (interrupted) stop.Request();
      lock.lock();
    }
    lock.unlock();
    if (helper.joinable()) helper.join();
  }
  if (interrupted) interruption.Raise();
  // A signal that came as the work ended is handled here, before any result is converted, so
  // that its exception never meets an error of the conversion (a MemoryError, say).
  if (interruption.CheckSignals()) interruption.Raise();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace trivox::python
