// The platform seam on Windows: the wide (UTF-16) calls throughout, so that
// the code builds and behaves the same with and without UNICODE defined.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on.
#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/env.h"
#include "platform/platform.h"

namespace dudiv::platform {
namespace {

constexpr UINT kCodePage936 = 936;

// The first call only measures and the second one fills. Empty text returns early because
// MultiByteToWideChar treats a length of 0 as an error. With no flags set, invalid bytes become
// U+FFFD and are not refused, unlike in to_units().
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                        out.data(), n);
  return out;
}

// The length is passed explicitly, so the result holds no terminating null and the text needs
// none. An unpaired surrogate, which file names may contain, becomes U+FFFD.
std::string narrow(const wchar_t* text, std::size_t length) {
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(),
                        n, nullptr, nullptr);
  return out;
}

std::string narrow(const std::wstring& text) {
  return narrow(text.data(), text.size());
}

// Code page 936's user-defined and unassigned areas, which Windows reads as
// the Private Use Area and Linux refuses: refused here as well.
bool private_use(wchar_t unit) { return unit >= 0xE000 && unit <= 0xF8FF; }

// Bytes of one encoding to UTF-16 units; false on invalid input.
bool to_units(encoding from, const char* in, std::size_t length,
              std::wstring* units) {
  // Emptied first, so a refusal never leaves the units of an earlier text. Empty input is valid,
  // yet must return before the system call, whose 0 for it would look like a failure below.
  units->clear();
  if (length == 0) return true;
  if (from == encoding::utf16le) {
    if (length % 2 != 0) return false;
    units->resize(length / 2);
    // Copied bytewise, since `in` need not be aligned for wchar_t. Windows' wchar_t is a
    // little-endian unit of two bytes, so no swapping is needed.
    std::memcpy(units->data(), in, length);
    // Unpaired surrogates have no form in any other encoding.
    for (std::size_t k = 0; k < units->size(); ++k) {
      const wchar_t u = (*units)[k];
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (k + 1 >= units->size() || (*units)[k + 1] < 0xDC00 ||
            (*units)[k + 1] > 0xDFFF)
          return false;
        // Steps over the low half just checked, which would otherwise be refused as unpaired on
        // the next round. D83D DE00 passes; DE00 D83D fails at its first unit.
        ++k;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        return false;
      }
    }
    return true;
  }
  // The system call takes an int; a greater length would turn negative or be cut by the cast
  // below.
  if (length > 0x7FFFFFFF) return false;
  const UINT page = from == encoding::cp936 ? kCodePage936 : CP_UTF8;
  const int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, in,
                                    static_cast<int>(length), nullptr, 0);
  // With MB_ERR_INVALID_CHARS a malformed sequence makes the measuring call return 0, so nothing
  // is converted in part.
  if (n <= 0) return false;
  units->resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, in, static_cast<int>(length),
                      units->data(), n);
  if (from == encoding::cp936) {
    for (wchar_t u : *units)
      if (private_use(u)) return false;
  }
  return true;
}

// UTF-16 units to bytes of one encoding, appended; false when a character
// has no form there.
bool from_units(encoding to, const std::wstring& units, std::string* out) {
  // WideCharToMultiByte fails on a length of 0, so an empty text must succeed before it is
  // reached.
  if (units.empty()) return true;
  if (to == encoding::utf16le) {
    // The units already have the byte layout of UTF-16LE, so they are appended as they lie in
    // memory.
    out->append(reinterpret_cast<const char*>(units.data()),
                units.size() * sizeof(wchar_t));
    return true;
  }
  if (to == encoding::cp936) {
    for (wchar_t u : units)
      if (private_use(u)) return false;
  }
  const UINT page = to == encoding::cp936 ? kCodePage936 : CP_UTF8;
  // No best fit: a character without a form is refused, never replaced.
  const DWORD flags =
      to == encoding::cp936 ? WC_NO_BEST_FIT_CHARS : WC_ERR_INVALID_CHARS;
  // For UTF-8 the system requires the used-default pointer to be null and fails the call
  // otherwise, hence the choice below. There WC_ERR_INVALID_CHARS does the refusing; for page 936
  // this variable does.
  BOOL used_default = FALSE;
  BOOL* used = to == encoding::cp936 ? &used_default : nullptr;
  const int n = WideCharToMultiByte(page, flags, units.data(),
                                    static_cast<int>(units.size()), nullptr, 0,
                                    nullptr, used);
  // The measuring pass already reports a character that would need the default one, so the refusal
  // comes before *out grows.
  if (n <= 0 || used_default) return false;
  // Remembers where the caller's text ends: the conversion is written behind it, not over it.
  const std::size_t at = out->size();
  out->resize(at + static_cast<std::size_t>(n));
  WideCharToMultiByte(page, flags, units.data(), static_cast<int>(units.size()),
                      out->data() + at, n, nullptr, used);
  return !used_default;
}

}  // namespace

