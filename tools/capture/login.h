// The login every build of dudiv-capture makes, and the server's word on a
// call that failed; session_*.cpp start the server's services around it.
#ifndef DUDIV_CAPTURE_LOGIN_H_
#define DUDIV_CAPTURE_LOGIN_H_

#include <string>

namespace dudiv::capture {

// Server text, as ITK_init_module takes it.
struct credentials {
  std::string user;
  std::string password;
  std::string group;  // empty: the user's default group
};

// ITK_init_module with the credentials; the password is wiped whatever the
// outcome. Throws failed naming the user, the server's error text
// (EMH_ask_error_text) and the status when the server refuses; never the
// password, even should the server's text hold it.
void log_in(credentials* login);

// Ends the session: ITK_exit_module. Throws nothing; a failure is told on
// standard error.
void log_out() noexcept;

// "TEXT (status N)": the server's text of the status as UTF-8 (escaped),
// with `secret` (server text; empty: none) blotted out of it.
std::string server_error(int status, const std::string& secret = {});

}  // namespace dudiv::capture

#endif  // DUDIV_CAPTURE_LOGIN_H_
