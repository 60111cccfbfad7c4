// The platform seam on Linux and other POSIX systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/env.h"
#include "platform/platform.h"

namespace dudiv::platform {
namespace {

// Both UTF-16 and an unlisted value end at the last return, so a name always comes back. Naming
// the byte order explicitly keeps iconv from writing a byte order mark.
const char* iconv_name(encoding e) {
  switch (e) {
    case encoding::cp936:
      // Code page 936 as Windows defines it; glibc names it CP936 (GBK
      // plus the euro sign at 0x80). It refuses the user-defined areas.
      return "CP936";
    case encoding::utf8:
      return "UTF-8";
    case encoding::utf16le:
      break;
  }
  return "UTF-16LE";
}

iconv_t descriptor(void* state) { return static_cast<iconv_t>(state); }

// iconv_open() reports failure as the value -1, not as a null pointer, so a plain null test would
// miss it.
bool opened(iconv_t cd) { return cd != reinterpret_cast<iconv_t>(-1); }

}  // namespace

// ---- text conversion -------------------------------------------------------

converter::converter(encoding from, encoding to) : from_(from), to_(to) {
  // iconv_open() takes the target encoding first, the reverse of this constructor's parameters. A
  // failure is kept as nullptr instead of thrown: append() then returns false for every text, and
  // the destructor has nothing to close.
  iconv_t cd = iconv_open(iconv_name(to), iconv_name(from));
  state_ = opened(cd) ? static_cast<void*>(cd) : nullptr;
}

converter::~converter() {
  if (state_ != nullptr) iconv_close(descriptor(state_));
}

// Converts through a fixed buffer in rounds. iconv moves src and left past what it has consumed,
// so each round goes on where the last one stopped. An empty input skips the loop and succeeds.
bool converter::append(const char* in, std::size_t length, std::string* out) {
  if (state_ == nullptr) return false;
  iconv_t cd = descriptor(state_);
  // A conversion that failed before may have left a partial state.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  std::size_t left = length;
  char buffer[4096];
  while (left > 0) {
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    std::size_t rc = iconv(cd, &src, &left, &dst, &room);
    // Appending comes before the checks because a full buffer is also reported as -1 (E2BIG), and
    // its bytes must be kept. 10000 ASCII letters become 20000 bytes of UTF-16, so they need at
    // least five rounds of 4096.
    out->append(buffer, static_cast<std::size_t>(dst - buffer));
    // Every error but E2BIG ends the conversion, including EINVAL for a character cut off at the
    // end of the input.
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
    // glibc counts irreversible conversions in rc; with //TRANSLIT absent
    // they do not occur, but refuse them should a table produce one.
    if (rc != static_cast<std::size_t>(-1) && rc > 0) return false;
  }
  // A null input asks iconv for any closing bytes it still owes. The three encodings here have no
  // shift states, so this normally adds nothing.
  char* dst = buffer;
  std::size_t room = sizeof buffer;
  if (iconv(cd, nullptr, nullptr, &dst, &room) == static_cast<std::size_t>(-1))
    return false;
  out->append(buffer, static_cast<std::size_t>(dst - buffer));
  return true;
}

// ---- the env: environment, append-only files, clock ------------------------

namespace {

// Holds no data of its own, so the one instance from system_env() can serve several threads
// without a lock.
class posix_env final : public env {
 public:
  std::optional<std::string> variable(const char* name) override {
    const char* value = std::getenv(name);
    // Unset and empty stay distinct: only an unset variable gives nullopt.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  bool set_variable(const char* name, const std::string& value) override {
    return ::setenv(name, value.c_str(), 1) == 0;
  }

