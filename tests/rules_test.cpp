// The two rule handlers through the stand-in: ownership of the targets and
// a change-notice dataset among the references.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "stand_in.h"
#include "support/handler_run.h"
#include "support/harness.h"
#include "support/plant_fixture.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

// Builds small JSON plants, runs one of two workflow rules on them and checks the go or no-go
// decision. Table rows describe attached objects, which fixture turns into a plant text and decide
// loads, runs and reduces to a decision. The ownership rule passes unless a target speaks against
// it, while the change-notice rule refuses unless a reference speaks for it. Tests that count host
// calls run decide first and then read the counter from the server it left behind.
const char kOwnershipRule[] = "对象拥有所有权";
const char kChangeNoticeRule[] = "引用带更改通知单";

// One attached object: its class, its owner ("-" for no owner key, "" for
// a null owner) and its object_name (std::nullopt: no such property).
struct attached {
  std::string cls;
  // The default owner is the user the ownership cases treat as the one running the rule, so a row
  // names an owner only to differ from that.
  std::string owner = "alice";
  std::optional<std::string> name = "thing";
};

void attach(plant_fixture& plant, const std::string& key, const attached& a) {
  json props = json::object();
  // A missing name leaves the key out of the properties altogether, which is not the same as an
  // empty name.
  if (a.name) props["object_name"] = *a.name;
  plant.object(key, a.cls, props);
  // An empty owner is recorded as null, whereas "-" makes no owner call, so the plant holds
  // nothing to read. Neither string can therefore serve as a user name here.
  if (a.owner == "")
    plant.owner(key, std::nullopt);
  else if (a.owner != "-")
    plant.owner(key, a.owner);
}

// Keys follow the position in each vector: the second target is "t1", the first reference "r0".
// Faults are aimed at objects by these keys, so changing the scheme would make them miss.
std::string fixture(const std::vector<attached>& targets,
                    const std::vector<attached>& references,
                    const std::string& task = "root") {
  plant_fixture plant({kOwnershipRule, kChangeNoticeRule});
  plant.users({"alice", "bob"}).task(task);
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const std::string key = "t" + std::to_string(k);
    attach(plant, key, targets[k]);
    plant.target(key);
  }
  for (std::size_t k = 0; k < references.size(); ++k) {
    const std::string key = "r" + std::to_string(k);
    attach(plant, key, references[k]);
    plant.reference(key);
  }
  return plant.text();
}

// Faults are added after the load and before the run, since they belong to the loaded server. The
// rule name arrives as UTF-8 and is converted to GBK for the call.
int decide(const std::string& rule, const std::string& fixture_json,
           const std::vector<host::injected_fault>& faults = {}) {
  host::server& server = load(fixture_json);
  for (const host::injected_fault& fault : faults) server.add_fault(fault);
  host::handler_run run = run_without_leaks(server, gbk(rule));
  EXPECT_EQ(run.kind, host::handler_kind::rule);
  EXPECT_EQ(run.console, "");
  // For tests that drop the return value, this is the sole check on the decision.
  EXPECT_TRUE(run.decision == EPM_go || run.decision == EPM_nogo);
  return run.decision;
}

struct ownership_case {
  const char* what;
  std::vector<attached> targets;
  int decision;
  std::string task = "root";
};

TEST(OwnershipRule, Decisions) {
  const attached mine{"PartRevision"};
  const attached theirs{"PartRevision", "bob"};
  // Letter case in the class name matters: bob's PartRevision stops the workflow, but his
  // PartREVISION passes. Likewise Myrevisionbom is exempt and PartRevisionBom is not.
  const std::vector<ownership_case> cases = {
      {"no targets", {}, EPM_go},
      {"all owned by the user", {mine, mine, {"revision_doc"}}, EPM_go},
      {"another owner first", {theirs, mine, mine}, EPM_nogo},
      {"another owner in the middle", {mine, theirs, mine}, EPM_nogo},
      {"another owner last", {mine, mine, theirs}, EPM_nogo},
      {"non-revisions of another owner",
       {{"Part", "bob"}, {"Dataset", "bob"}, {"PartREVISION", "bob"}},
       EPM_go},
      {"master form and BOM view revision of another owner",
       {{"PartRevisionMaster", "bob"},
        {"BOMViewRevision", "bob"},
        {"Myrevisionbom", "bob"},
        mine},
       EPM_go},
      {"'Bom' does not exclude", {{"PartRevisionBom", "bob"}}, EPM_nogo},
      {"on a sub-task: the root task's targets",
       {mine, theirs},
       EPM_nogo,
       "sub"},
      {"on a sub-task, all owned", {mine}, EPM_go, "sub"},
      // An ownership check fails closed.
      {"null owner", {mine, {"PartRevision", ""}}, EPM_nogo},
      {"owner not readable", {{"PartRevision", "-"}}, EPM_nogo},
  };
  for (const ownership_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decide(kOwnershipRule, fixture(c.targets, {}, c.task)),
              c.decision);
  }
}

