// What every handler call must leave behind, as the stand-in counts it: no
// ITK memory block outstanding, no BOM window open, no MEM_free of a pointer
// the server never handed out. The suites run their handlers through these
// instead of checking the accounting each on its own.
#ifndef DUDIV_TESTS_SUPPORT_HANDLER_RUN_H_
#define DUDIV_TESTS_SUPPORT_HANDLER_RUN_H_

#include <string>

#include "stand_in.h"

namespace dudiv::testing {

// Fails the running test (without stopping it) for each block or window
// `run` left and for any bad MEM_free since the fixture was loaded.
void expect_no_leaks(const host::server& server, const host::handler_run& run);

// Runs the registered handler `name` (server text) for the stand-in's task,
// then expect_no_leaks. A failure names the handler.
host::handler_run run_without_leaks(host::server& server,
                                    const std::string& name);

}  // namespace dudiv::testing

#endif  // DUDIV_TESTS_SUPPORT_HANDLER_RUN_H_