  file_handle open_append(const std::string& path) override {
    // Without O_NONBLOCK, opening a FIFO waits for a reader, forever if none
    // comes; writes to a log wait for the disk as usual.
    const int fd =
        ::open(path.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    // With O_NONBLOCK a FIFO that has no reader fails here at once with ENXIO. One that has a
    // reader does open, and kind_of() reports it as a pipe.
    if (fd < 0) return kNoFile;
    // The flag was wanted for the opening alone. Left set, a later write could fail with EAGAIN
    // instead of waiting.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }

  file_kind kind_of(file_handle file) override {
    struct stat info {};
    // Asks the open descriptor, not the path, so the answer holds for the file actually opened
    // even if the path has since been replaced.
    if (::fstat(static_cast<int>(file), &info) != 0) return file_kind::other;
    if (S_ISREG(info.st_mode)) return file_kind::regular;
    if (S_ISCHR(info.st_mode)) return file_kind::character_device;
    if (S_ISFIFO(info.st_mode)) return file_kind::pipe;
    return file_kind::other;
  }

  std::ptrdiff_t write(file_handle file, const char* data,
                       std::size_t length) override {
    // O_APPEND places the whole buffer at the end in one write.
    for (;;) {
      const ssize_t n = ::write(static_cast<int>(file), data, length);
      // A signal that arrives before any byte is written is no failure, so the call is repeated. A
      // short count goes back to the caller as it is.
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void close(file_handle file) override { ::close(static_cast<int>(file)); }

  std::int64_t now_milliseconds() override {
    // This is wall-clock time, so it can jump backwards when the system's clock is set.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

env& system_env() {
  // Constructed in static storage and never destroyed.
  alignas(posix_env) static unsigned char storage[sizeof(posix_env)];
  // The language runs this initialisation once even when threads arrive together. As no destructor
  // is registered, code that runs late at exit can still use the object.
  static env* const instance = new (storage) posix_env();
  return *instance;
}

// ---- whole files, never through a link (saved runs) ------------------------

namespace {

// Takes the code as a value so that a caller can save errno before cleaning up, since unlink() or
// close() may overwrite it.
std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

}  // namespace

bool is_link(const std::string& path) {
  struct stat info {};
  // lstat() describes the entry itself; stat() would follow the link and never report one.
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool write_new_file(const std::string& path, std::string_view bytes,
                    std::string* error) {
  // O_EXCL fails on anything already there, a dangling link included.
  const int fd = ::open(
      path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  // Returns before the clean-up below, so a file that was already at the path is never unlinked.
  if (fd < 0) {
    *error = errno_text(errno);
    return false;
  }
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  int failure = 0;
  while (left > 0 && failure == 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing would repeat for ever, so it is treated as a full disk.
      failure = n < 0 ? errno : ENOSPC;
    } else {
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // A full disk may show only when the data reach it.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // The descriptor is closed on success and failure alike, but an error here is recorded only when
  // there was none before, so the first cause is the one reported.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    ::unlink(path.c_str());
    *error = errno_text(failure);
    return false;
  }
  return true;
}

bool replace_file(const std::string& from, const std::string& to,
                  std::string* error) {
  // rename() swaps the directory entry atomically, so a reader of `to` sees the old file or the
  // new one, never a part. Both paths must be on one file system, otherwise it fails with EXDEV.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    *error = errno_text(errno);
    return false;
  }
  return true;
}

bool read_regular_file(const std::string& path, std::string* bytes,
                       std::string* error) {
  // O_NONBLOCK: a FIFO put in the file's place must not stop the read.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // O_NOFOLLOW concerns the last component of the path only; links among its parent folders are
  // still followed.
  if (fd < 0) {
    *error = errno == ELOOP ? "is a link" : errno_text(errno);
    return false;
  }
  struct stat info {};
  // The type is checked on the descriptor after opening, so the file tested is the file read.
  // Testing the path first would leave a gap in which it could be exchanged.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *error = "is no regular file";
    return false;
  }
  // Cleared only now, so the refusals above leave the caller's text as it was. A read error
  // further down leaves the part read so far.
  bytes->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno_text(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// ---- libraries -------------------------------------------------------------

void* find_process_function(const char* name) {
  // Searches the global scope in the loader's order. A library that load_library() opened with
  // RTLD_LOCAL is asked through library_function() instead.
  return dlsym(RTLD_DEFAULT, name);
}

const char* library_file_name() { return "libduDiv.so"; }

std::string executable_folder() {
  char path[4096];
  // readlink() writes no terminating null, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string file(path, static_cast<std::size_t>(n));
  const std::size_t slash = file.rfind('/');
  // "/opt/app/bin/tool" gives "/opt/app/bin", from which library_file_beside_program() makes
  // "/opt/app/bin/../lib/libduDiv.so".
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

std::string library_file_beside_program() {
  return executable_folder() + "/../lib/" + library_file_name();
}

void* load_library(const std::string& path, std::string* error) {
  // Drops any older message, so that the text read after a failure belongs to this dlopen().
  dlerror();
  // RTLD_NOW resolves every symbol here, so a missing one fails with a reason now and not at some
  // later call.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "unknown error";
  }
  return library;
}

void* library_function(void* library, const char* name) {
  dlerror();
  return dlsym(library, name);
}

std::string module_file_of(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) != 0 && info.dli_fname != nullptr)
    return info.dli_fname;
  return std::string();
}

// ---- finding libraries -----------------------------------------------------

std::string loader_library_file(const std::string& name) {
  // A name without a slash is what makes dlopen() search. RTLD_LAZY is enough, since no function
  // is called through the handle, though the library's initialisers do run.
  void* library = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return std::string();
  std::string file;
  struct link_map* map = nullptr;
  // The path belongs to the loader's own record, so it is copied before dlclose(), which may free
  // that record.
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
      map->l_name != nullptr)
    file = map->l_name;
  dlclose(library);
  return file;
}

// ---- the command line and standard output ---------------------------------

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void binary_standard_output() {}

bool standard_error_is_terminal() { return ::isatty(2) == 1; }

bool standard_stream_is_console(standard_stream) { return false; }

// Decodes by hand: the first byte gives the length and the top bits, and each following byte adds
// six more. E2 82 AC gives 2, then 0x82, then 0x20AC, the euro sign.
std::u16string console_text(std::string_view utf8) {
  std::u16string out;
  for (std::size_t k = 0; k < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[k]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      length = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07;
    }
    // A length still 0 marks a byte that cannot begin a character (80 to C1, F5 to FF). The size
    // test keeps the loop below from reading past the end.
    bool valid = length != 0 && k + length <= utf8.size();
    for (std::size_t j = 1; valid && j < length; ++j) {
      const unsigned char next = static_cast<unsigned char>(utf8[k + j]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and beyond U+10FFFF begin no character.
    valid = valid && !(length == 3 && cp < 0x800) &&
            !(length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
            !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!valid) {
      out += u'\uFFFD';
      // Moves on by one byte, not by the presumed length, so a valid character right after a
      // broken one is kept. A text ending in E2 82 gives U+FFFD twice.
      ++k;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten bits give
      // D83D and lower ten DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    k += length;
  }
  return out;
}

namespace {

std::FILE* stdio_file(standard_stream stream) {
  return stream == standard_stream::output ? stdout : stderr;
}

int descriptor(standard_stream stream) {
  return stream == standard_stream::output ? 1 : 2;
}

}  // namespace

void write_standard_stream(standard_stream stream, std::string_view utf8) {
  std::FILE* file = stdio_file(stream);
  std::fwrite(utf8.data(), 1, utf8.size(), file);
  if (stream == standard_stream::error) std::fflush(file);
}

output_capture::output_capture(standard_stream stream) : stream_(stream) {
  std::FILE* file = std::tmpfile();  // in the temporary folder, unlinked
  if (file == nullptr) throw std::runtime_error("no temporary file");
  // Text that stdio still holds was written before the capture, so it must go to the real stream
  // before the descriptor changes.
  std::fflush(stdio_file(stream));
  saved_ = ::dup(descriptor(stream));
  if (saved_ < 0 || ::dup2(::fileno(file), descriptor(stream)) < 0) {
    // A constructor that throws gets no destructor call, so the copy and the temporary file are
    // released here.
    if (saved_ >= 0) ::close(saved_);
    saved_ = -1;
    std::fclose(file);
    throw std::runtime_error(stream == standard_stream::output
                                 ? "standard output cannot be redirected"
                                 : "standard error cannot be redirected");
  }
  file_ = file;
}

output_capture::~output_capture() {
  restore();
  if (file_ != nullptr) std::fclose(static_cast<std::FILE*>(file_));
}

// Does its work once: saved_ becomes -1, so the destructor after finish() does nothing more.
// Nested captures must end innermost first, since each puts back the descriptor it found.
void output_capture::restore() {
  if (saved_ < 0) return;
  // Must come before the descriptor is put back, or the last captured text would reach the real
  // stream.
  std::fflush(stdio_file(stream_));
  ::dup2(saved_, descriptor(stream_));
  ::close(saved_);
  saved_ = -1;
}

std::string output_capture::finish() {
  restore();
  std::string text;
  const int fd = ::fileno(static_cast<std::FILE*>(file_));
  // The redirected descriptor shared this file's position, which therefore stands after the last
  // byte written.
  if (::lseek(fd, 0, SEEK_SET) < 0) return text;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// ---- ODBC -----------------------------------------------------------------

std::vector<std::string> sql_server_drivers() { return {"FreeTDS"}; }

// ---- time ------------------------------------------------------------------

std::tm local_time(std::time_t when) {
  // Zeroed first, so a time that cannot be converted gives zeros and not stray memory.
  // localtime_r() fills this object and not a buffer shared between threads.
  std::tm out{};
  localtime_r(&when, &out);
  return out;
}

std::tm utc_time(std::time_t when) {
  std::tm out{};
  gmtime_r(&when, &out);
  return out;
}

std::string host_name() {
  char name[256] = {};
  // One byte is held back and the array starts zeroed, so even a name cut short ends in a null.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

long process_id() { return static_cast<long>(getpid()); }

std::string process_user() {
  passwd entry{};
  passwd* found = nullptr;
  // The strings of `entry` lie in this buffer, so the name is copied into the result before the
  // buffer goes.
  std::vector<char> buffer(16384);
  // Looks up the effective user. Without an entry for it, as is common in containers, the number
  // itself is returned, such as "1000".
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) !=
          0 ||
      found == nullptr)
    return std::to_string(static_cast<unsigned long>(geteuid()));
  return found->pw_name;
}

}  // namespace dudiv::platform