// ---- text conversion -------------------------------------------------------

converter::converter(encoding from, encoding to) : from_(from), to_(to) {}

// Nothing was opened: on Windows state_ stays null and the two encodings are all that a conversion
// needs.
converter::~converter() = default;

// Goes through UTF-16 in two steps. The whole input must be valid before from_units() adds
// anything, so invalid input leaves *out unchanged.
bool converter::append(const char* in, std::size_t length, std::string* out) {
  std::wstring units;
  if (!to_units(from_, in, length, &units)) return false;
  return from_units(to_, units, out);
}

// ---- the env: environment, append-only files, clock ------------------------

namespace {

class windows_env final : public env {
 public:
  std::optional<std::string> variable(const char* name) override {
    const std::wstring key = wide(name);
    // Without a buffer the call returns the size needed, terminating null included; the second
    // call returns the length without it. For "abc" that is 4 and then 3, hence the resize to
    // `got`.
    const DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    // A return of 0 does not by itself mean that the variable is unset, so the last error decides
    // between nullopt and an empty text.
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(key.c_str(), value.data(), n);
    value.resize(got);
    return narrow(value);
  }

  bool set_variable(const char* name, const std::string& value) override {
    // Through the C runtime too, so that getenv in this process sees it.
    const std::wstring key = wide(name);
    const std::wstring text = wide(value);
    // The system's environment and the C runtime's copy are separate stores. The second is touched
    // only when the first accepted the value.
    return SetEnvironmentVariableW(key.c_str(), text.c_str()) != 0 &&
           _wputenv_s(key.c_str(), text.c_str()) == 0;
  }

  file_handle open_append(const std::string& path) override {
    const std::wstring name = wide(path);
    // Append-only access places every write at the end of the file; others
    // may read, write and delete it meanwhile. Not inherited by children.
    HANDLE file =
        CreateFileW(name.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The system's failure value is translated to the seam's own, so callers need to compare with
    // kNoFile alone.
    if (file == INVALID_HANDLE_VALUE) return kNoFile;
    return reinterpret_cast<file_handle>(file);
  }

  file_kind kind_of(file_handle file) override {
    // Classifies the open handle, not a name. Consoles and NUL both count as character devices;
    // sockets are reported as pipes.
    switch (GetFileType(reinterpret_cast<HANDLE>(file))) {
      case FILE_TYPE_DISK:
        return file_kind::regular;
      case FILE_TYPE_CHAR:
        return file_kind::character_device;
      case FILE_TYPE_PIPE:
        return file_kind::pipe;
      default:
        return file_kind::other;
    }
  }

  std::ptrdiff_t write(file_handle file, const char* data,
                       std::size_t length) override {
    // WriteFile takes a 32-bit length, so one call writes at most 0x40000000 bytes (1 GiB). For 3
    // GiB the caller gets back 1 GiB at most and has to treat that as a short write.
    const DWORD chunk =
        length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), data, chunk, &written,
                   nullptr))
      return -1;
    return static_cast<std::ptrdiff_t>(written);
  }

  void close(file_handle file) override {
    CloseHandle(reinterpret_cast<HANDLE>(file));
  }

  std::int64_t now_milliseconds() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

env& system_env() {
  // Constructed in static storage and never destroyed.
  alignas(windows_env) static unsigned char storage[sizeof(windows_env)];
  // Placement new registers no destructor, so a log line written while the process is shutting
  // down still finds a live object.
  static env* const instance = new (storage) windows_env();
  return *instance;
}

// ---- whole files, never through a link (saved runs) ------------------------

