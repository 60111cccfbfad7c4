// The env in use, and the free functions of platform.h that go through it:
// what both platforms share above their system calls.
#include "platform/env.h"

#include <atomic>

#include "platform/platform.h"

namespace dudiv::platform {
namespace {

// nullptr: system_env(). Set only by an env_substitution.
std::atomic<env*> g_substitute{nullptr};

}  // namespace

env& current_env() {
  env* substitute = g_substitute.load(std::memory_order_acquire);
  return substitute != nullptr ? *substitute : system_env();
}

env_substitution::env_substitution(env& substitute)
    : previous_(g_substitute.exchange(&substitute, std::memory_order_acq_rel)) {
}

env_substitution::~env_substitution() {
  g_substitute.store(previous_, std::memory_order_release);
}

// ---- the environment -------------------------------------------------------

std::optional<std::string> environment(const char* name) {
  return current_env().variable(name);
}

bool set_environment(const char* name, const std::string& value) {
  return current_env().set_variable(name, value);
}

// ---- append-only files -----------------------------------------------------

file_handle open_append(const std::string& path) {
  env& files = current_env();
  const file_handle file = files.open_append(path);
  if (file == kNoFile) return kNoFile;
  const file_kind kind = files.kind_of(file);
  if (kind != file_kind::regular && kind != file_kind::character_device) {
    files.close(file);
    return kNoFile;
  }
  return file;
}

bool append_bytes(file_handle file, const char* data, std::size_t length) {
  if (file == kNoFile) return false;
  env& files = current_env();
  // A short write (a disk that fills up) continues with what is left; the
  // next write then fails or takes the rest.
  while (length > 0) {
    const std::ptrdiff_t n = files.write(file, data, length);
    if (n <= 0 || static_cast<std::size_t>(n) > length) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

void close_file(file_handle file) {
  if (file != kNoFile) current_env().close(file);
}

}  // namespace dudiv::platform
