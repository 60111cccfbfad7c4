/*
 * Opens and closes the server session and puts a failing status into words. The password stays in
 * the credentials until a refusal's message is built, because server_error() needs it to blot it
 * out, and is wiped on each way out of log_in().
 */
#include "capture/login.h"

#include <cstdio>
#include <exception>

#include "capture/command_line.h"
#include "capture/program_error.h"
#include "itk/itk.h"
#include "text/server_text.h"

namespace dudiv::capture {

std::string server_error(int status, const std::string& secret) {
  char* text = nullptr;
  std::string said;
  // The secret is server text, so it is sought before the conversion to UTF-8 and the escaping.
  if (EMH_ask_error_text(status, &text) == ITK_ok && text != nullptr)
    said = text;
  if (text != nullptr) MEM_free(text);
  if (!secret.empty()) {
    // Resuming after the three stars keeps a secret such as "*" from matching its own replacement
    // forever.
    for (std::size_t at = said.find(secret); at != std::string::npos;
         at = said.find(secret, at + 3))
      said.replace(at, secret.size(), "***");
  }
  std::string out = said.empty() ? std::string("no error text")
                                 : shown(text::server_to_utf8_lossy(said));
  wipe(&said);
  return out + " (status " + std::to_string(status) + ")";
}

void log_in(credentials* login) {
  const int status = ITK_init_module(
      login->user.c_str(), login->password.c_str(), login->group.c_str());
  if (status == ITK_ok) {
    wipe(&login->password);
    return;
  }
  std::string message;
  try {
    message = "the server refused the login of " +
              in_quotes(text::server_to_utf8_lossy(login->user)) +
              (login->group.empty()
                   ? std::string()
                   : " in group " +
                         in_quotes(text::server_to_utf8_lossy(login->group))) +
              ": " + server_error(status, login->password);
  } catch (...) {
    wipe(&login->password);
    throw;
  }
  wipe(&login->password);
  throw failed(message);
}

void log_out() noexcept {
  try {
    const int status = ITK_exit_module(static_cast<logical>(1));
    if (status != ITK_ok) {
      print_error("dudiv-capture: ITK_exit_module failed: " +
                  server_error(status) + "\n");
    }
  } catch (const std::exception&) {
    // Formatting the message failed, so a fixed text is written.
    std::fputs("dudiv-capture: ITK_exit_module failed\n", stderr);
  }
}

}  // namespace dudiv::capture
