// The calls of the library that reach the operating system's files,
// environment variables and clock, as one interface: the free functions of
// platform.h for these (environment(), open_append(), append_bytes(), ...)
// go through current_env(), so that tests can put a substitute in its place
// and make a disk fill up, a write come back short or a log path be a FIFO
// on either platform, in the process.
//
// system_env() is the one implementation the shipped library uses. Only
// code linked into the same program can substitute another
// (env_substitution): nothing the library exports and no value a server
// call passes in reaches it. The policy above the system calls (which kinds
// of file are a log, writing the rest of a short write) lives in env.cpp,
// once for both platforms, so a substitute exercises it as the system does.
#ifndef DUDIV_PLATFORM_ENV_H_
#define DUDIV_PLATFORM_ENV_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace dudiv::platform {

// What an open file is: a log is a regular file or a character device (a
// terminal, /dev/null, NUL) only.
enum class file_kind { regular, character_device, pipe, other };

class env {
 public:
  virtual ~env() = default;

  // The variable's value; nullopt when it is not set.
  virtual std::optional<std::string> variable(const char* name) = 0;
  // Sets a variable of this process; false when the system refuses.
  virtual bool set_variable(const char* name, const std::string& value) = 0;

  // Opens `path` for appending, creating it, without waiting on a FIFO or a
  // pipe that has no reader, and without asking what it is; kNoFile when it
  // cannot be opened (no access, no folder, ...).
  virtual file_handle open_append(const std::string& path) = 0;
  // What the open file is (fstat, GetFileType).
  virtual file_kind kind_of(file_handle file) = 0;
  // One write at the end of the file: how many of the bytes the system took
  // (it may take fewer), 0 or less when it took none (a full disk).
  virtual std::ptrdiff_t write(file_handle file, const char* data,
                               std::size_t length) = 0;
  virtual void close(file_handle file) = 0;

  // The wall clock: milliseconds since 1970-01-01 UTC.
  virtual std::int64_t now_milliseconds() = 0;
};

// The operating system's own. Never destroyed: a log written while the
// process ends still reaches it.
env& system_env();

// system_env(), unless an env_substitution is alive.
env& current_env();

// Puts `substitute` in the place of the current env for the object's life;
// nests. For tests: substitute before the calls that use it open a file and
// end the substitution after they closed it (a handle belongs to the env
// that opened it). Switching is thread-safe; the substitute must be too.
class env_substitution {
 public:
  explicit env_substitution(env& substitute);
  ~env_substitution();
  env_substitution(const env_substitution&) = delete;
  env_substitution& operator=(const env_substitution&) = delete;

 private:
  env* previous_;
};

}  // namespace dudiv::platform

#endif  // DUDIV_PLATFORM_ENV_H_
