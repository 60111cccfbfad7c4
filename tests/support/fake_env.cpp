/*
 * Stands between the library and the real platform env, counting calls and applying the faults a
 * test has set. open_append() records the path of each handle it opens, and the later calls on
 * that handle use the path to find its faults and counters. One mutex guards all the maps; file
 * calls hold it across the real call, while the variable and clock calls release it first.
 */
#include "support/fake_env.h"

#include <algorithm>

namespace dudiv::testing {

file_faults refused_open() {
  file_faults faults;
  faults.open_refused = true;
  return faults;
}

file_faults said_to_be(platform::file_kind kind) {
  file_faults faults;
  faults.kind = kind;
  return faults;
}

// Zero is a full disk here, since only an empty optional means no limit.
file_faults disk_with_room(std::size_t bytes) {
  file_faults faults;
  faults.room = bytes;
  return faults;
}

file_faults writes_of_at_most(std::size_t bytes) {
  file_faults faults;
  faults.most_per_write = bytes;
  return faults;
}

// The substitution is the last member, so the maps and the lock exist before the library can call
// in, and it is the first to be destroyed.
fake_env::fake_env() : real_(platform::system_env()), substitution_(*this) {}

fake_env::~fake_env() = default;

void fake_env::set_faults(const std::string& path, const file_faults& faults) {
  std::lock_guard<std::mutex> hold(lock_);
  faults_[path] = faults;
}

file_calls fake_env::calls(const std::string& path) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = calls_.find(path);
  return found != calls_.end() ? found->second : file_calls{};
}

int fake_env::open_files() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(open_.size());
}

// A nullopt is stored as an entry of its own, so variable() reports the name as not set instead of
// asking the process.
void fake_env::set_variable_for_library(const std::string& name,
                                        std::optional<std::string> value) {
  std::lock_guard<std::mutex> hold(lock_);
  variables_[name] = std::move(value);
}

int fake_env::variable_reads(const std::string& name) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = variable_reads_.find(name);
  return found != variable_reads_.end() ? found->second : 0;
}

void fake_env::set_now(std::int64_t milliseconds) {
  std::lock_guard<std::mutex> hold(lock_);
  now_ = milliseconds;
}

std::optional<std::string> fake_env::variable(const char* name) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++variable_reads_[name];
    const auto found = variables_.find(name);
    if (found != variables_.end()) return found->second;
  }
  return real_.variable(name);
}

// Only a name the test has already given is changed here, even one given as not set; other names
// go to the real env.
bool fake_env::set_variable(const char* name, const std::string& value) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = variables_.find(name);
    if (found != variables_.end()) {
      found->second = value;
      return true;
    }
  }
  return real_.set_variable(name, value);
}

platform::file_handle fake_env::open_append(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  // Counted before the refusal, so opens includes refused ones.
  ++calls_[path].opens;
  if (faults_[path].open_refused) return platform::kNoFile;
  const platform::file_handle file = real_.open_append(path);
  if (file != platform::kNoFile) open_[file] = path;
  return file;
}

platform::file_kind fake_env::kind_of(platform::file_handle file) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto open = open_.find(file);
  if (open == open_.end()) return real_.kind_of(file);  // opened before
  const std::string& path = open->second;
  ++calls_[path].kinds;
  const std::optional<platform::file_kind> kind = faults_[path].kind;
  return kind ? *kind : real_.kind_of(file);
}

// Faults shorten the write before the real file sees it. With length 100, most_per_write 40 and
// room 25, 25 bytes are written and room drops to 0; the next write returns -1.
std::ptrdiff_t fake_env::write(platform::file_handle file, const char* data,
                               std::size_t length) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto open = open_.find(file);
  if (open == open_.end()) return real_.write(file, data, length);
  const std::string& path = open->second;
  file_calls& calls = calls_[path];
  file_faults& faults = faults_[path];
  ++calls.writes;
  std::size_t take = length;
  if (faults.most_per_write != 0) take = std::min(take, faults.most_per_write);
  if (faults.room) take = std::min(take, *faults.room);
  if (take == 0) return -1;
  const std::ptrdiff_t taken = real_.write(file, data, take);
  // Only what the real file took is recorded and charged to room, as it may take less than asked.
  if (taken > 0) {
    calls.written.append(data, static_cast<std::size_t>(taken));
    if (faults.room) *faults.room -= static_cast<std::size_t>(taken);
  }
  return taken;
}

void fake_env::close(platform::file_handle file) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = open_.find(file);
  if (found != open_.end()) {
    ++calls_[found->second].closes;
    // Forgotten before the real close, after which the platform may give the same handle to
    // another file.
    open_.erase(found);
  }
  real_.close(file);
}

std::int64_t fake_env::now_milliseconds() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (now_) return *now_;
  }
  return real_.now_milliseconds();
}

}  // namespace dudiv::testing
