// A platform env for the tests (platform/env.h), put in the library's
// place for the object's life. Every call reaches the real files,
// variables and clock and is counted, unless the test gave faults for the
// path, variables or a clock of its own: so a full disk, a short write, a
// refused open or a FIFO where a log should be happen in the process, on
// either platform, without root, /dev/full or mkfifo. Thread-safe.
#ifndef DUDIV_TESTS_SUPPORT_FAKE_ENV_H_
#define DUDIV_TESTS_SUPPORT_FAKE_ENV_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/env.h"

namespace dudiv::testing {

// What happens to one path's file.
struct file_faults {
  // The open fails (EACCES, a missing folder): no file is made.
  bool open_refused = false;
  // What the open file is said to be (a FIFO: file_kind::pipe); nullopt:
  // what it is.
  std::optional<platform::file_kind> kind;
  // The bytes the disk takes from now on, over every write; once they are
  // taken, each write takes none (ENOSPC). nullopt: no limit.
  std::optional<std::size_t> room;
  // Each write takes at most this many bytes and leaves the rest to the
  // next (a short write); 0: all it is given.
  std::size_t most_per_write = 0;
};

// Each fault alone, as the tests' tables name them.
file_faults refused_open();                        // EACCES
file_faults said_to_be(platform::file_kind kind);  // a FIFO, ...
file_faults disk_with_room(std::size_t bytes);     // 0: ENOSPC
file_faults writes_of_at_most(std::size_t bytes);  // short writes

// The calls made for one path, and the bytes that reached its file.
struct file_calls {
  int opens = 0;
  int kinds = 0;
  int writes = 0;  // the failed ones too
  int closes = 0;
  std::string written;
};

class fake_env final : public platform::env {
 public:
  fake_env();  // substitutes itself
  ~fake_env() override;
  fake_env(const fake_env&) = delete;
  fake_env& operator=(const fake_env&) = delete;

  // Replaces the faults of `path` (exactly as the library is given it);
  // they apply to files already open too.
  void set_faults(const std::string& path, const file_faults& faults);
  file_calls calls(const std::string& path) const;
  // Handles opened through this env and not closed yet.
  int open_files() const;

  // A variable as the library sees it, the process's own left as they
  // are; nullopt: not set for the library.
  void set_variable_for_library(const std::string& name,
                                std::optional<std::string> value);
  int variable_reads(const std::string& name) const;

  // The clock the library reads from now on.
  void set_now(std::int64_t milliseconds);

  std::optional<std::string> variable(const char* name) override;
  bool set_variable(const char* name, const std::string& value) override;
  platform::file_handle open_append(const std::string& path) override;
  platform::file_kind kind_of(platform::file_handle file) override;
  std::ptrdiff_t write(platform::file_handle file, const char* data,
                       std::size_t length) override;
  void close(platform::file_handle file) override;
  std::int64_t now_milliseconds() override;

 private:
  platform::env& real_;
  mutable std::mutex lock_;
  std::map<std::string, file_faults> faults_;
  std::map<std::string, file_calls> calls_;
  std::map<platform::file_handle, std::string> open_;  // handle: its path
  std::map<std::string, std::optional<std::string>> variables_;
  std::map<std::string, int> variable_reads_;
  std::optional<std::int64_t> now_;
  platform::env_substitution substitution_;
};

}  // namespace dudiv::testing

#endif  // DUDIV_TESTS_SUPPORT_FAKE_ENV_H_
