/*
 * Carries out the platform calls of the tests with the Win32 API, the C runtime and Winsock. UTF-8
 * texts are widened just before each wide call. A child process gets a command line and an
 * environment block built here and writes to inheritable files, which are read after it ends.
 * Captures swap C runtime descriptors in the same way, and sockets start Winsock on first use.
 * Each owned handle has a "none" value, so releasing it twice does nothing.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/test_platform.h"

namespace dudiv::testing {
namespace {

std::wstring wide(const std::string& utf8) {
  // MultiByteToWideChar reports an error for a length of 0, so empty text is handled first.
  if (utf8.empty()) return std::wstring();
  // The first call only measures and the second fills the buffer. As the length is given, no
  // terminating zero is counted.
  const int n = ::MultiByteToWideChar(
      CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                        out.data(), n);
  return out;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
  // An empty argument needs its quotes, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return arg;
  std::wstring out = L"\"";
  for (std::size_t k = 0;; ++k) {
    std::size_t slashes = 0;
    while (k < arg.size() && arg[k] == L'\\') ++k, ++slashes;
    if (k == arg.size()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    if (arg[k] == L'"') {
      // Before a quote, the backslashes are doubled and one more escapes the quote itself: one
      // backslash and a quote become three backslashes and a quote.
      out.append(slashes * 2 + 1, L'\\');
    } else {
      // Before any other character a backslash stands for itself.
      out.append(slashes, L'\\');
    }
    out.push_back(arg[k]);
  }
  out.push_back(L'"');
  return out;
}

// Windows ignores case in variable names, so "Path" and "PATH" are one variable.
bool same_name(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The child can write through this handle only because it is marked inheritable.
HANDLE inheritable_file(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(wide(path).c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Winsock is started once for the process and never stopped: sockets may
// be used until the process ends.
void start_winsock() {
  // A static local is initialized once, even when several threads arrive here together.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

constexpr std::intptr_t kNoSocket = static_cast<std::intptr_t>(INVALID_SOCKET);

}  // namespace

void set_env(const char* name, const char* value) {
  // The C runtime keeps its own copy of the environment, read by getenv;
  // the process's block is what children and the library's wide reads see.
  const std::wstring wide_name = wide(name);
  // _wputenv_s removes a variable when it is given an empty value, which is what the other branch
  // uses.
  if (value != nullptr) {
    const std::wstring wide_value = wide(value);
    ::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
    ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
  } else {
    ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
    ::_wputenv_s(wide_name.c_str(), L"");
  }
}

int process_id() { return static_cast<int>(::GetCurrentProcessId()); }

bool write_descriptor(int fd, const char* data, std::size_t length) {
  return ::_write(fd, data, static_cast<unsigned>(length)) ==
         static_cast<int>(length);
}

bool make_fifo(const std::string&) { return false; }

// Tests ask this before they use the two functions below, which do nothing here.
bool can_signal_processes() { return false; }
bool quit_process(long) { return false; }
bool process_alive(long) { return false; }

child_outcome run_child(const std::string& program,
                        const std::vector<std::string>& args,
                        const std::string& cwd,
                        const std::vector<std::string>& drop,
                        const std::map<std::string, std::string>& add) {
  temp_dir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  child_outcome result;

  std::wstring block;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    // The block is a row of zero-terminated texts that ends with an empty one, so each step skips
    // a text and its zero.
    for (const wchar_t* e = env; *e != L'\0'; e += std::wcslen(e) + 1) {
      const std::wstring entry = e;
      // Entries such as "=C:=C:\\" name no variable; they are kept.
      const std::size_t eq = entry.find(L'=', 1);
      // The search from index 1 gives "=C:" as the name of the entry "=C:=C:\dir"; from index 0
      // the name would be empty.
      const std::wstring name = entry.substr(0, eq);
      bool dropped = false;
      // Inherited entries that `add` sets are left out, so that no name occurs twice.
      for (const auto& [added, value] : add)
        dropped = dropped || same_name(name, wide(added));
      for (const std::string& d : drop)
        dropped = dropped || same_name(name, wide(d));
      if (!dropped) block += entry + L'\0';
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& [name, value] : add)
    block += wide(name + "=" + value) + L'\0';
  // This second zero ends the block.
  block += L'\0';

  // CreateProcessW takes one text, from which the child splits its arguments again; hence the
  // quoting of each part.
  std::wstring line = quoted(wide(program));
  for (const std::string& a : args) line += L" " + quoted(wide(a));

  HANDLE out = inheritable_file(out_path);
  HANDLE err = inheritable_file(err_path);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // A child that reads its input meets the end of file at once instead of waiting on the console.
  HANDLE in =
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
  if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag the three handles below are ignored.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::fflush(nullptr);
    // CreateProcessW may write into the command line, so it gets the string's own buffer. The
    // Unicode flag must match the wide block, and TRUE lets the child inherit the handles.
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                         block.data(), wide(cwd).c_str(), &startup, &process)) {
      ::WaitForSingleObject(process.hProcess, INFINITE);
      DWORD code = 0;
      // If the process did not start, the status stays -1. Codes above the int range turn
      // negative: 0xC0000005 becomes -1073741819.
      if (::GetExitCodeProcess(process.hProcess, &code))
        result.status = static_cast<int>(code);
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
    }
  }
  // They are closed whether or not the child started, and before the files are read.
  for (HANDLE h : {out, err, in})
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

struct descriptor_capture::state {
  int fd;
  // -1 once the descriptor has been put back, which makes a later finish() return an empty text.
  int saved = -1;
  int file = -1;
  std::string path;
  // Removes the file together with the state, so the file has to be closed by then; the
  // destructor's finish() sees to that.
  temp_dir dir;
};

descriptor_capture::descriptor_capture(int fd)
    : state_(std::make_unique<state>()) {
  state_->fd = fd;
  state_->path = state_->dir.file("captured");
  // Text buffered before the capture belongs to the old target.
  std::fflush(nullptr);
  // Binary mode keeps "\n" as it was written, instead of "\r\n".
  state_->file = ::_wopen(wide(state_->path).c_str(),
                          _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
  state_->saved = ::_dup(fd);
  if (state_->file >= 0) ::_dup2(state_->file, fd);
}

descriptor_capture::~descriptor_capture() { finish(); }

std::string descriptor_capture::finish() {
  if (state_->saved < 0) return std::string();
  // What is still buffered has to reach the file before the descriptor is switched back.
  std::fflush(nullptr);
  ::_dup2(state_->saved, state_->fd);
  ::_close(state_->saved);
  state_->saved = -1;
  // After _dup2 this is the last descriptor on the file; it is closed before the file is read by
  // its path.
  if (state_->file >= 0) ::_close(state_->file);
  state_->file = -1;
  return read_file(state_->path);
}

tcp_socket::tcp_socket() : handle_(kNoSocket) {}

tcp_socket::~tcp_socket() { close(); }

tcp_socket::tcp_socket(tcp_socket&& other) noexcept
    : handle_(other.handle_), port_(other.port_) {
  // The moved-from socket must not close the handle that it gave away.
  other.handle_ = kNoSocket;
}

tcp_socket& tcp_socket::operator=(tcp_socket&& other) noexcept {
  if (this != &other) {
    // The socket held so far is closed first, or its handle would be lost.
    close();
    handle_ = other.handle_;
    port_ = other.port_;
    other.handle_ = kNoSocket;
  }
  return *this;
}

namespace {

std::intptr_t loopback(bool listening, int* port) {
  start_winsock();
  // run_child lets children inherit handles; this flag keeps the socket out of them, so a child
  // cannot hold the port open.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_NO_HANDLE_INHERIT);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // Binding to port 0 lets the system choose a free port, and getsockname fills in its number.
  // `port` is written only when every step succeeds.
  if (s == INVALID_SOCKET ||
      ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (listening && ::listen(s, 16) != 0)) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    return kNoSocket;
  }
  *port = ntohs(address.sin_port);
  return static_cast<std::intptr_t>(s);
}

}  // namespace

tcp_socket tcp_socket::listener() {
  tcp_socket out;
  out.handle_ = loopback(true, &out.port_);
  return out;
}

tcp_socket tcp_socket::bound_only() {
  tcp_socket out;
  out.handle_ = loopback(false, &out.port_);
  return out;
}

bool tcp_socket::valid() const { return handle_ != kNoSocket; }

tcp_socket tcp_socket::accept(int wait_ms) const {
  tcp_socket out;
  if (!valid()) return out;
  const SOCKET s = static_cast<SOCKET>(handle_);
  // On a listening socket, readable means that a connection waits to be accepted.
  WSAPOLLFD wait{s, POLLRDNORM, 0};
  if (::WSAPoll(&wait, 1, wait_ms) != 1 || (wait.revents & POLLRDNORM) == 0)
    return out;
  const SOCKET peer = ::accept(s, nullptr, nullptr);
  if (peer != INVALID_SOCKET) out.handle_ = static_cast<std::intptr_t>(peer);
  // This is the listener's own port and is set even when accept failed; valid() goes by the handle
  // alone.
  out.port_ = port_;
  return out;
}

bool tcp_socket::send(const void* data, std::size_t length) {
  if (!valid()) return false;
  // A partial send counts as failure too.
  return ::send(static_cast<SOCKET>(handle_), static_cast<const char*>(data),
                static_cast<int>(length), 0) == static_cast<int>(length);
}

void tcp_socket::close() {
  if (valid()) ::closesocket(static_cast<SOCKET>(handle_));
  handle_ = kNoSocket;
}

version_resource read_version_resource(const std::string& path) {
  version_resource out;
  const std::wstring file = wide(path);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  // Size 0 means that no version data could be found, and all fields stay empty.
  if (size == 0) return out;
  std::vector<char> data(size);
  if (!::GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return out;
  // Looks a name up in one fixed string table of the resource; an entry that is missing there
  // gives "".
  auto text = [&](const wchar_t* name) {
    std::wstring query = L"\\StringFileInfo\\040904B0\\";
    query += name;
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(data.data(), query.c_str(), &value, &length) ||
        length == 0)
      return std::string();
    // The value points into `data`, so it is copied out.
    std::wstring got(static_cast<const wchar_t*>(value));
    std::string utf8;
    // Characters beyond ASCII become '?', which keeps the result valid UTF-8.
    for (wchar_t c : got) utf8.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return utf8;
  };
  out.file_version = text(L"FileVersion");
  out.product_version = text(L"ProductVersion");
  out.original_filename = text(L"OriginalFilename");
  void* fixed = nullptr;
  UINT length = 0;
  // The query "\" gives the fixed block, whose size is checked before it is read as a structure.
  if (::VerQueryValueW(data.data(), L"\\", &fixed, &length) &&
      length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    out.fixed_version = std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
                        std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
                        std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
                        std::to_string(LOWORD(info->dwFileVersionLS));
  }
  return out;
}

}  // namespace dudiv::testing
