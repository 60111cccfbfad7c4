// The capture engine on small fixtures in the stand-in: what it writes of
// each kind of value, of a failed call and of the staging credentials, and
// that the stand-in loads what it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "stand_in.h"
#include "support/harness.h"

namespace dudiv {
namespace {

using json = nlohmann::ordered_json;

constexpr char kFixture[] = R"({
  "login": "alice",
  "users": ["alice", "bob", "carol"],
  "preferences": {
    "DuDivDbInfo": ["staging", "", "erp", "s3cret-Pw", "STAGING"],
    "DuDivMapping": ["I.item_id=CODE", "R.item_revision_id=REV",
                     "M.zr3_scbm=DEPT", "M.zr3_gg=SIZE", "M.zr3_broken=BROKEN"],
    "DuDivBomMapping": ["CB.bl_quantity=QTY", "B.bl_quantity=OWN_QTY"],
    "DuDivMailReceiver": ["bob", "nobody"]
  },
  "objects": {
    "frame": { "class": "Item", "props": { "item_id": "P-100" } },
    "frame-A": { "class": "PartRevision", "item": "frame", "owner": "alice",
                 "master_form": "frame-A-form",
                 "props": { "item_revision_id": "A", "object_string": "P-100/A;1-Frame" },
                 "bom_views": [
                   { "view_type": "design" },
                   { "view_type": "view", "top_line": { "bl_quantity": "1" },
                     "children": [ { "rev": "bolt-A", "props": { "bl_quantity": "8" } } ] } ] },
    "frame-A-form": { "class": "PartRevisionMaster",
                      "props": { "zr3_scbm": { "display": "总装车间", "stored": "ZZ" },
                                 "zr3_gg": null, "zr3_broken": { "fail": 515024 } } },
    "bolt": { "class": "Item", "props": { "item_id": "B-1" } },
    "bolt-A": { "class": "PartRevision", "item": "bolt",
                "props": { "item_revision_id": "A", "object_string": ["B-1/A", "x"] } },
    "wheel": { "class": "Item", "props": { "item_id": "W-1" } },
    "wheel-A": { "class": "PartRevision", "item": "wheel", "owner": "carol",
                 "props": { "item_revision_id": "A" } },
    "drawing": { "class": "Dataset", "props": { "object_name": "ECN-7 drawing" } }
  },
  "workflow": { "targets": ["frame-A", "wheel-A"], "references": ["drawing"] },
  "faults": [ { "call": "ITEM_rev_list_bom_view_revs", "object": "wheel-A", "status": 46001 },
              { "call": "AOM_UIF_ask_value", "object": "bolt-A", "property": "item_revision_id",
                "status": 4711 } ],
  "error_texts": { "46001": "The BOM view could not be read." }
})";

// Holds one capture in two forms: result keeps the raw text for byte comparison and searches, and
// fixture is that same text parsed.
struct captured {
  capture::result result;
  json fixture;
};

// The fixture that holds these keys must already be loaded. The order of both lists is kept in the
// request, and its handlers stay at their default.
captured capture_of(host::server& server,
                    const std::vector<std::string>& targets,
                    const std::vector<std::string>& references) {
  capture::request request;
  for (const std::string& key : targets)
    request.targets.push_back(server.tag_of(key));
  for (const std::string& key : references)
    request.references.push_back(server.tag_of(key));
  captured out;
  out.result = capture::run(request);
  // Text that is not JSON makes parse throw, which fails the test here and not at some later
  // comparison.
  out.fixture = json::parse(out.result.fixture);
  return out;
}