namespace {

// Gives the number and the system's own words, such as "error 2: The system cannot find the file
// specified." The number remains when the system has no text for the code.
std::string error_text(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to memory of its own, so the address of
  // `text` is passed under a cast and LocalFree must release it. IGNORE_INSERTS leaves
  // placeholders such as %1 alone, as there are no arguments to fill them.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0,
                 nullptr);
  std::string why = text != nullptr ? narrow(text, wcslen(text)) : "";
  if (text != nullptr) LocalFree(text);
  // System messages end in a line break, which would split the caller's own message.
  while (!why.empty() &&
         (why.back() == '\n' || why.back() == '\r' || why.back() == ' '))
    why.pop_back();
  return "error " + std::to_string(code) + (why.empty() ? "" : ": " + why);
}

}  // namespace

bool is_link(const std::string& path) {
  // The attributes are those of the entry itself, not of a link's target. A failed lookup gives a
  // value with all bits set, so it must be ruled out before the reparse bit is tested.
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool write_new_file(const std::string& path, std::string_view bytes,
                    std::string* error) {
  const std::wstring name = wide(path);
  // CREATE_NEW fails on anything already there, a link included.
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // Returning here keeps a file that already existed away from the DeleteFileW below, which may
  // remove only what this call created.
  if (file == INVALID_HANDLE_VALUE) {
    *error = error_text(GetLastError());
    return false;
  }
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  DWORD failure = 0;
  while (left > 0 && failure == 0) {
    // Larger texts go out in pieces of at most 1 GiB, since the length parameter has 32 bits.
    const DWORD chunk =
        left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) {
      failure = GetLastError();
    } else if (written == 0) {
      // Success with nothing written would repeat this loop for ever, so it counts as a full disk.
      failure = ERROR_DISK_FULL;
    } else {
      data += written;
      left -= written;
    }
  }
  if (failure == 0 && !FlushFileBuffers(file)) failure = GetLastError();
  // Closed before any deletion: the file was opened without sharing, so DeleteFileW would fail
  // while this handle is open. The code in `failure` is saved because these calls may change the
  // last error.
  if (!CloseHandle(file) && failure == 0) failure = GetLastError();
  if (failure != 0) {
    DeleteFileW(name.c_str());
    *error = error_text(failure);
    return false;
  }
  return true;
}

bool replace_file(const std::string& from, const std::string& to,
                  std::string* error) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy that
  // could be seen half done. WRITE_THROUGH returns only when the move has reached the disk.
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = error_text(GetLastError());
    return false;
  }
  return true;
}