TEST(OwnershipRule, FailedOwnerReadStopsTheWorkflow) {
  const attached mine{"PartRevision"};
  // Both targets belong to alice, so without the fault on the second one the decision would be go.
  host::injected_fault fault{"AOM_ask_value_tag", "t1", "owning_user", "",
                             515001};
  EXPECT_EQ(decide(kOwnershipRule, fixture({mine, mine}, {}), {fault}),
            EPM_nogo);
}

TEST(OwnershipRule, StopsAtTheFirstForeignTarget) {
  const attached mine{"PartRevision"};
  const attached theirs{"PartRevision", "bob"};
  decide(kOwnershipRule, fixture({mine, theirs, mine, mine}, {}));
  // The foreign target is second of four: t0 and t1 are read, and a rule that went on would make
  // four reads.
  EXPECT_EQ(host::server::get().calls("AOM_ask_value_tag"), 2u);
}

TEST(OwnershipRule, ReferencesAreNotLookedAt) {
  const attached theirs{"PartRevision", "bob"};
  EXPECT_EQ(decide(kOwnershipRule, fixture({}, {theirs})), EPM_go);
}

struct notice_case {
  const char* what;
  std::vector<attached> targets;
  std::vector<attached> references;
  int decision;
  std::string task = "root";
};

attached dataset(const std::string& name) { return {"Dataset", "alice", name}; }

TEST(ChangeNoticeRule, Decisions) {
  // Class and name are matched differently: my_dataset counts as a dataset in lower case, but a
  // name holding only "ecn" or "Ecn" is no match.
  const std::vector<notice_case> cases = {
      {"no references", {}, {}, EPM_nogo},
      {"name begins with ECN", {}, {dataset("ECN-0042")}, EPM_go},
      {"ECN in the middle", {}, {dataset("Change ECN 7")}, EPM_go},
      {"ECN at the end", {}, {dataset("notice-ECN")}, EPM_go},
      {"lower case only", {}, {dataset("ecn-0042"), dataset("Ecn")}, EPM_nogo},
      {"not a dataset",
       {},
       {{"PartRevision", "alice", "ECN-1"}, {"Form", "alice", "ECN-2"}},
       EPM_nogo},
      {"lower-case dataset class",
       {},
       {{"my_dataset", "alice", "ECN"}},
       EPM_go},
      {"a target, not a reference", {dataset("ECN-0042")}, {}, EPM_nogo},
      {"name not delivered",
       {},
       {{"Dataset", "alice", std::nullopt}},
       EPM_nogo},
      {"a match after other references",
       {},
       {{"PartRevision", "alice", "x"}, dataset("plan"), dataset("ECN")},
       EPM_go},
      {"on a sub-task: the root task's references",
       {},
       {dataset("ECN")},
       EPM_go,
       "sub"},
  };
  for (const notice_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        decide(kChangeNoticeRule, fixture(c.targets, c.references, c.task)),
        c.decision);
  }
}

TEST(ChangeNoticeRule, StopsAtTheFirstMatch) {
  decide(kChangeNoticeRule,
         fixture({}, {dataset("ECN-1"), dataset("ECN-2"), dataset("ECN-3")}));
  // All three names match, so a single read shows that the first one settled the decision.
  EXPECT_EQ(host::server::get().calls("AOM_ask_value_string"), 1u);
}

TEST(ChangeNoticeRule, ChineseNamesAroundTheMarker) {
  // In the last row the GBK bytes are B1 45 43 4E 45 43 4E: the false hit starts at offset 1,
  // inside a character, and the real marker at offset 4. The search has to continue past the first
  // to find the second.
  const struct {
    const char* name;  // UTF-8
    EPM_decision_t decision;
  } cases[] = {
      {"更改通知ECN单", EPM_go},
      {"报告ECN-3", EPM_go},
      // 盓 is B1 45 in GBK: its trail byte is the letter E, and "CN"
      // follows; no change notice.
      {"盓CN", EPM_nogo},
      {"盓CNECN", EPM_go},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide(kChangeNoticeRule, fixture({}, {dataset(c.name)})),
              c.decision);
  }
}

}  // namespace
}  // namespace dudiv::testing
