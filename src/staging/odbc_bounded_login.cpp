/*
 * Runs a login on a detached thread while the caller waits on a future for a limited time. Caller
 * and thread share one login_attempt, and the mutex in left_logins decides between them: either
 * the thread marks the attempt finished first and the caller gets its result, or the caller marks
 * it left first and the thread hands the result to ended_late. The counts of left logins refuse
 * new ones at the start.
 */
#include "staging/odbc_bounded_login.h"

#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "staging/odbc_types.h"

namespace dudiv::staging {
namespace {

constexpr unsigned long kLoginGrace = 5;
constexpr std::size_t kMostLeftLogins = 4;

// The logins left running, by server, for every thread of the process.
struct left_logins {
  std::mutex mutex;
  // A count and not a flag, since logins to one server that started together can all be left.
  std::map<std::string, std::size_t> by_server;
  std::size_t count = 0;

  static left_logins& get() {
    static left_logins logins;
    return logins;
  }
};

// One login on its thread. `finished` and `left` are guarded by
// left_logins' mutex.
struct login_attempt {
  std::promise<SQLRETURN> done;
  std::function<SQLRETURN()> log_in;
  std::function<void(SQLRETURN)> ended_late;
  std::string server;  // the key in left_logins
  bool finished = false;
  bool left = false;
};

}  // namespace

SQLRETURN odbc_bounded_login(const std::string& server,
                             unsigned long login_timeout,
                             std::function<SQLRETURN()> log_in,
                             const std::function<void()>& on_left,
                             std::function<void(SQLRETURN)> ended_late) {
  left_logins& left = left_logins::get();
  auto attempt = std::make_shared<login_attempt>();
  attempt->server = server;
  {
    std::lock_guard<std::mutex> lock(left.mutex);
    auto running = left.by_server.find(attempt->server);
    if (running != left.by_server.end() && running->second > 0) {
      throw odbc_error("08001", 0,
                       "no login was started: an earlier login to this "
                       "server is still running, left after its time-out "
                       "(the server answers too slowly or not at all)");
    }
    if (left.count >= kMostLeftLogins) {
      throw odbc_error("08001", 0,
                       "no login was started: " + std::to_string(left.count) +
                           " earlier logins are still running, left after "
                           "their time-outs");
    }
  }
  attempt->log_in = std::move(log_in);
  attempt->ended_late = std::move(ended_late);
  std::future<SQLRETURN> returned = attempt->done.get_future();
  // The thread holds its own reference to the attempt, which so outlives a caller that has thrown.
  std::thread([attempt]() {
    std::exception_ptr failure;
    SQLRETURN rc = SQL_ERROR;
    try {
      rc = attempt->log_in();
    } catch (...) {
      failure = std::current_exception();
    }
    // Destroyed before the promise is set, so its captures are gone when the caller resumes.
    attempt->log_in = nullptr;
    left_logins& left = left_logins::get();
    bool was_left = false;
    {
      std::lock_guard<std::mutex> lock(left.mutex);
      attempt->finished = true;
      was_left = attempt->left;
      if (was_left) {
        // With two left, the first to end leaves 1 and the entry stays; the second reaches 0 and
        // erases it.
        if (--left.by_server[attempt->server] == 0)
          left.by_server.erase(attempt->server);
        --left.count;
      }
    }
    if (!was_left) {
      attempt->ended_late = nullptr;
      if (failure)
        attempt->done.set_exception(failure);
      else
        attempt->done.set_value(rc);
      return;
    }
    // Nobody waits: what the login made goes with what it held.
    try {
      // An exception escaping the thread's function would end the process, so it is dropped here.
      attempt->ended_late(failure ? SQL_ERROR : rc);
    } catch (...) {
    }
    attempt->ended_late = nullptr;
  }).detach();

  // A login_timeout of 15 waits up to 20 seconds.
  if (returned.wait_for(std::chrono::seconds(login_timeout + kLoginGrace)) !=
      std::future_status::ready) {
    std::lock_guard<std::mutex> lock(left.mutex);
    // The login may have finished between the time-out and the lock; its result is then taken
    // below as usual.
    if (!attempt->finished) {
      attempt->left = true;
      ++left.by_server[attempt->server];
      ++left.count;
      // Runs under the mutex, so ended_late cannot start before it returns; it must not start
      // another bounded login, which would lock the same mutex.
      on_left();
      throw odbc_error("HYT00", 0,
                       "the login did not end within its time-out; the driver "
                       "is left to end it");
    }
  }
  return returned.get();
}

}  // namespace dudiv::staging
