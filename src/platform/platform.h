// The platform seam: everything the library, the stand-in and the `dudiv`
// command do that differs between Linux and Windows lives behind these
// declarations, one implementation file per platform (platform_posix.cpp,
// platform_windows.cpp). No other file of the tree includes a platform
// header; odbc_headers.h is the one way to the ODBC headers.
//
// Texts. Paths and environment values are UTF-8 on Windows (converted to and
// from the UTF-16 of its wide calls) and the bytes the system holds on
// Linux.
//
// Every function is thread-safe; only the objects' own methods need one
// owner at a time.
#ifndef DUDIV_PLATFORM_PLATFORM_H_
#define DUDIV_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dudiv::platform {

// ---- text conversion -------------------------------------------------------

enum class encoding {
  cp936,  // GBK as code page 936 defines it
  utf8,
  utf16le,  // as bytes, two per unit
};

// A conversion between two encodings, opened once for many texts (iconv on
// Linux, the code page functions on Windows).
//
// Both platforms agree on every text: code page 936's user-defined and
// unassigned areas, which Windows reads as characters of Unicode's Private
// Use Area (U+E000 to U+F8FF) and Linux refuses, are refused on both, in
// both directions, as is any byte sequence that is not valid in its
// encoding.
class converter {
 public:
  converter(encoding from, encoding to);
  ~converter();
  converter(const converter&) = delete;
  converter& operator=(const converter&) = delete;

  // Appends the conversion of the whole input to *out; false, with *out
  // holding any part, on invalid input or a character without a form.
  bool append(const char* in, std::size_t length, std::string* out);

 private:
  // Windows converts through UTF-16 by these; Linux holds an iconv
  // descriptor in state_.
  [[maybe_unused]] encoding from_;
  [[maybe_unused]] encoding to_;
  void* state_ = nullptr;
};

// ---- the environment -------------------------------------------------------
//
// This section's and the next one's functions go through current_env()
// (env.h), which tests can substitute.

// The variable's value; nullopt when it is not set.
std::optional<std::string> environment(const char* name);
// Sets a variable of this process; false when the system refuses.
bool set_environment(const char* name, const std::string& value);

// ---- append-only files (the logs) ------------------------------------------

using file_handle = std::intptr_t;
inline constexpr file_handle kNoFile = -1;

// Opens `path` for appending, creating it. Only a regular file or a
// character device (a terminal, /dev/null, NUL) is opened: a FIFO or a named
// pipe, whose opening or writing could wait for ever, gives kNoFile, as does
// anything that cannot be opened. The handle is not inherited by child
// processes; others may read, write and remove the file meanwhile.
file_handle open_append(const std::string& path);
// Appends the bytes at the end of the file, in one write where the system
// allows (so that processes appending to one file interleave only between
// writes); false when the system takes fewer.
bool append_bytes(file_handle file, const char* data, std::size_t length);
void close_file(file_handle file);

// ---- whole files, never through a link (saved runs) ------------------------

// Whether `path` is itself a link: a symbolic link (Windows: any reparse
// point, a junction included). False when nothing is there.
bool is_link(const std::string& path);
// Creates the file `path`, which must not exist (a link there counts as
// existing), writes `bytes` and flushes them to the disk. False, with
// *error saying why, when anything fails; nothing is left at `path` then.
bool write_new_file(const std::string& path, std::string_view bytes,
                    std::string* error);
// Renames the file `from` to `to` in one step, replacing what is at `to`:
// a link there is replaced itself, never followed.
bool replace_file(const std::string& from, const std::string& to,
                  std::string* error);
// The bytes of the regular file `path`, opened without following a link at
// `path`; false, with *error, when it is no regular file or cannot be read.
bool read_regular_file(const std::string& path, std::string* bytes,
                       std::string* error);

// ---- libraries -------------------------------------------------------------

// A function that the process's executable or one of its loaded libraries
// exports under `name`; nullptr when none does.
void* find_process_function(const char* name);

// The file name the server loads for the library name "duDiv".
const char* library_file_name();
// The folder of the running executable.
std::string executable_folder();
// The file a program of this tree loads when it loads "duDiv" by name from
// its own place: beside it on Windows, ../lib on Linux (its RUNPATH).
std::string library_file_beside_program();
// Loads a library file and keeps it for the life of the process; nullptr,
// with *error saying why, when it does not load.
void* load_library(const std::string& path, std::string* error);
void* library_function(void* library, const char* name);
// The file of the loaded module that holds `address`; "" when unknown.
std::string module_file_of(const void* address);

#if !defined(_WIN32)
// ---- finding libraries (unixODBC's drivers; Windows has no use for it) ----

// The file the dynamic loader's own search (LD_LIBRARY_PATH, its cache, the
// system folders) finds for the file name `name`, which holds no '/'; ""
// when it finds none. The library is loaded for the search and let go.
std::string loader_library_file(const std::string& name);
#endif

// ---- the command line and the standard streams ---------------------------

// The program's arguments as UTF-8 (Windows: from its wide command line).
std::vector<std::string> utf8_arguments(int argc, char** argv);
// Standard output and standard error take bytes as they are (Windows: no
// "\r" is added).
void binary_standard_output();
// Whether standard error is a terminal (Windows: a console), where a line
// may be overwritten in place; false for a file, a pipe or NUL.
bool standard_error_is_terminal();

enum class standard_stream { output, error };

// Whether the stream is a Windows console, which shows bytes by its code
// page (936 garbles UTF-8); false on Linux, whose terminals take UTF-8
// bytes, and for a file, a pipe or NUL.
bool standard_stream_is_console(standard_stream stream);
// A UTF-8 text as the UTF-16 a console is given: a byte that begins no
// character as U+FFFD, each such byte once.
std::u16string console_text(std::string_view utf8);
// Writes a UTF-8 text to the stream: to a console as console_text()
// through its wide call (any code page shows it; "\r" still goes back to
// the line's start), anywhere else as its bytes. What stdio holds of the
// stream goes first. Standard error holds nothing back: the text is out
// when the call returns, a line without its end too.
void write_standard_stream(standard_stream stream, std::string_view utf8);

// The stream's file descriptor itself (1 or 2) redirected into a temporary
// file of the user's temporary folder for the object's life, so that text
// written by stdio or by any other way to that descriptor is seen alike and
// in order. Nests.
class output_capture {
 public:
  // Throws std::runtime_error when it cannot redirect.
  explicit output_capture(standard_stream stream = standard_stream::output);
  ~output_capture();
  output_capture(const output_capture&) = delete;
  output_capture& operator=(const output_capture&) = delete;

  // Ends the redirection and gives what was written.
  std::string finish();

 private:
  void restore();
  void* file_ = nullptr;  // a std::FILE*
  standard_stream stream_;
  int saved_ = -1;
};

// ---- ODBC -----------------------------------------------------------------

// The drivers to SQL Server, in order: a data source that is not a DSN goes
// through the first one installed (the last when none is), unless
// DUDIV_ODBC_DRIVER names another. Linux: FreeTDS. Windows: Microsoft's
// drivers 18 and 17, then "SQL Server", which every Windows has.
std::vector<std::string> sql_server_drivers();

// ---- time ------------------------------------------------------------------

std::tm local_time(std::time_t when);
std::tm utc_time(std::time_t when);

// ---- this process, for the call record ------------------------------------

// The host's name (UTF-8); "" when the system does not give it.
std::string host_name();
long process_id();
// The operating system user the process runs as (UTF-8); "" when unknown.
std::string process_user();

}  // namespace dudiv::platform

#endif  // DUDIV_PLATFORM_PLATFORM_H_