TEST(CaptureEngine, WritesEachValueFormFaultAndNoCredential) {
  host::server& server = testing::load(kFixture);
  // The bolt is not asked for. It can only come in as the child line of frame-A's second view.
  const captured c = capture_of(server, {"frame-A", "wheel-A"}, {"drawing"});
  const json& objects = c.fixture.at("objects");

  // Keys by what was read; targets first.
  std::vector<std::string> keys;
  // The ordered JSON type keeps members in the order of the text, so this list shows the order of
  // writing. A sorting JSON type would put B-1 first.
  for (const auto& entry : objects.items()) keys.push_back(entry.key());
  // An ASSERT, because the next lines index keys 0 to 2 and would read past the end of a shorter
  // list.
  ASSERT_GE(keys.size(), 3u);
  // A revision is named by item id and revision id, here P-100 and A, and not by its fixture key
  // frame-A or its object_string.
  EXPECT_EQ(keys[0], "P-100/A");
  EXPECT_EQ(keys[1], "W-1/A");
  EXPECT_EQ(keys[2], "ECN-7 drawing");
  // The key map is indexed by tag, and the tags are found through the original keys. Keep such
  // lookups above the reload below, which replaces those keys.
  EXPECT_EQ(c.result.keys.at(server.tag_of("frame-A-form")), "P-100/A form");
  EXPECT_EQ(c.result.keys.at(server.tag_of("frame")), "P-100");

  const json& form = objects.at("P-100/A form").at("props");
  // Display and stored value differ here, so both must survive; a plain string would lose the
  // stored ZZ.
  EXPECT_EQ(form.at("zr3_scbm"),
            json::parse(R"({"display": "总装车间", "stored": "ZZ"})"));
  // at() throws for an absent property, so this asks for a written null and not merely a missing
  // one.
  EXPECT_TRUE(form.at("zr3_gg").is_null());
  // This failure belongs to the value, so its status stands in the value's place in the props.
  EXPECT_EQ(form.at("zr3_broken"), json::parse(R"({"fail": 515024})"));
  EXPECT_EQ(objects.at("B-1/A").at("props").at("object_string"),
            json::parse(R"(["B-1/A", "x"])"));
  EXPECT_EQ(objects.at("P-100/A").at("owner"), "alice");
  EXPECT_EQ(objects.at("W-1/A").at("owner"), "carol");

  // The structure the walk took: both views, the top line and the child.
  EXPECT_EQ(objects.at("P-100/A").at("bom_views"), json::parse(R"([
    { "view_type": "design" },
    { "view_type": "view", "top_line": { "bl_quantity": "1" },
      "children": [ { "rev": "B-1/A", "props": { "bl_quantity": "8" } } ] } ])"));

  // The faults are searched, not compared as a whole list, so neither their order nor further
  // faults matter to these checks.
  const json faults = c.fixture.at("faults");
  EXPECT_NE(std::find(faults.begin(), faults.end(), json::parse(R"(
    { "call": "ITEM_rev_list_bom_view_revs", "object": "W-1/A", "status": 46001 })")),
            faults.end())
      << faults.dump(2);
  // A read that fails alone is its call's fault; the value is the others'.
  EXPECT_NE(std::find(faults.begin(), faults.end(), json::parse(R"(
    { "call": "AOM_UIF_ask_value", "object": "B-1/A", "property": "item_revision_id",
      "status": 4711 })")),
            faults.end())
      << faults.dump(2);
  EXPECT_EQ(objects.at("B-1/A").at("props").at("item_revision_id"), "A");
  EXPECT_EQ(c.fixture.at("error_texts").at("46001"),
            "The BOM view could not be read.");

  // The user and password, values 2 and 3 counted from 0, become empty strings but keep their
  // places, so STAGING is still value 4. Value 1 was empty from the start.
  EXPECT_EQ(c.fixture.at("preferences").at("DuDivDbInfo"),
            json::parse(R"(["staging", "", "", "", "STAGING"])"));
  EXPECT_EQ(c.fixture.at("users"), json::parse(R"(["alice", "bob", "carol"])"));
  EXPECT_EQ(c.fixture.at("login"), "alice");
  // Searches the whole text, so a copy of the password outside the preference would be found too.
  EXPECT_EQ(c.result.fixture.find("s3cret"), std::string::npos);
  // The checks inside the loop pass on an empty report; this flag makes an empty report fail.
  bool blanked = false;
  for (const std::string& line : c.result.report) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    blanked = blanked || line.find("DuDivDbInfo: values 2 and 3") == 0;
  }
  EXPECT_TRUE(blanked);
  // The walk's own console report of the failed lookup is told of.
  EXPECT_NE(std::find(c.result.report.begin(), c.result.report.end(),
                      "the BOM walk reported 1 failed BOM view lookup call on "
                      "the console, as the BOM transfer does"),
            c.result.report.end());

  // The stand-in serves what was captured, and a second capture of it
  // gives the same text.
  const std::string first = c.result.fixture;
  // From here on frame-A and the other original keys are gone, which is why the second capture
  // asks for P-100/A and W-1/A.
  server.load_fixture_text(first, "captured.json");
  const captured again =
      capture_of(server, {"P-100/A", "W-1/A"}, {"ECN-7 drawing"});
  EXPECT_EQ(again.result.fixture, first);
}

TEST(CaptureEngine, SameDataCapturesByteIdentical) {
  host::server& server = testing::load(kFixture);
  const std::string first =
      capture_of(server, {"frame-A", "wheel-A"}, {"drawing"}).result.fixture;
  // The returned reference is dropped and the earlier one used again, which relies on load giving
  // the same server object each time.
  testing::load(kFixture);
  EXPECT_EQ(
      capture_of(server, {"frame-A", "wheel-A"}, {"drawing"}).result.fixture,
      first);
}

TEST(CaptureEngine, ReportLinesForgeNoLineAndMoveNoCursor) {
  host::server& server = testing::load(R"({
    "login": "a", "users": ["a"],
    "objects": { "d": { "class": "Dataset",
                        "props": { "object_name": "x\u001b[2J\ny" } } },
    "faults": [ { "call": "AOM_UIF_ask_value", "object": "d",
                  "property": "object_name", "status": 7 } ] })");
  const captured c = capture_of(server, {}, {"d"});
  bool named = false;
  for (const std::string& line : c.result.report) {
    // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would be negative and
    // fail the comparison.
    for (char ch : line)
      EXPECT_GE(static_cast<unsigned char>(ch), 0x20u) << line;
    // rfind with position 0 matches only at the start of the line, and one such line is enough.
    named =
        named || line.rfind("AOM_UIF_ask_value failed with status 7", 0) == 0;
  }
  EXPECT_TRUE(named);
  // Only the report is kept free of control characters. The key carries the name unchanged,
  // although its display read fails with status 7.
  EXPECT_EQ(c.fixture.at("objects").begin().key(), "x\x1b[2J\ny");
  EXPECT_NO_THROW(server.load_fixture_text(c.result.fixture, "captured.json"));
}

