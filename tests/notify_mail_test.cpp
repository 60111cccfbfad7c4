// The two notice-mail handlers through the stand-in: the envelopes in its
// outbox, the exact bytes of the mail log, and the accounting after every
// call.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "stand_in.h"
#include "support/handler_run.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "text/server_texts.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

// The two handler names. The fixture registers both, so each test picks its handler only by the
// name it hands to run_checked.
const char kSendEmail[] = "zr_erp_send_email";
const char kInvalidEmail[] = "zr_erp_invalid_email";

// The transfer handler mails targets of exactly this class. The master form's class begins with
// the same text, so a prefix comparison would wrongly pick it too, and one case guards against
// that.
const char kNotice[] = "ZR3_GCGGTZDRevision";
const char kNoticeMaster[] = "ZR3_GCGGTZDRevisionMaster";

// "(ERP传递)" as the mail service must receive it.
const std::string kMarkerBytes("\x28\x45\x52\x50\xB4\xAB\xB5\xDD\x29", 9);

// One target: its class and its object_string (std::nullopt: no such
// property; otherwise the fixture's value, a string, null or a failure).
struct target {
  std::string cls;
  // json(nullptr) is a value here, a property that is present and null; only std::nullopt leaves
  // the property out.
  std::optional<json> object_string;
};

target revision(const std::string& cls, const std::string& shown) {
  return {cls, json(shown)};
}

// Builds the text of a plant with both handlers, three known users, the receiver preference and
// one object per target. Any other id in the preference, such as "nobody", names no user.
std::string fixture(const std::vector<target>& targets,
                    const std::optional<values>& receivers,
                    const std::string& task = "root") {
  plant_fixture plant({kSendEmail, kInvalidEmail});
  plant.users({"alice", "bob", "王工"})
      .preference("DuDivMailReceiver", receivers)
      .task(task);
  for (std::size_t k = 0; k < targets.size(); ++k) {
    json props = json::object();
    if (targets[k].object_string)
      props["object_string"] = *targets[k].object_string;
    // The keys t0, t1 and so on follow the order of the targets. run_case rebuilds them from the
    // indexes in mailed to check what each envelope contains.
    const std::string key = "t" + std::to_string(k);
    plant.object(key, targets[k].cls, props).target(key);
  }
  return plant.text();
}

// The tag SA_find_user2 gives for a user id (UTF-8).
tag_t user_tag(const std::string& id) {
  // Needs a loaded server that knows the user. It goes through SA_find_user2, whose calls run_case
  // counts, so expected logs are expanded only after that count has been checked.
  tag_t user = NULLTAG;
  EXPECT_EQ(SA_find_user2(gbk(id).c_str(), &user), ITK_ok) << id;
  EXPECT_NE(user, NULLTAG) << id;
  return user;
}

// Replaces every "{id}" in an expected log by the decimal tag of that user.
std::string with_user_tags(std::string log) {
  // In "user:{alice}" the braces stand at 5 and 11, so the id is the 5 characters from 6 and the 7
  // from the opening brace on are replaced. The search resumes at the digits just written, which
  // hold no brace. "user:0" has none and stays as it is. Each opening brace needs its closing one.
  for (std::size_t open = log.find('{'); open != std::string::npos;
       open = log.find('{', open)) {
    std::size_t close = log.find('}', open);
    std::string tag =
        std::to_string(user_tag(log.substr(open + 1, close - open - 1)));
    log.replace(open, close - open + 1, tag);
  }
  return log;
}

// The expectations every call shares, whatever became of the mails: the action returns 0 and
// leaves the console empty even when the mail service refuses each send or no receiver is found.
host::handler_run run_checked(host::server& server, const char* handler) {
  host::handler_run run = run_without_leaks(server, handler);
  EXPECT_EQ(run.kind, host::handler_kind::action);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.console, "");
  return run;
}

struct mail_case {
  const char* what;
  std::vector<target> targets;
  // The ids as the preference lists them, std::nullopt for no preference. The receivers below are
  // those expected to be left once ids that name no user have dropped out.
  std::optional<std::vector<std::string>> receiver_ids;
  std::vector<int> mailed;             // target indexes, one mail each
  std::vector<std::string> receivers;  // user ids on every mail
  bool sent;
  std::string log;  // the mail log of the call; {id}: that user's tag
  // Defaulted, as is the task, so that most cases can end at their log.
  std::vector<host::injected_fault> faults = {};
  std::string task = "root";
};

