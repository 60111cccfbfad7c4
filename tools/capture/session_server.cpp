// The server build: a batch program of the server it runs on, started as
// the server's own utilities start (text services without a user
// interface, then the login).
#include "capture/command_line.h"
#include "capture/program_error.h"
#include "capture/session.h"
#include "itk/itk.h"

namespace dudiv::capture {

const build this_build = build::server;

session::session(const std::string&, credentials* login) {
  const int status = ITK_initialize_text_services(ITK_BATCH_TEXT_MODE);
  if (status != ITK_ok) {
    wipe(&login->password);
    throw failed("the server's text services did not start: " +
                 server_error(status));
  }
  try {
    log_in(login);
  } catch (...) {
    log_out();
    throw;
  }
}

session::~session() { log_out(); }

}  // namespace dudiv::capture
