#include "support/handler_run.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace dudiv::testing {

void expect_no_leaks(const host::server& server, const host::handler_run& run) {
  EXPECT_EQ(run.leaks.memory, 0u)
      << "ITK memory blocks left by " << utf8(run.handler);
  EXPECT_EQ(run.leaks.bom_windows, 0u)
      << "BOM windows left by " << utf8(run.handler);
  EXPECT_EQ(server.bad_frees(), 0u)
      << "bad MEM_free calls, " << utf8(run.handler);
}

host::handler_run run_without_leaks(host::server& server,
                                    const std::string& name) {
  host::handler_run run = server.run_handler(name);
  expect_no_leaks(server, run);
  return run;
}

}  // namespace dudiv::testing
