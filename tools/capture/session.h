// dudiv-capture's session with the server: started as the build starts
// it, logged in through ITK_init_module, and ended by ITK_exit_module on
// every path. Two implementations: session_stand_in.cpp (the stand-in
// build: the server is the stand-in, serving a fixture) and
// session_server.cpp (the server build: a batch program of the server it
// runs on).
#ifndef DUDIV_CAPTURE_SESSION_H_
#define DUDIV_CAPTURE_SESSION_H_

#include <string>

#include "capture/command_line.h"
#include "capture/login.h"

namespace dudiv::capture {

// Which build this program is: each session file defines it.
extern const build this_build;

class session {
 public:
  // Starts the server's services and logs in. `stand_in` is the fixture
  // the stand-in serves (UTF-8 path; the server build has none). The
  // password is wiped once the login has been tried. Throws refused for a
  // fixture the stand-in refuses, failed (the server's text and status)
  // when the start or the login fails; the services are ended then too.
  session(const std::string& stand_in, credentials* login);
  // ITK_exit_module; a failure of it is told on standard error.
  ~session();
  session(const session&) = delete;
  session& operator=(const session&) = delete;
};

}  // namespace dudiv::capture

#endif  // DUDIV_CAPTURE_SESSION_H_
