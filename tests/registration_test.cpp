// Registration of the two exits and the seven handlers, as a server start
// runs it: the entry point, then the module-initialisation exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stand_in.h"
#include "support/harness.h"

extern "C" int duDiv_register_callbacks();

namespace dudiv::testing {
namespace {

// The -1 defaults differ from the success status 0, so a call that never ran cannot pass for one
// that succeeded.
struct registration_outcome {
  int entry_result = -1;
  int exit_result = -1;
  int decision = -1;
  std::string console;
};

registration_outcome register_with_faults(
    const std::vector<host::injected_fault>& faults) {
  host::server& server = host::server::get();
  // Reset comes before the faults are added: it drops what an earlier run registered, so tests and
  // loop passes do not depend on each other.
  server.reset();
  for (const host::injected_fault& fault : faults) server.add_fault(fault);
  registration_outcome out;
  // A starting value for the exit to overwrite; the tests then look for ALL_CUSTOMIZATIONS in its
  // place.
  out.decision = 5;
  out.console = host::capture_stdout([&] {
    // The entry point has to run first, because it registers the exit that the next statement runs
    // by name. Both calls are inside the capture, so the console text covers both.
    out.entry_result = duDiv_register_callbacks();
    out.exit_result =
        server.run_exit("USER_gs_shell_init_module", &out.decision);
  });
  return out;
}

// Rows 0 to 4 are action handlers, rows 5 and 6 rule handlers. The name, description and console
// line tables share this row order, so a change to one needs the same change in the others.
const char* const kNames[] = {"zr_stock_send_erp",    "zr_routing_send_erp",
                              "zr_bom_send_erp",      "zr_erp_send_email",
                              "zr_erp_invalid_email", "对象拥有所有权",
                              "引用带更改通知单"};
const char* const kDescriptions[] = {
    "zr_stock_send_erp",    "zr_routing_send_erp",  "zr_bom_send_erp",
    "zr_erp_send_email",    "zr_erp_invalid_email", "zr_erp_user_judge",
    "zr_erp_relation_judge"};
const char* const kOkLines[] = {
    "注册原材料新申请传递成功\n",      "注册工艺路线信息传递成功\n",
    "注册BOM信息传递成功\n",           "注册发送email传递成功\n",
    "注册发送invalid email传递成功\n", "注册发送user judge传递成功\n",
    "注册发送relation judge传递成功\n"};
const char* const kFailLines[] = {
    "注册原材料新申请传递失败\n",      "注册工艺路线信息传递失败\n",
    "注册BOM信息传递失败\n",           "注册发送email传递失败\n",
    "注册发送invalid email传递失败\n", "注册发送user judge传递失败\n",
    "注册发送relation judge传递失败\n"};

// Row must be 0 to 6. The fault matches on the registering call and the name together: row 4 gives
// the action call, row 5 the rule call.
host::injected_fault registration_fault(int row, int status) {
  host::injected_fault fault;
  fault.call =
      row < 5 ? "EPM_register_action_handler" : "EPM_register_rule_handler";
  fault.name = gbk(kNames[row]);
  fault.status = status;
  return fault;
}

// Takes one failing row at most: 3 gives the failure line fourth among six success lines, and -1
// matches no row, so all seven report success.
std::string expected_console(int failing_row) {
  std::string text;
  for (int row = 0; row < 7; ++row)
    text += gbk(row == failing_row ? kFailLines[row] : kOkLines[row]);
  return text;
}

TEST(Registration, AllSucceed) {
  registration_outcome out = register_with_faults({});
  EXPECT_EQ(out.entry_result, 0);
  EXPECT_EQ(out.exit_result, 0);
  EXPECT_EQ(out.decision, ALL_CUSTOMIZATIONS);
  EXPECT_EQ(out.console, expected_console(-1));

  const auto& handlers = host::server::get().handlers();
  // An assertion that ends the test here, since the loop below indexes seven entries.
  ASSERT_EQ(handlers.size(), 7u);
  for (int row = 0; row < 7; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(handlers[row].kind,
              row < 5 ? host::handler_kind::action : host::handler_kind::rule);
    EXPECT_EQ(handlers[row].name, gbk(kNames[row]));
    EXPECT_EQ(handlers[row].description, gbk(kDescriptions[row]));
  }
}

// The result is the seventh registration's status, not the first failure's.
TEST(Registration, OneFailingRowShowsOnlyInItsLine) {
  struct registration_case {
    int failing_row;
    int expected_result;
  };
  for (registration_case c :
       {registration_case{0, 0}, registration_case{3, 0},
        registration_case{5, 0}, registration_case{6, 917}}) {
    SCOPED_TRACE(c.failing_row);
    registration_outcome out =
        register_with_faults({registration_fault(c.failing_row, 917)});
    EXPECT_EQ(out.console, expected_console(c.failing_row));
    // With row 5 failing, row 6 still registers and returns 0, so 917 is missing from the result
    // and shows only in the console text.
    EXPECT_EQ(out.exit_result, c.expected_result);
    EXPECT_EQ(out.decision, ALL_CUSTOMIZATIONS);
    // A refused handler is not stored, and the rows after it still are: 7 - 1 = 6.
    EXPECT_EQ(host::server::get().handlers().size(), 6u);
  }
}

TEST(Registration, DecisionIsSetEvenWhenEveryRegistrationFails) {
  std::vector<host::injected_fault> faults;
  for (int row = 0; row < 7; ++row)
    faults.push_back(registration_fault(row, 3));
  registration_outcome out = register_with_faults(faults);
  EXPECT_EQ(out.decision, ALL_CUSTOMIZATIONS);
  EXPECT_EQ(out.exit_result, 3);
  // Built here because expected_console can mark only one row as failed.
  EXPECT_EQ(out.console, [] {
    std::string text;
    for (const char* line : kFailLines) text += gbk(line);
    return text;
  }());
}

TEST(Registration, ChineseNamesAreRegisteredNamesNotDescriptions) {
  register_with_faults({});
  const auto& handlers = host::server::get().handlers();
  ASSERT_EQ(handlers.size(), 7u);
  // The bytes as the server holds them, independent of any conversion.
  EXPECT_EQ(handlers[6].name,
            "\xD2\xFD\xD3\xC3\xB4\xF8\xB8\xFC\xB8\xC4\xCD\xA8\xD6\xAA\xB5\xA5");
  EXPECT_EQ(handlers[5].name,
            "\xB6\xD4\xCF\xF3\xD3\xB5\xD3\xD0\xCB\xF9\xD3\xD0\xC8\xA8");
  EXPECT_EQ(handlers[5].description, "zr_erp_user_judge");
  EXPECT_EQ(handlers[6].description, "zr_erp_relation_judge");
  for (const auto& handler : handlers) {
    EXPECT_NE(handler.name, "zr_erp_user_judge");
    EXPECT_NE(handler.name, "zr_erp_relation_judge");
  }
}

TEST(Registration, ConsoleLineBytes) {
  registration_outcome out = register_with_faults({});
  // Written as bytes so the check does not rest on gbk(): 42 4F 4D is the ASCII text BOM and 0A
  // the line break.
  const std::string bom_line =
      "\xD7\xA2\xB2\xE1\x42\x4F\x4D\xD0\xC5\xCF\xA2\xB4\xAB\xB5\xDD\xB3\xC9\xB9"
      "\xA6\x0A";
  EXPECT_NE(out.console.find(bom_line), std::string::npos);
}

TEST(Registration, ExitsInOrderUnderTheLibraryName) {
  register_with_faults({});
  const auto& exits = host::server::get().exits();
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[0].library, "duDiv");
  EXPECT_EQ(exits[0].exit_name, "USERSERVICE_register_methods");
  EXPECT_EQ(exits[1].library, "duDiv");
  EXPECT_EQ(exits[1].exit_name, "USER_gs_shell_init_module");
}

TEST(Registration, EntryPointReportsOnlyTheModuleExitStatus) {
  host::injected_fault user_service{"CUSTOM_register_exit", "", "",
                                    "USERSERVICE_register_methods", 11};
  host::injected_fault module_init{"CUSTOM_register_exit", "", "",
                                   "USER_gs_shell_init_module", 12};
  // Status 11 is absent from the result, while 12 below comes through. Each call resets the
  // server, so the first fault does not carry over into the second.
  EXPECT_EQ(register_with_faults({user_service}).entry_result, 0);
  EXPECT_EQ(register_with_faults({module_init}).entry_result, 12);
}

TEST(Registration, UserServiceExitLeavesTheDecisionAlone) {
  register_with_faults({});
  for (int decision : {0, 1, 2, 42}) {
    // The exit gets the address of this copy, which leaves the loop's own value unchanged for the
    // comparison.
    int value = decision;
    EXPECT_EQ(
        host::server::get().run_exit("USERSERVICE_register_methods", &value),
        0);
    EXPECT_EQ(value, decision);
  }
}

}  // namespace
}  // namespace dudiv::testing
