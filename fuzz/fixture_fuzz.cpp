// The stand-in's fixture loader, and the handlers that need no database on
// whatever model it accepts. The input is a fixture text: any bytes, so
// invalid JSON, invalid UTF-8, texts without a GBK form and every wrong
// shape.
//
// A refused fixture is a fixture_error whose message is one line naming the
// file and a JSON path, also for a reader that splits Unicode lines;
// nothing else may escape. An accepted one runs the rule and mail handlers
// and the BOM structure walk below every target, and these hand back every
// block and close every window, whatever the model's faults make the ITK
// calls return.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "itk/itk_support.h"
#include "log/append_log.h"
#include "registration/handlers.h"
#include "stand_in.h"
#include "transfer/read_listener.h"
#include "transfer/zr_erp_bom.h"

namespace {

constexpr char kName[] = "fuzz.json";

// What the walk's listener hears must agree with what the walk makes: a
// row pair per line left, each descended line left once, depths that go
// down one level at a time.
class walk_listener : public dudiv::transfer::read_listener {
 public:
  void line_reached(const dudiv::transfer::bom_line& line) override {
    FUZZ_CHECK(line.depth >= 0 && line.depth <= open_ + 1, "depth by one");
    if (line.depth == 0) FUZZ_CHECK(open_ == 0, "a target's line on top");
    if (line.fate == dudiv::transfer::line_fate::descended) ++open_;
  }
  void line_left(const dudiv::transfer::bom_line&) override {
    FUZZ_CHECK(open_ > 0, "left once");
    --open_;
    ++left_;
  }
  void row_made(const char*, tag_t,
                const dudiv::mapping::staging_row&) override {
    ++rows_;
  }
  int open_ = 0;
  std::size_t left_ = 0;
  std::size_t rows_ = 0;
};

void walk_targets(dudiv::host::server& server) {
  dudiv::mapping::bom_column_mapping_t mapping;
  mapping.i = {{"item_id", "ITEM_CODE"}};
  mapping.m = {{"zr3_llfs", "LLFS"}};
  mapping.fr = {{"object_string", "PARENT"}};
  mapping.ci = {{"item_id", "CHILDREN"}};
  mapping.cm = {{"zr3_scbm", "SCBM"}};
  mapping.b = {{"bl_quantity", "QTY"}};
  dudiv::itk::tag_list targets =
      dudiv::itk::ask_root_attachments(server.task(), EPM_target_attachment);
  dudiv::log::append_log no_log;
  dudiv::transfer::bom_walk walk(mapping, no_log);
  walk_listener listener;
  walk.listen(&listener);
  for (int k = 0; k < targets.count; ++k) walk.walk_target(targets[k]);
  FUZZ_CHECK(walk.item_rows().size() == walk.bom_rows().size(),
             "rows per revision");
  FUZZ_CHECK(walk.item_rows().size() == walk.revisions_visited(),
             "each revision once");
  FUZZ_CHECK(listener.open_ == 0, "every descended line left");
  FUZZ_CHECK(listener.left_ == walk.item_rows().size(), "rows per line left");
  FUZZ_CHECK(listener.rows_ == 2 * walk.item_rows().size(), "rows heard");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Handlers print to the console and log; neither is looked at here.
  int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, 1);
  setenv("DUDIV_TRANSFER_LOG", "/dev/null", 1);
  setenv("DUDIV_MAIL_LOG", "/dev/null", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  dudiv::host::server& server = dudiv::host::server::get();
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    server.load_fixture_text(text, kName);
  } catch (const dudiv::host::fixture_error& e) {
    const std::string message = e.what();
    const std::string head = std::string(kName) + ": $";
    FUZZ_CHECK(message.compare(0, head.size(), head) == 0,
               "the refusal names the file and a JSON path");
    FUZZ_CHECK(message.find('\n') == std::string::npos,
               "the refusal is one line");
    for (const char* line_break :
         {"\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
      FUZZ_CHECK(message.find(line_break) == std::string::npos,
                 "the refusal is one line for a Unicode reader too");
    FUZZ_CHECK(message.size() > head.size() + 2, "the refusal says why");
    return 0;
  }

  EPM_action_message_t action{};
  action.task = server.task();
  EPM_rule_message_t rule{};
  rule.task = server.task();
  erp_send_email(action);
  erp_invalid_email(action);
  const EPM_decision_t owner = erp_user_judge(rule);
  const EPM_decision_t notice = erp_relation_judge(rule);
  FUZZ_CHECK(owner == 0 || owner == 2, "ownership decision");
  FUZZ_CHECK(notice == 0 || notice == 2, "change-notice decision");
  walk_targets(server);

  FUZZ_CHECK(server.outstanding_blocks() == 0, "every block freed");
  FUZZ_CHECK(server.open_bom_windows() == 0, "every window closed");
  FUZZ_CHECK(server.bad_frees() == 0, "no bad free");
  return 0;
}
