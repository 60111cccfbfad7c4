// How far a long `dudiv run` is, on one line of standard error that each
// update overwrites: which handler runs (k of n) and, for a transfer, the
// statements it has sent so far. Only on a terminal, and only once the run
// has taken kDelay, so that a short run and every pipe, file, test and CI
// log see nothing at all; the line is cleared at the end.
//
// Owned by run_command's execute. handler_started and finish are called on
// the thread that runs the handlers; statements_sent on the handler's thread
// (from the stand-in's statement listener). A thread of the object's own
// draws the line, so a handler never waits for the terminal.
#ifndef DUDIV_TOOLS_DUDIV_PROGRESS_H_
#define DUDIV_TOOLS_DUDIV_PROGRESS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace dudiv::tool {

class progress_line {
 public:
  static constexpr std::chrono::milliseconds kDelay{2000};
  static constexpr std::chrono::milliseconds kInterval{200};

  // `shown`: whether standard error is a terminal. The clock starts here.
  explicit progress_line(bool shown);
  ~progress_line();  // finish()
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  // Handler `number` (from 1) of `count` starts; `label` is ASCII.
  void handler_started(std::size_t number, std::size_t count,
                       const std::string& label, bool transfer);
  // The running transfer has sent `sent` statements.
  void statements_sent(std::size_t sent) {
    sent_.store(sent, std::memory_order_relaxed);
  }
  // Stops drawing and clears the line, when one was drawn.
  void finish();

 private:
  void draw_until_stopped();
  std::string text() const;  // under mutex_

  const std::chrono::steady_clock::time_point start_;
  std::atomic<std::size_t> sent_{0};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::size_t number_ = 0;
  std::size_t count_ = 0;
  std::string label_;
  bool transfer_ = false;
  std::size_t drawn_width_ = 0;  // of the line on the terminal
  std::thread drawer_;
};

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_PROGRESS_H_