bool read_regular_file(const std::string& path, std::string* bytes,
                       std::string* error) {
  // The reparse point itself, should `path` be one, never what it names.
  HANDLE file = CreateFileW(
      wide(path).c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // A folder normally ends here already, because opening one needs FILE_FLAG_BACKUP_SEMANTICS,
  // which is not given.
  if (file == INVALID_HANDLE_VALUE) {
    *error = error_text(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // The order of the tests matters: only a disk file has this information, and `info` is read only
  // once the call has filled it. Checking the open handle means that the file tested is the file
  // read.
  if (GetFileType(file) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(file);
    *error = "is no regular file";
    return false;
  }
  // The refusals above leave the caller's text alone; a read error below leaves what was read up
  // to then.
  bytes->clear();
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      *error = error_text(GetLastError());
      CloseHandle(file);
      return false;
    }
    // A successful read of 0 bytes is how the end of a disk file shows.
    if (n == 0) break;
    bytes->append(buffer, n);
  }
  CloseHandle(file);
  return true;
}

// ---- libraries -------------------------------------------------------------

void* find_process_function(const char* name) {
  // This is a pseudo-handle, so it is never closed.
  HANDLE process = GetCurrentProcess();
  HMODULE modules[1024];
  DWORD needed = 0;
  if (!K32EnumProcessModules(process, modules, sizeof modules, &needed))
    return nullptr;
  // `needed` tells the size for all modules, even when the array was too small. With 1500 modules
  // of 8 bytes each it is 12000, and the loop's second bound stops at the 1024 entries that were
  // filled.
  const DWORD count = needed / sizeof(HMODULE);
  for (DWORD k = 0; k < count && k < 1024; ++k) {
    // Windows has no single search over all loaded modules, so each is asked in turn and the first
    // that exports the name wins.
    if (FARPROC found = GetProcAddress(modules[k], name))
      return reinterpret_cast<void*>(found);
  }
  return nullptr;
}

const char* library_file_name() { return "duDiv.dll"; }

std::string executable_folder() {
  // Long enough for the longest path Windows supports, so paths beyond MAX_PATH are not cut.
  std::wstring path(32768, L'\0');
  const DWORD n =
      GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  const std::size_t slash = path.find_last_of(L"\\/");
  // "C:\app\bin\tool.exe" gives "C:\app\bin". A failed call leaves the path empty, finds no
  // separator and so gives the current folder.
  return slash == std::wstring::npos ? "." : narrow(path.substr(0, slash));
}

std::string library_file_beside_program() {
  return executable_folder() + "\\" + library_file_name();
}

void* load_library(const std::string& path, std::string* error) {
  const std::wstring name = wide(path);
  // The handle is never freed here, so function addresses taken from the library stay valid.
  // *error is written on failure only.
  HMODULE library = LoadLibraryW(name.c_str());
  if (library == nullptr) {
    *error = error_text(GetLastError());
  }
  return library;
}

void* library_function(void* library, const char* name) {
  // GetProcAddress takes export names as narrow text and has no wide form, so the name is passed
  // on unconverted.
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string module_file_of(const void* address) {
  HMODULE module = nullptr;
  // FROM_ADDRESS makes the call read its second argument as an address inside a module, hence the
  // cast to a text pointer. UNCHANGED_REFCOUNT takes no reference, so there is none to release.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return std::string();
  std::wstring path(32768, L'\0');
  const DWORD n =
      GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return narrow(path);
}

// ---- the command line and standard output ---------------------------------

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  // argv comes in the process's code page, which may have lost characters, so the wide command
  // line is split anew. argv serves only when that fails.
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k)
    out.push_back(narrow(arguments[k], wcslen(arguments[k])));
  // The array and its texts are one block, so a single call frees both.
  LocalFree(arguments);
  return out;
}

void binary_standard_output() {
  // Each stream is flushed before its mode changes, so text already buffered still goes out by the
  // rules under which it was written.
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  std::fflush(stderr);
  _setmode(_fileno(stderr), _O_BINARY);
}

namespace {

std::FILE* stdio_file(standard_stream stream) {
  return stream == standard_stream::output ? stdout : stderr;
}

int descriptor(standard_stream stream) {
  return stream == standard_stream::output ? 1 : 2;
}

HANDLE standard_handle(standard_stream stream) {
  return GetStdHandle(stream == standard_stream::output ? STD_OUTPUT_HANDLE
                                                        : STD_ERROR_HANDLE);
}

}  // namespace

bool standard_error_is_terminal() {
  return standard_stream_is_console(standard_stream::error);
}

bool standard_stream_is_console(standard_stream stream) {
  // Only a console has a console mode; NUL, a character device too, has
  // none.
  DWORD mode = 0;
  const HANDLE handle = standard_handle(stream);
  // A process without a console may have a null handle here, and a failed query gives
  // INVALID_HANDLE_VALUE; both count as no console.
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetConsoleMode(handle, &mode) != 0;
}

std::u16string console_text(std::string_view utf8) {
  std::u16string out;
  if (utf8.empty()) return out;
  // Without MB_ERR_INVALID_CHARS a byte that begins no character becomes
  // U+FFFD.
  const int length = MultiByteToWideChar(
      CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return out;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), length);
  // wchar_t and char16_t are distinct types even though both have 16 bits here, so the units are
  // copied one by one.
  out.assign(wide.begin(), wide.end());
  return out;
}

void write_standard_stream(standard_stream stream, std::string_view utf8) {
  std::FILE* file = stdio_file(stream);
  if (!standard_stream_is_console(stream)) {
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    if (stream == standard_stream::error) std::fflush(file);
    return;
  }
  // WriteConsoleW bypasses stdio, so text still buffered there would otherwise appear after this
  // one.
  std::fflush(file);
  const std::u16string text = console_text(utf8);
  const HANDLE out = standard_handle(stream);
  // A console takes a bounded piece per call.
  constexpr std::size_t kPiece = 8192;
  // Advances by what the console took, not by what was offered. 20000 units go out as 8192, 8192
  // and 3616 when each piece is taken whole.
  for (std::size_t done = 0; done < text.size();) {
    const DWORD piece =
        static_cast<DWORD>(std::min(kPiece, text.size() - done));
    DWORD written = 0;
    if (!WriteConsoleW(out,
                       reinterpret_cast<const wchar_t*>(text.data() + done),
                       piece, &written, nullptr) ||
        written == 0)
      break;
    done += written;
  }
}