// Runs the case's handler once and checks the envelopes it left.
void run_case(const mail_case& c, const char* handler) {
  host::server& server = load(fixture(c.targets, c.receiver_ids, c.task));
  // Faults belong to the loaded server, so they are added after the load and before the handler
  // runs.
  for (const host::injected_fault& fault : c.faults) server.add_fault(fault);
  host::handler_run run = run_checked(server, handler);

  std::vector<host::mail_envelope> outbox = server.outbox();
  EXPECT_EQ(run.mails.size(), outbox.size());
  // The loop below indexes mailed by envelope, so a wrong count has to end the check here. ASSERT
  // leaves only this function; the caller goes on with its log checks.
  ASSERT_EQ(outbox.size(), c.mailed.size());
  std::vector<std::string> receivers;
  for (const std::string& id : c.receivers) receivers.push_back(gbk(id));
  for (std::size_t m = 0; m < outbox.size(); ++m) {
    SCOPED_TRACE("mail " + std::to_string(m));
    const target& t = c.targets[static_cast<std::size_t>(c.mailed[m])];
    // A missing, null or failing object_string still gives a mail, whose subject is then the
    // marker alone.
    std::string shown = t.object_string && t.object_string->is_string()
                            ? t.object_string->get<std::string>()
                            : "";
    EXPECT_EQ(outbox[m].subject, gbk(shown) + kMarkerBytes);
    EXPECT_EQ(outbox[m].text, "");
    EXPECT_EQ(outbox[m].receivers, receivers);
    EXPECT_EQ(outbox[m].contents,
              std::vector<std::string>{"t" + std::to_string(c.mailed[m])});
    // The outbox also keeps envelopes that were refused or never handed over; this flag tells them
    // from delivered ones.
    EXPECT_EQ(outbox[m].sent, c.sent);
  }

  // Receivers are looked up anew for every mail; an envelope without any
  // is never handed to the mail service.
  std::size_t ids = c.receiver_ids ? c.receiver_ids->size() : 0;
  // Ids that name no user are looked up as well: two mails with two ids each make four calls, and
  // without a preference there are none.
  EXPECT_EQ(server.calls("SA_find_user2"), c.mailed.size() * ids);
  // A refused send still counts as a call.
  EXPECT_EQ(server.calls("MAIL_send_envelope"),
            c.receivers.empty() ? 0u : c.mailed.size());
}

// The count covers all targets, mailed or not, and "load pref success" is expected even without a
// preference. No newline follows "end": send_log("", 0) ends in "att_count:0\nend".
std::string send_log(const std::string& per_target, int att_count) {
  return "start\nload pref success\natt_count:" + std::to_string(att_count) +
         "\n" + per_target + "end";
}

// Makes each MAIL_send_envelope call fail. The envelope then stays in the outbox unsent, and the
// transfer handler logs "send error" and goes on to the next target.
const host::injected_fault kSendRefused{"MAIL_send_envelope", "", "", "",
                                        38001};

// Where no receiver is left, the log has neither "send success" nor "send error", because no send
// was tried.
TEST(TransferNoticeMail, Cases) {
  const target part = revision("PartRevision", "P-100/A;1-Frame");
  const std::vector<mail_case> cases = {
      {"no targets", {}, {{"alice"}}, {}, {}, false, send_log("", 0)},
      {"item revisions and objects of other types",
       {part, revision("revision_doc", "D-1/A"), revision("Dataset", "ECN"),
        revision("ZR3_GCGGTZD", "GC-001"),
        revision("zr3_gcggtzdRevision", "GC-002/A")},
       {{"alice"}},
       {},
       {},
       false,
       send_log("", 5)},
      {"the notice type's master form",
       {revision(kNoticeMaster, "GC-001/A")},
       {{"alice"}},
       {},
       {},
       false,
       send_log("", 1)},
      {"two notice targets among others",
       {revision(kNotice, "GC-001/A;1-工程更改"), part,
        revision(kNotice, "GC-002/B;1-Bracket")},
       {{"alice", "bob"}},
       {0, 2},
       {"alice", "bob"},
       true,
       send_log("user:{alice}\nuser:{bob}\nsend success\n"
                "user:{alice}\nuser:{bob}\nsend success\n",
                3)},
      {"the second id names no user",
       {revision(kNotice, "GC-001/A")},
       {{"alice", "nobody"}},
       {0},
       {"alice"},
       true,
       send_log("user:{alice}\nuser:0\nsend success\n", 1)},
      {"the first id names no user, the second a Chinese id",
       {revision(kNotice, "GC-001/A")},
       {{"nobody", "王工"}},
       {0},
       {"王工"},
       true,
       send_log("user:0\nuser:{王工}\nsend success\n", 1)},
      {"no receiver preference",
       {revision(kNotice, "GC-001/A")},
       std::nullopt,
       {0},
       {},
       false,
       send_log("", 1)},
      {"no id names a user",
       {revision(kNotice, "GC-001/A")},
       {{"nobody", "ghost"}},
       {0},
       {},
       false,
       send_log("user:0\nuser:0\n", 1)},
      {"object_string not delivered: missing, null, failing",
       {{kNotice, std::nullopt},
        {kNotice, json(nullptr)},
        {kNotice, json{{"fail", 38015}}}},
       {{"bob"}},
       {0, 1, 2},
       {"bob"},
       true,
       send_log("user:{bob}\nsend success\nuser:{bob}\nsend success\n"
                "user:{bob}\nsend success\n",
                3)},
      {"the mail service refuses every send",
       {revision(kNotice, "GC-001/A"), revision(kNotice, "GC-002/A")},
       {{"alice"}},
       {0, 1},
       {"alice"},
       false,
       send_log("user:{alice}\nsend error\nuser:{alice}\nsend error\n", 2),
       {kSendRefused}},
      {"on a sub-task: the root task's targets",
       {revision(kNotice, "GC-001/A")},
       {{"alice"}},
       {0},
       {"alice"},
       true,
       send_log("user:{alice}\nsend success\n", 1),
       {},
       "sub"},
  };
  for (const mail_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh logs for each case, so the exact comparison can begin at "start".
    private_logs logs;
    run_case(c, kSendEmail);
    // Has to follow run_case, which loads the users that the tags are looked up from.
    EXPECT_EQ(logs.mail(), with_user_tags(c.log));
    EXPECT_EQ(logs.transfer(), "");
  }
}

