/*
 * Draws one status line from a thread of its own while handlers run elsewhere. The handlers' side
 * stores the current state under the mutex, except the statement count, which is atomic so that
 * counting never takes the lock. The drawing thread wakes at each interval and prints only text
 * that has changed. finish stops and joins that thread before it blanks the line.
 */
#include "progress.h"

#include "command.h"

namespace dudiv::tool {
namespace {

// Longer labels are cut, so that the line fits a terminal of 80 columns
// and "\r" overwrites it instead of a wrapped second line.
constexpr std::size_t kLabelLimit = 40;

}  // namespace

progress_line::progress_line(bool shown)
    : start_(std::chrono::steady_clock::now()) {
  // Without a terminal no thread starts, and finish then returns at its first test.
  if (shown) drawer_ = std::thread([this] { draw_until_stopped(); });
}

progress_line::~progress_line() { finish(); }

void progress_line::handler_started(std::size_t number, std::size_t count,
                                    const std::string& label, bool transfer) {
  std::lock_guard<std::mutex> lock(mutex_);
  number_ = number;
  count_ = count;
  label_ = label.size() > kLabelLimit ? label.substr(0, kLabelLimit) : label;
  transfer_ = transfer;
  sent_.store(0, std::memory_order_relaxed);
}

void progress_line::finish() {
  // Also makes a second call harmless, such as the destructor's after an explicit finish.
  if (!drawer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  drawer_.join();
  // The thread has been joined, so drawn_width_ can be read without the lock.
  if (drawn_width_ > 0) {
    print_error("\r" + std::string(drawn_width_, ' ') + "\r");
    drawn_width_ = 0;
  }
}

std::string progress_line::text() const {
  if (number_ == 0) return "";
  std::string line = "dudiv: handler " + std::to_string(number_) + " of " +
                     std::to_string(count_) + ", " + label_;
  if (transfer_) {
    const std::size_t sent = sent_.load(std::memory_order_relaxed);
    line += ": " + std::to_string(sent) +
            (sent == 1 ? " statement sent" : " statements sent");
  }
  return line;
}

void progress_line::draw_until_stopped() {
  std::string drawn;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, kInterval, [this] { return stop_; })) {
    if (std::chrono::steady_clock::now() - start_ < kDelay) continue;
    const std::string line = text();
    if (line.empty() || line == drawn) continue;
    // Blanks over what a longer line before left.
    std::string out = "\r" + line;
    if (line.size() < drawn_width_)
      out += std::string(drawn_width_ - line.size(), ' ');
    // Printing may block, so the lock is released for it and handler_started need not wait.
    lock.unlock();
    print_error(out);
    lock.lock();
    drawn = line;
    if (line.size() > drawn_width_) drawn_width_ = line.size();
  }
}

}  // namespace dudiv::tool