output_capture::output_capture(standard_stream stream) : stream_(stream) {
  // A file of the user's temporary folder (the C runtime's tmpfile would
  // make it in the root of the drive), removed when closed.
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  // With 0 as its number GetTempFileNameW also creates the file, to reserve the name. That is why
  // a failed _wfopen below has to delete it.
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 ||
      GetTempFileNameW(folder, L"dud", 0, name) == 0)
    throw std::runtime_error("no temporary file");
  // "D" has the C runtime remove the file when it is closed, and "b" keeps line ends as they were
  // written.
  std::FILE* file = _wfopen(name, L"w+bD");
  if (file == nullptr) {
    DeleteFileW(name);
    throw std::runtime_error("no temporary file");
  }
  // Whatever was printed before the capture has to reach the real stream while the descriptor
  // still leads there.
  std::fflush(stdio_file(stream));
  saved_ = _dup(descriptor(stream));
  if (saved_ < 0 || _dup2(_fileno(file), descriptor(stream)) < 0) {
    // The destructor does not run when a constructor throws, so both the copy and the file are
    // given up here.
    if (saved_ >= 0) _close(saved_);
    saved_ = -1;
    std::fclose(file);
    throw std::runtime_error(stream == standard_stream::output
                                 ? "standard output cannot be redirected"
                                 : "standard error cannot be redirected");
  }
  file_ = file;
}

output_capture::~output_capture() {
  // Puts the stream back even when finish() was never called, as when an exception leaves the
  // scope.
  restore();
  if (file_ != nullptr) std::fclose(static_cast<std::FILE*>(file_));
}

void output_capture::restore() {
  if (saved_ < 0) return;
  // Flushed while the descriptor still leads to the temporary file; done later, the last captured
  // text would appear on the real stream.
  std::fflush(stdio_file(stream_));
  _dup2(saved_, descriptor(stream_));
  _close(saved_);
  // Marks the redirection as ended, so a second call, from the destructor after finish(), changes
  // nothing.
  saved_ = -1;
}

std::string output_capture::finish() {
  restore();
  std::string text;
  std::FILE* file = static_cast<std::FILE*>(file_);
  std::fflush(file);
  const int fd = _fileno(file);
  // Writing left the file position at the end, so it returns to the start before reading. A second
  // finish() therefore gives the same text again.
  if (_lseeki64(fd, 0, SEEK_SET) < 0) return text;
  char buffer[4096];
  for (;;) {
    const int got = _read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// ---- ODBC -----------------------------------------------------------------

std::vector<std::string> sql_server_drivers() {
  return {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server",
          "SQL Server"};
}

// ---- time ------------------------------------------------------------------

std::tm local_time(std::time_t when) {
  std::tm out{};
  // Microsoft's localtime_s takes the result first and the time second, the reverse of the C
  // standard's function of that name; gmtime_s below does too.
  localtime_s(&out, &when);
  return out;
}

std::tm utc_time(std::time_t when) {
  std::tm out{};
  gmtime_s(&out, &when);
  return out;
}

std::string host_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // Goes in as the room including the null and comes out as the length without it, so it can be
  // passed to narrow() unchanged.
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &length)) return "";
  return narrow(name, length);
}

long process_id() { return static_cast<long>(GetCurrentProcessId()); }

std::string process_user() {
  wchar_t name[257] = {};
  DWORD length = 257;  // counts the terminating null on success
  if (!GetUserNameW(name, &length) || length == 0) return "";
  // Unlike GetComputerNameW, this call counts the null: "SYSTEM" is reported as 7, and 6 units are
  // converted. The test for 0 above keeps the subtraction from wrapping round.
  return narrow(name, length - 1);
}

}  // namespace dudiv::platform