// Both calls append to one log. As "end" has no newline, the second call's "start" lands on the
// same line, giving "endstart".
TEST(TransferNoticeMail, ConsecutiveCallsRunTogetherInTheLog) {
  private_logs logs;
  host::server& server =
      load(fixture({revision(kNotice, "GC-001/A")}, {{"alice"}}));
  run_checked(server, kSendEmail);
  // The receivers are read anew by every call.
  server.set_preference("DuDivMailReceiver", {gbk("bob")});
  run_checked(server, kSendEmail);

  EXPECT_EQ(logs.mail(),
            with_user_tags("start\nload pref success\natt_count:1\n"
                           "user:{alice}\nsend success\n"
                           "endstart\nload pref success\natt_count:1\n"
                           "user:{bob}\nsend success\nend"));
  // The server was not loaded again between the calls, so its outbox holds the mails of both, in
  // call order.
  std::vector<host::mail_envelope> outbox = server.outbox();
  ASSERT_EQ(outbox.size(), 2u);
  EXPECT_EQ(outbox[0].receivers, std::vector<std::string>{"alice"});
  EXPECT_EQ(outbox[1].receivers, std::vector<std::string>{"bob"});
  EXPECT_TRUE(outbox[0].sent && outbox[1].sent);
}

TEST(TransferNoticeMail, SubjectEndsInTheGbkMarker) {
  EXPECT_EQ(std::string(text::kMailMarker.gbk), kMarkerBytes);
  EXPECT_EQ(gbk("(ERP传递)"), kMarkerBytes);

  private_logs logs;
  host::server& server =
      load(fixture({revision(kNotice, "支架/A")}, {{"alice"}}));
  run_checked(server, kSendEmail);
  std::vector<host::mail_envelope> outbox = server.outbox();
  ASSERT_EQ(outbox.size(), 1u);
  const std::string& subject = outbox[0].subject;
  // The two Chinese characters become four GBK bytes, "/A" stays ASCII, and the marker follows
  // without a space.
  EXPECT_EQ(subject, "\xD6\xA7\xBC\xDC/A" + kMarkerBytes);
}

// This handler selects more widely than the transfer one: part, document and notice revisions are
// mailed, while datasets, the notice's master form and BOM view revisions are not, although the
// last two also have "Revision" in their class names.
TEST(InvalidationNoticeMail, Cases) {
  const target part = revision("PartRevision", "P-100/A;1-Frame");
  const std::vector<mail_case> cases = {
      {"no targets", {}, {{"alice"}}, {}, {}, false, ""},
      {"three revisions and a dataset",
       {part, revision("Dataset", "ECN-0042"),
        revision("revision_doc", "D-7/A;1-说明"),
        revision("PartRevision", "P-200/B;1-Wheel")},
       {{"alice", "bob"}},
       {0, 2, 3},
       {"alice", "bob"},
       true,
       ""},
      {"a notice revision is mailed too, no master form or BOM",
       {revision(kNoticeMaster, "GC-001/A"), revision(kNotice, "GC-001/A"),
        revision("PartBOMViewRevision", "P-100/A-view")},
       {{"alice"}},
       {1},
       {"alice"},
       true,
       ""},
      {"no receiver preference", {part}, std::nullopt, {0}, {}, false, ""},
      {"no id names a user", {part}, {{"nobody"}}, {0}, {}, false, ""},
      {"the second id names no user",
       {part},
       {{"bob", "nobody"}},
       {0},
       {"bob"},
       true,
       ""},
      {"object_string not delivered",
       {{"PartRevision", std::nullopt}, {"PartRevision", json{{"fail", 1}}}},
       {{"alice"}},
       {0, 1},
       {"alice"},
       true,
       ""},
      {"the mail service refuses every send",
       {part, part},
       {{"alice"}},
       {0, 1},
       {"alice"},
       false,
       "",
       {kSendRefused}},
  };
  for (const mail_case& c : cases) {
    SCOPED_TRACE(c.what);
    private_logs logs;
    run_case(c, kInvalidEmail);
    // Stricter than an empty log: this handler must not even create the files. The log field of
    // these cases is therefore left empty and not compared.
    EXPECT_FALSE(std::filesystem::exists(logs.mail_path()));
    EXPECT_FALSE(std::filesystem::exists(logs.transfer_path()));
  }
}

}  // namespace
}  // namespace dudiv::testing