// A failed call of the handlers' reads becomes the same fault, named by the
// captured keys, and the captured fixture loads.
struct fault_case {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* fault;     // of the original fixture
  // The members must stand in the order the capture writes them, since ordered JSON objects
  // compare equal only with their members in the same order.
  const char* captured;  // the fault the capture writes
};

class CaptureEngineFault : public ::testing::TestWithParam<fault_case> {};

TEST_P(CaptureEngineFault, IsCapturedAsTheSameFault) {
  json original = json::parse(kFixture);
  // Replaces both faults of the shared fixture, so the case's fault is the only one listed. The
  // failing form value zr3_broken stays in the props.
  original["faults"] = json::array({json::parse(GetParam().fault)});
  host::server& server = testing::load(original.dump());
  const captured c = capture_of(server, {"frame-A", "wheel-A"}, {"drawing"});
  // Falls back to an empty array when the capture wrote no faults, so the check below fails with a
  // message and at() does not throw.
  const json faults = c.fixture.value("faults", json::array());
  EXPECT_NE(
      std::find(faults.begin(), faults.end(), json::parse(GetParam().captured)),
      faults.end())
      << faults.dump(2);
  // An ASSERT, because the capture below needs the new keys, which exist only once this load has
  // succeeded.
  ASSERT_NO_THROW(server.load_fixture_text(c.result.fixture, "captured.json"));
  // What the captured fixture serves is what the original served.
  EXPECT_EQ(capture_of(server, {"P-100/A", "W-1/A"}, {"ECN-7 drawing"})
                .result.fixture,
            c.result.fixture);
}

// Object keys change to the captured ones, frame-A to P-100/A, while user and preference names
// stay. The view type's name is itself what could not be read, so design becomes a made-up name.
// The MasterForms fault names no relation, yet the capture writes the one it asked for.
// DuDivOnFailure is not among the fixture's preferences, and its failed read is still captured.
INSTANTIATE_TEST_SUITE_P(
    Calls, CaptureEngineFault,
    ::testing::Values(
        fault_case{"BomWindow",
                   R"({"call": "BOM_create_window", "status": 46002})",
                   R"({"call": "BOM_create_window", "status": 46002})"},
        fault_case{
            "TopLine",
            R"({"call": "BOM_set_window_top_line_bvr", "object": "frame-A", "status": 46003})",
            R"({"call": "BOM_set_window_top_line_bvr", "object": "P-100/A", "status": 46003})"},
        fault_case{
            "ViewOfBvr",
            R"({"call": "PS_ask_bom_view_of_bvr", "object": "frame-A", "status": 46004})",
            R"({"call": "PS_ask_bom_view_of_bvr", "object": "P-100/A", "status": 46004})"},
        fault_case{
            "ViewTypeName",
            R"({"call": "PS_ask_view_type_name", "name": "design", "status": 46005})",
            R"({"call": "PS_ask_view_type_name", "name": "unread view type 1", "status": 46005})"},
        fault_case{
            "ChildLines",
            R"({"call": "BOM_line_ask_child_lines", "object": "frame-A", "status": 46006})",
            R"({"call": "BOM_line_ask_child_lines", "object": "P-100/A", "status": 46006})"},
        fault_case{
            "MasterForms",
            R"({"call": "GRM_list_secondary_objects_only", "object": "frame-A", "status": 35011})",
            R"({"call": "GRM_list_secondary_objects_only", "object": "P-100/A",
                       "name": "IMAN_master_form", "status": 35011})"},
        fault_case{
            "Receiver",
            R"({"call": "SA_find_user2", "name": "bob", "status": 515005})",
            R"({"call": "SA_find_user2", "name": "bob", "status": 515005})"},
        fault_case{
            "Preference",
            R"({"call": "PREF_ask_char_values", "name": "DuDivOnFailure", "status": 1234})",
            R"({"call": "PREF_ask_char_values", "name": "DuDivOnFailure", "status": 1234})"},
        fault_case{
            "Owner",
            R"({"call": "AOM_ask_value_tag", "object": "wheel-A", "property": "owning_user",
                       "status": 39099})",
            R"({"call": "AOM_ask_value_tag", "object": "W-1/A", "property": "owning_user",
                       "status": 39099})"}),
    [](const ::testing::TestParamInfo<fault_case>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace dudiv
