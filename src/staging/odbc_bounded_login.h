// Only for the odbc files: it brings in the ODBC headers.
//
// A login bounded by its time-out where the driver bounds none. FreeTDS's
// time-out starts again with every byte the server sends, so a server (or a
// device between) that drips its answer holds the login, and the workflow,
// for ever. Such a login runs on a thread of its own; the caller waits the
// login time-out and kLoginGrace seconds more, and a login still running
// then is left to end by itself.
//
// A login left running holds a thread and a connection of the server's
// process, which runs for weeks. So while one to a server still runs, a new
// login to it fails at once, and no more than four run in all: a server
// that drips holds one thread and one connection, not one per call. That
// state is shared by the process's threads.
#ifndef DUDIV_STAGING_ODBC_BOUNDED_LOGIN_H_
#define DUDIV_STAGING_ODBC_BOUNDED_LOGIN_H_

#include <functional>
#include <string>

#include "platform/odbc_headers.h"

namespace dudiv::staging {

// Runs `log_in` on a thread of its own for the login to `server` (a key:
// the driver and the server, in one case) and gives its return, or throws
// what it threw. `log_in` is destroyed on that thread as soon as it
// returns, so whatever it holds (copies of the credentials) goes then.
// Throws odbc_error 08001, starting nothing, while an earlier login to
// `server` is left running or too many are; HYT00 when the login does not
// end within `login_timeout` seconds and the grace: then `on_left` runs
// first, on the caller's thread, and `ended_late` later gets the login's
// return on the login's thread (SQL_ERROR if it threw), and is destroyed
// there.
SQLRETURN odbc_bounded_login(const std::string& server,
                             unsigned long login_timeout,
                             std::function<SQLRETURN()> log_in,
                             const std::function<void()>& on_left,
                             std::function<void(SQLRETURN)> ended_late);

}  // namespace dudiv::staging

#endif  // DUDIV_STAGING_ODBC_BOUNDED_LOGIN_H_
