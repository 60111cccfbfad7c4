// The stand-in's ITK services as the handlers rely on them: property reads,
// items and master forms, lazy BOM expansion, faults, accounting, the
// workflow's tasks and the console.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stand_in.h"
#include "support/harness.h"
#include "support/test_platform.h"

// Runs ITK calls against host::server, a process-wide singleton whose state carries from one test
// to the next unless a test resets it. Most tests load a small JSON fixture, turn its keys into
// tags with tag_of, make the calls, and turn the tags they get back into keys for comparison. Out
// parameters are often preset to an odd value, so that a call which leaves them untouched shows
// up. Lists and strings that the calls deliver go back through MEM_free, and many tests end by
// comparing outstanding_blocks with zero. The parameterized suites run one body over rows of
// inputs and expected results, while the handler tests register probe functions that report
// through a shared global.
extern "C" int duDiv_register_callbacks();

namespace dudiv::testing {
namespace {

// The reset comes before the load and the result is the singleton itself, so tags taken from an
// earlier fixture must not be used after this call. A test that needs handlers registered before
// the fixture is read has to do the steps itself, as probe_fixture does.
host::server& fixture(const std::string& json) {
  host::server& server = host::server::get();
  server.reset();
  server.load_fixture_text(json, "itk.json");
  return server;
}

// Copies the strings, so the result outlives the MEM_free that follows in the callers. With a
// count of zero or less the loop never runs and a null values pointer is not touched.
std::vector<std::string> strings_of(int count, char** values) {
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k) out.push_back(values[k]);
  return out;
}

// A count of 0 with a null pointer gives an empty vector. A negative count would be an invalid
// range, so the callers that preset count to -1 depend on the ITK call having overwritten it.
std::vector<tag_t> tags_of(int count, tag_t* tags) {
  return std::vector<tag_t>(tags, tags + count);
}

// Goes from the object to its type tag and from there to the class name. A failed step comes back
// as a text in parentheses, so the comparison in the calling test fails with a message that says
// which step it was.
std::string class_of(tag_t object) {
  tag_t type = NULLTAG;
  // The caller owns this buffer, so there is nothing to MEM_free. The extra character holds the
  // terminator of a name of full length.
  char name[TCTYPE_class_name_size_c + 1] = "unset";
  if (TCTYPE_ask_object_type(object, &type) != ITK_ok) return "(no type)";
  if (TCTYPE_ask_class_name(type, name) != ITK_ok) return "(no class)";
  return name;
}

// ---- properties -------------------------------------------------------------

const char kPropertyFixture[] = R"({
  "objects": {
    "o": { "class": "Thing", "props": {
      "single": "a",
      "multi": ["a", "b", "c"],
      "shown": { "display": ["x", "y"], "stored": "X1" },
      "one_shown": { "display": "label", "stored": "kept" },
      "empty": null,
      "broken": { "fail": 4711 }
    } }
  }
})";

// One property with the three forms it is read in. An empty string and std::nullopt mean different
// things: the property "empty" reads with status 0 and delivers "", while a failed read has to
// leave a null pointer.
struct property_case {
  const char* property;
  int status;  // of every read
  std::vector<std::string> displayable;
  std::optional<std::string> uif;           // std::nullopt: not delivered
  std::optional<std::string> value_string;  // std::nullopt: not delivered
};

// GoogleTest finds this overload by argument-dependent lookup and prints the property name for a
// failing row instead of the raw bytes of the struct.
void PrintTo(const property_case& c, std::ostream* os) { *os << c.property; }

class PropertyRead : public ::testing::TestWithParam<property_case> {};

// The same property goes through all three read calls, because a caller may use any of them and
// they differ. For "shown" they give the list x, y, then the joined text "x,y", then the stored
// "X1".
TEST_P(PropertyRead, EachCallDeliversItsForm) {
  const property_case& c = GetParam();
  host::server& server = fixture(kPropertyFixture);
  tag_t o = server.tag_of("o");

  // Neither start value is a possible result. A failing call must still set count to 0 and values
  // to null; if it left the pointer alone, the null check below would fail and MEM_free would be
  // counted as a bad free.
  int count = -1;
  char** values = reinterpret_cast<char**>(&count);  // must be overwritten
  EXPECT_EQ(AOM_ask_displayable_values(o, c.property, &count, &values),
            c.status);
  EXPECT_EQ(strings_of(count, values), c.displayable);
  // An empty list owns no block, whether the property is null in the fixture or the read failed.
  if (c.displayable.empty()) {
    EXPECT_EQ(values, nullptr);
  }
  MEM_free(values);

  // Starting from null could not tell a call that sets null from one that does nothing, so the
  // pointer starts at a local variable here as well.
  char* uif = reinterpret_cast<char*>(&count);
  EXPECT_EQ(AOM_UIF_ask_value(o, c.property, &uif), c.status);
  // Presence is compared first and the text only when both sides have one, so a wrong null is
  // reported as a failed expectation and never reaches the std::string constructor.
  EXPECT_EQ(uif != nullptr, c.uif.has_value());
  if (uif != nullptr && c.uif) {
    EXPECT_EQ(std::string(uif), *c.uif);
  }
  MEM_free(uif);

  // This call reads the stored form. It matches the displayed text for "single" and "multi", but
  // gives "kept" where "one_shown" displays "label".
  char* stored = reinterpret_cast<char*>(&count);
  EXPECT_EQ(AOM_ask_value_string(o, c.property, &stored), c.status);
  EXPECT_EQ(stored != nullptr, c.value_string.has_value());
  if (stored != nullptr && c.value_string) {
    EXPECT_EQ(std::string(stored), *c.value_string);
  }
  MEM_free(stored);

  // The failing rows pass null to MEM_free three times, so the second count also checks that
  // freeing null is not a bad free. The first checks that each delivered value was one block that
  // its single MEM_free released.
  EXPECT_EQ(server.outstanding_blocks(), 0u);
  EXPECT_EQ(server.bad_frees(), 0u);
}

// Several values are joined by commas without blanks, so "multi" reads as "a,b,c". "broken" fails
// with the 4711 of its own "fail" entry, while "absent" is not in the fixture at all and fails
// with 39014.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PropertyRead,
    ::testing::Values(
        property_case{"single", 0, {"a"}, "a", "a"},
        property_case{"multi", 0, {"a", "b", "c"}, "a,b,c", "a,b,c"},
        property_case{"shown", 0, {"x", "y"}, "x,y", "X1"},
        property_case{"one_shown", 0, {"label"}, "label", "kept"},
        property_case{"empty", 0, {}, "", ""},
        property_case{"broken", 4711, {}, std::nullopt, std::nullopt},
        property_case{"absent", 39014, {}, std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<property_case>& info) {
      // GoogleTest requires unique names within a suite, so a property can stand in one row only.
      return std::string(info.param.property);
    });

// The owner has three states. A user name gives that user's tag, an explicit null gives status 0
// with NULLTAG, and no "owner" entry gives an error with NULLTAG. The last two differ only in the
// status, so a caller has to look at both.
TEST(Owner, TagOfTheOwningUserNullOrNone) {
  host::server& server = fixture(R"({
    "users": ["alice", "bob"],
    "objects": {
      "mine": { "class": "PartRevision", "owner": "bob",
                "props": { "object_name": "n" } },
      "nobody": { "class": "PartRevision", "owner": null },
      "unowned": { "class": "PartRevision" }
    }
  })");
  tag_t bob = NULLTAG;
  ASSERT_EQ(SA_find_user2("bob", &bob), ITK_ok);
  ASSERT_NE(bob, NULLTAG);

  tag_t owner = 99;
  EXPECT_EQ(AOM_ask_value_tag(server.tag_of("mine"), "owning_user", &owner), 0);
  EXPECT_EQ(owner, bob);
  EXPECT_EQ(server.user_id_of(owner), "bob");

  owner = 99;
  EXPECT_EQ(AOM_ask_value_tag(server.tag_of("nobody"), "owning_user", &owner),
            0);
  EXPECT_EQ(owner, NULLTAG);

  owner = 99;
  EXPECT_NE(AOM_ask_value_tag(server.tag_of("unowned"), "owning_user", &owner),
            0);
  EXPECT_EQ(owner, NULLTAG);

  // A text property is no reference, and neither is one that is missing.
  owner = 99;
  EXPECT_NE(AOM_ask_value_tag(server.tag_of("mine"), "object_name", &owner), 0);
  EXPECT_EQ(owner, NULLTAG);
  // The fixture writes the key "owner", but the reads reach it as "owning_user"; under its fixture
  // name it is not a property.
  EXPECT_NE(AOM_ask_value_tag(server.tag_of("mine"), "owner", &owner), 0);
}

// Type tags go by type name: "a" and "b" are both of type PartRevision and share one tag, while
// "c" has the same class but no "type" entry and gets a different one. The class name ignores the
// type, so class_of("a") is "ItemRevision" and not "PartRevision". Users and the workflow task
// answer the same calls.
TEST(Types, OneTypePerNameClassNamesForEverything) {
  host::server& server = fixture(R"({
    "users": ["alice"],
    "objects": {
      "a": { "class": "ItemRevision", "type": "PartRevision" },
      "b": { "class": "ItemRevision", "type": "PartRevision" },
      "c": { "class": "ItemRevision" },
      "d": { "class": "Dataset" }
    }
  })");
  tag_t a = NULLTAG, b = NULLTAG, c = NULLTAG, d = NULLTAG;
  TCTYPE_ask_object_type(server.tag_of("a"), &a);
  TCTYPE_ask_object_type(server.tag_of("b"), &b);
  TCTYPE_ask_object_type(server.tag_of("c"), &c);
  TCTYPE_ask_object_type(server.tag_of("d"), &d);
  EXPECT_NE(a, NULLTAG);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(c, d);
  EXPECT_EQ(class_of(server.tag_of("a")), "ItemRevision");
  EXPECT_EQ(class_of(server.tag_of("c")), "ItemRevision");
  EXPECT_EQ(class_of(server.tag_of("d")), "Dataset");

  tag_t alice = NULLTAG;
  SA_find_user2("alice", &alice);
  EXPECT_EQ(class_of(alice), "User");
  EXPECT_EQ(class_of(server.task()), "EPMTask");

  tag_t none = 7;
  EXPECT_NE(TCTYPE_ask_object_type(NULLTAG, &none), 0);
  EXPECT_EQ(none, NULLTAG);
  char name[TCTYPE_class_name_size_c + 1] = "unset";
  // An object's own tag is not a type tag, so the step through TCTYPE_ask_object_type cannot be
  // left out.
  EXPECT_NE(TCTYPE_ask_class_name(server.tag_of("a"), name), 0);
}

// ---- items and master forms ---------------------------------------------

TEST(Items, RevisionsLatestAndLookUpByItemId) {
  // Revisions are tied to items in both ways the fixture allows: "listed" names its revisions,
  // while "named-B" and "named-C" name their item. "listed-B" stands before "listed-A" in the
  // text, so a look-up that took the last one in file order would return the wrong revision.
  host::server& server = fixture(R"({
    "objects": {
      "listed": { "class": "Item", "revisions": ["listed-A", "listed-B"],
                  "props": { "item_id": "P-1" } },
      "listed-B": { "class": "PartRevision", "props": { "item_id": "P-1" } },
      "listed-A": { "class": "PartRevision" },
      "named-B": { "class": "PartRevision", "item": "named" },
      "named": { "class": "Item", "props": { "item_id": "P-2" } },
      "named-C": { "class": "PartRevision", "item": "named" },
      "twin": { "class": "Item", "props": { "item_id": "P-2" } },
      "bare": { "class": "Item", "props": { "item_id": "P-3" } }
    }
  })");
  struct call_case {
    const char* item;
    const char* latest;  // "" for none
  };
  // The latest revision is the last in the item's "revisions" list, or the last in fixture order
  // when the revisions name the item. An item without revisions is no error: the status is 0 and
  // the tag is the null tag, whose key is "".
  for (const call_case& c :
       {call_case{"listed", "listed-B"}, call_case{"named", "named-C"},
        call_case{"bare", ""}}) {
    tag_t latest = 99;
    EXPECT_EQ(ITEM_ask_latest_rev(server.tag_of(c.item), &latest), 0);
    EXPECT_EQ(server.key_of(latest), c.latest) << c.item;
  }
  // Neither of these revisions names its item; the link is found from the item's own list.
  for (const char* rev : {"listed-A", "listed-B"}) {
    tag_t item = NULLTAG;
    EXPECT_EQ(ITEM_ask_item_of_rev(server.tag_of(rev), &item), 0);
    EXPECT_EQ(server.key_of(item), "listed") << rev;
  }
  tag_t item = NULLTAG;
  ITEM_ask_item_of_rev(server.tag_of("named-B"), &item);
  EXPECT_EQ(server.key_of(item), "named");

  // By the stored item_id of items only: the revision that shows P-1 too is
  // not found, and two items of one id come in fixture order.
  struct find_case {
    const char* id;
    std::vector<std::string> keys;
  };
  for (const find_case& f :
       {find_case{"P-1", {"listed"}}, find_case{"P-2", {"named", "twin"}},
        find_case{"P-9", {}}}) {
    int count = -1;
    tag_t* items = nullptr;
    // An id that matches nothing, such as P-9, gives status 0 and an empty list, so callers have
    // to check the count.
    EXPECT_EQ(ITEM_find(f.id, &count, &items), 0);
    std::vector<std::string> keys;
    for (tag_t t : tags_of(count, items)) keys.push_back(server.key_of(t));
    EXPECT_EQ(keys, f.keys) << f.id;
    MEM_free(items);
  }
  EXPECT_EQ(server.outstanding_blocks(), 0u);
}

// A single string for "master_form" reads as a list of one, and one form may belong to two
// revisions, as "f2" does here. IMAN_master_form is the relation type that is found; asking for
// IMAN_reference fails and clears the tag.
TEST(MasterForms, InOrderUnderTheOneRelationType) {
  host::server& server = fixture(R"({
    "objects": {
      "two": { "class": "PartRevision", "master_form": ["f1", "f2"] },
      "one": { "class": "PartRevision", "master_form": "f2" },
      "none": { "class": "PartRevision" },
      "f1": { "class": "PartRevisionMaster" },
      "f2": { "class": "PartRevisionMaster" }
    }
  })");
  tag_t relation = NULLTAG;
  ASSERT_EQ(GRM_find_relation_type("IMAN_master_form", &relation), 0);
  ASSERT_NE(relation, NULLTAG);
  tag_t other = 5;
  EXPECT_NE(GRM_find_relation_type("IMAN_reference", &other), 0);
  EXPECT_EQ(other, NULLTAG);

  struct call_case {
    const char* rev;
    std::vector<std::string> forms;
  };
  for (const call_case& c : {call_case{"two", {"f1", "f2"}},
                             call_case{"one", {"f2"}}, call_case{"none", {}}}) {
    int count = -1;
    tag_t* forms = nullptr;
    EXPECT_EQ(GRM_list_secondary_objects_only(server.tag_of(c.rev), relation,
                                              &count, &forms),
              0);
    std::vector<std::string> keys;
    for (tag_t t : tags_of(count, forms)) keys.push_back(server.key_of(t));
    EXPECT_EQ(keys, c.forms) << c.rev;
    MEM_free(forms);
  }
  EXPECT_EQ(server.outstanding_blocks(), 0u);
}

// ---- BOM
// ------------------------------------------------------------------------

// A window on the revision's first BOM view revision of view type `view`.
tag_t open_top_line(tag_t revision, const std::string& view, tag_t* window) {
  // The statuses are not checked here. If no view revisions are delivered, count stays 0, the loop
  // is skipped and the result is NULLTAG.
  int count = 0;
  tag_t* bvrs = nullptr;
  ITEM_rev_list_bom_view_revs(revision, &count, &bvrs);
  tag_t top = NULLTAG;
  // Stops at the first match, because top is then no longer null. Without a match no window is
  // created and *window keeps what the caller put there.
  for (int k = 0; k < count && top == NULLTAG; ++k) {
    tag_t bom_view = NULLTAG, view_type = NULLTAG;
    char* name = nullptr;
    PS_ask_bom_view_of_bvr(bvrs[k], &bom_view);
    PS_ask_bom_view_type(bom_view, &view_type);
    PS_ask_view_type_name(view_type, &name);
    // tc_strcmp accepts null, so a view whose name could not be read counts as a mismatch. The
    // name is freed in each round, matched or not.
    if (tc_strcmp(name, view.c_str()) == 0) {
      // The window passes to the caller, who has to close it and must do so only after the last
      // use of its lines: closing it invalidates the line tags.
      BOM_create_window(window);
      BOM_set_window_top_line_bvr(*window, bvrs[k], &top);
    }
    MEM_free(name);
  }
  MEM_free(bvrs);
  return top;
}

// Copies the tags before the list is freed. The expectation inside is non-fatal, so a failed
// expansion is reported and the test goes on with whatever count was delivered.
std::vector<tag_t> children_of(tag_t line) {
  int count = -1;
  tag_t* children = nullptr;
  EXPECT_EQ(BOM_line_ask_child_lines(line, &count, &children), 0);
  std::vector<tag_t> out = tags_of(count, children);
  MEM_free(children);
  return out;
}

// Reading a line attribute takes two calls: the name gives a number, and the number together with
// the line gives the tag. Comparing revisions by key is how the tests tell which part a line
// stands for.
tag_t revision_of(tag_t line) {
  int attribute = 0;
  tag_t revision = NULLTAG;
  EXPECT_EQ(BOM_line_look_up_attribute("bl_revision", &attribute), 0);
  EXPECT_EQ(BOM_line_ask_attribute_tag(line, attribute, &revision), 0);
  return revision;
}

// Returns "(none)" when no string was delivered, which keeps a failed read apart from an empty
// value. The text is copied before the block is freed, and status may be left out when only the
// text matters.
std::string uif(tag_t object, const char* property, int* status = nullptr) {
  char* value = nullptr;
  int rc = AOM_UIF_ask_value(object, property, &value);
  if (status != nullptr) *status = rc;
  std::string out = value != nullptr ? value : "(none)";
  MEM_free(value);
  return out;
}

// The two view types lead to different children, so picking the wrong one shows. "top" has only
// "leaf" under "design" but "sub" and "leaf" under "view", and the "design" view of "sub" leads
// back to "top". The "leaf" line below "top" also carries its own bl_item_object_name, "Own",
// against the "Leaf" of its item.
const char kStructure[] = R"({
  "objects": {
    "top-item": { "class": "Item", "props": { "item_id": "T", "object_name": "Top" } },
    "top": { "class": "PartRevision", "item": "top-item",
             "props": { "item_revision_id": "A" },
             "bom_views": [
               { "view_type": "design", "children": [ { "rev": "leaf" } ] },
               { "view_type": "view", "top_line": { "bl_quantity": "1" },
                 "children": [
                   { "rev": "sub", "props": { "bl_quantity": "2" } },
                   { "rev": "leaf", "props": { "bl_quantity": "5",
                                               "bl_item_object_name": "Own" } } ] } ] },
    "sub-item": { "class": "Item", "props": { "item_id": "S", "object_name": "Sub" } },
    "sub": { "class": "PartRevision", "item": "sub-item",
             "props": { "item_revision_id": "B" },
             "bom_views": [
               { "view_type": "design", "children": [ { "rev": "top" } ] },
               { "view_type": "view", "children": [ { "rev": "leaf" } ] } ] },
    "leaf-item": { "class": "Item", "props": { "item_id": "L", "object_name": "Leaf" } },
    "leaf": { "class": "PartRevision", "item": "leaf-item",
              "props": { "item_revision_id": "C" } }
  }
})";

TEST(Bom, ViewLookUpGivesNamesAndSharedViewTypes) {
  host::server& server = fixture(kStructure);
  // Pairs each view's type tag with its name, in the order of the fixture. Comparing the whole
  // lists of two revisions thus checks tags as well as names. A revision without "bom_views" gives
  // status 0 and an empty list.
  auto view_types = [&](const char* rev) {
    int count = 0;
    tag_t* bvrs = nullptr;
    EXPECT_EQ(ITEM_rev_list_bom_view_revs(server.tag_of(rev), &count, &bvrs),
              0);
    std::vector<std::pair<tag_t, std::string>> out;
    for (int k = 0; k < count; ++k) {
      tag_t bom_view = NULLTAG, view_type = NULLTAG;
      char* name = nullptr;
      EXPECT_EQ(PS_ask_bom_view_of_bvr(bvrs[k], &bom_view), 0);
      EXPECT_EQ(PS_ask_bom_view_type(bom_view, &view_type), 0);
      EXPECT_EQ(PS_ask_view_type_name(view_type, &name), 0);
      out.emplace_back(view_type, name);
      MEM_free(name);
    }
    MEM_free(bvrs);
    return out;
  };
  auto top = view_types("top");
  auto sub = view_types("sub");
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].second, "design");
  EXPECT_EQ(top[1].second, "view");
  EXPECT_EQ(top, sub);  // one view type tag per name
  EXPECT_TRUE(view_types("leaf").empty());
  EXPECT_EQ(server.outstanding_blocks(), 0u);
}

// Walks two levels down while the window is open, reads properties of the lines, then closes the
// window and asks the same tags again. The order matters, since the last checks need tags that
// were valid before.
TEST(Bom, LinesExpandByTheWindowsViewTypeAndKeepTheirTags) {
  host::server& server = fixture(kStructure);
  tag_t window = NULLTAG;
  tag_t top = open_top_line(server.tag_of("top"), "view", &window);
  ASSERT_NE(top, NULLTAG);
  EXPECT_EQ(server.open_bom_windows(), 1u);
  EXPECT_EQ(server.key_of(revision_of(top)), "top");

  std::vector<tag_t> children = children_of(top);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(server.key_of(revision_of(children[0])), "sub");
  EXPECT_EQ(server.key_of(revision_of(children[1])), "leaf");
  // Expanding a line again returns the same tags and makes no second set of lines, so a tag kept
  // from the first call still stands for the same line.
  EXPECT_EQ(children_of(top), children);

  // sub's own children come from its "view" BOM view, not from "design".
  std::vector<tag_t> grandchildren = children_of(children[0]);
  ASSERT_EQ(grandchildren.size(), 1u);
  EXPECT_EQ(server.key_of(revision_of(grandchildren[0])), "leaf");
  EXPECT_TRUE(children_of(children[1]).empty());

  struct read_case {
    tag_t line;
    const char* property;
    const char* value;  // "(none)": the read fails
  };
  // The prefix of a name decides where the value comes from. For the "sub" line bl_item_item_id
  // reads the item and gives "S", and bl_rev_item_revision_id reads the revision and gives "B";
  // bl_quantity comes from the line's own entry. Nothing falls through to another level: the
  // "leaf" below "sub" has no quantity although the other "leaf" has 5, and bl_rev_object_name
  // fails although the item has a name.
  for (const read_case& r : {
           read_case{top, "bl_quantity", "1"},
           read_case{children[0], "bl_quantity", "2"},
           read_case{children[1], "bl_quantity", "5"},
           read_case{grandchildren[0], "bl_quantity", "(none)"},
           read_case{top, "bl_item_object_name", "Top"},
           read_case{children[0], "bl_item_item_id", "S"},
           read_case{children[0], "bl_rev_item_revision_id", "B"},
           read_case{children[1], "bl_item_object_name",
                     "Own"},  // the occurrence's
           read_case{children[1], "bl_rev_object_name", "(none)"},
           read_case{children[1], "item_id", "(none)"},
       }) {
    int status = 0;
    EXPECT_EQ(uif(r.line, r.property, &status), r.value) << r.property;
    // Checks that status and text agree: a read fails exactly where "(none)" is expected.
    EXPECT_EQ(status != 0, std::string(r.value) == "(none)") << r.property;
  }
  // The other two read calls take line tags as well and find the same values as AOM_UIF_ask_value.
  char* stored = nullptr;
  EXPECT_EQ(AOM_ask_value_string(children[0], "bl_item_item_id", &stored), 0);
  EXPECT_STREQ(stored, "S");
  MEM_free(stored);
  int count = 0;
  char** shown = nullptr;
  EXPECT_EQ(
      AOM_ask_displayable_values(children[0], "bl_quantity", &count, &shown),
      0);
  EXPECT_EQ(strings_of(count, shown), std::vector<std::string>{"2"});
  MEM_free(shown);

  EXPECT_EQ(BOM_close_window(window), 0);
  EXPECT_EQ(server.open_bom_windows(), 0u);
  // A window can be closed once; the second attempt is an error and not a silent success.
  EXPECT_NE(BOM_close_window(window), 0);
  // After the close a line is unknown, and the failing call still has to set the count to 0 and
  // the list to null. Reading a property of a child line fails in the same way.
  int after = -1;
  tag_t* lines = nullptr;
  EXPECT_NE(BOM_line_ask_child_lines(top, &after, &lines), 0);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(lines, nullptr);
  EXPECT_EQ(uif(children[0], "bl_quantity"), "(none)");
  EXPECT_EQ(server.outstanding_blocks(), 0u);
}

TEST(Bom, UnknownAttributeAndNonLinesFail) {
  host::server& server = fixture(kStructure);
  int attribute = 123;
  EXPECT_NE(BOM_line_look_up_attribute("bl_nothing", &attribute), 0);
  tag_t revision = 5;
  // Passes the tag of the revision itself. Line calls take lines only, even though every line
  // stands for a revision.
  EXPECT_NE(BOM_line_ask_attribute_tag(server.tag_of("top"), 1, &revision), 0);
  EXPECT_EQ(revision, NULLTAG);
  tag_t top = NULLTAG;
  EXPECT_NE(BOM_set_window_top_line_bvr(NULLTAG, NULLTAG, &top), 0);
  EXPECT_EQ(top, NULLTAG);
}

// "a" and "b" contain each other, so a structure expanded in full ahead of time would never end.
// Lines have to be made as they are asked for.
TEST(Bom, ACycleServesLinesAsDeepAsAsked) {
  host::server& server = fixture(R"({
    "objects": {
      "a": { "class": "PartRevision",
             "bom_views": [ { "view_type": "view", "children": [ { "rev": "b" } ] } ] },
      "b": { "class": "PartRevision",
             "bom_views": [ { "view_type": "view", "children": [ { "rev": "a" } ] } ] }
    }
  })");
  tag_t window = NULLTAG;
  tag_t line = open_top_line(server.tag_of("a"), "view", &window);
  // The path starts with the key of the top line and each of the six steps adds one: a, then b, a,
  // b, a, b, a, which makes "abababa".
  std::string path = server.key_of(revision_of(line));
  for (int depth = 0; depth < 6; ++depth) {
    std::vector<tag_t> children = children_of(line);
    // Fatal on purpose, since the next statement takes the first child.
    ASSERT_EQ(children.size(), 1u);
    line = children[0];
    path += server.key_of(revision_of(line));
  }
  EXPECT_EQ(path, "abababa");
  BOM_close_window(window);
  EXPECT_EQ(server.outstanding_blocks(), 0u);
}

// Builds a chain r0, r1 and so on to r99999, each holding the next as its only child. Code that
// called itself once per level while loading or expanding would need 100000 nested calls, so both
// have to work without such recursion.
TEST(Bom, HundredThousandLevelChainLoadsAndServes) {
  constexpr int kLevels = 100000;
  std::string json = R"({"objects": {)";
  for (int k = 0; k < kLevels; ++k) {
    std::string n = std::to_string(k);
    if (k > 0) json += ",";
    json += "\"r" + n + R"(": {"class": "PartRevision", "props": {"n": ")" + n +
            R"("}, "bom_views": [{"view_type": "view", "children": [)";
    // The last revision gets a BOM view with an empty child list, which is what ends the walk
    // below.
    if (k + 1 < kLevels)
      json += R"({"rev": "r)" + std::to_string(k + 1) + "\"}";
    json += "]}]}";
  }
  json += "}}";
  host::server& server = fixture(json);

  tag_t window = NULLTAG;
  tag_t line = open_top_line(server.tag_of("r0"), "view", &window);
  // Starts at 1 for the top line, and each successful expansion adds one level. The 99999 steps
  // from r0 to r99999 therefore end at 100000.
  int levels = 1;
  for (;;) {
    int count = 0;
    tag_t* children = nullptr;
    ASSERT_EQ(BOM_line_ask_child_lines(line, &count, &children), 0);
    // Leaves without a MEM_free, because an empty list owns no block; the count of outstanding
    // blocks at the end of the test relies on that.
    if (count == 0) break;
    line = children[0];
    MEM_free(children);
    ++levels;
  }
  EXPECT_EQ(levels, kLevels);
  // Confirms that the walk ended at the right revision and not just after the right number of
  // steps: the last one has "n" set to 99999.
  EXPECT_EQ(uif(line, "bl_rev_n"), std::to_string(kLevels - 1));
  EXPECT_EQ(BOM_close_window(window), 0);
  EXPECT_EQ(server.outstanding_blocks(), 0u);
}

// ---- faults -----------------------------------------------------------------

const char kFaultObjects[] = R"(
  "users": ["alice", "bob"],
  "preferences": { "A": ["1"], "B": ["2"] },
  "objects": {
    "a": { "class": "PartRevision", "props": { "p": "1", "q": "2" },
           "bom_views": [ { "view_type": "view", "children": [ { "rev": "b" } ] } ] },
    "b": { "class": "PartRevision", "props": { "p": "1", "q": "2" } }
  })";

// Returns the status, so that a fault row can compare it. A value that comes with an error is
// reported through ADD_FAILURE, since the fatal assertions need a function that returns void.
int read_uif(const char* key, const char* property) {
  char* value = nullptr;
  int status =
      AOM_UIF_ask_value(host::server::get().tag_of(key), property, &value);
  if (status != 0 && value != nullptr) ADD_FAILURE() << "delivered on failure";
  MEM_free(value);
  return status;
}

// Same as read_uif for a list: on an error both the count and the pointer must have been cleared.
// The -1 shows a count that was left alone.
int read_pref(const char* name) {
  int count = -1;
  char** values = nullptr;
  int status = PREF_ask_char_values(name, &count, &values);
  if (status != 0 && (count != 0 || values != nullptr)) {
    ADD_FAILURE() << "delivered on failure";
  }
  MEM_free(values);
  return status;
}

// Opens the window on "a" whatever the key is, because "b" is reached as a child line. For "b" the
// top line is expanded first, and only the second expansion gives the returned status.
int child_lines_of(const char* key) {
  tag_t window = NULLTAG;
  tag_t top = open_top_line(host::server::get().tag_of("a"), "view", &window);
  tag_t line = top;
  if (std::string(key) == "b") {
    int count = 0;
    tag_t* children = nullptr;
    BOM_line_ask_child_lines(top, &count, &children);
    // If the first expansion failed, the null tag goes into the call below, which should then
    // report an error in place of the status that was wanted.
    line = count > 0 ? children[0] : NULLTAG;
    MEM_free(children);
  }
  int count = -1;
  tag_t* children = nullptr;
  int status = BOM_line_ask_child_lines(line, &count, &children);
  MEM_free(children);
  BOM_close_window(window);
  return status;
}

// Gives 0 for an unknown id too, since that is not an error of the call; what it returns is
// whether the service itself failed.
int find_user(const char* id) {
  tag_t user = 9;
  int status = SA_find_user2(id, &user);
  if (status != 0 && user != NULLTAG) ADD_FAILURE() << "delivered on failure";
  return status;
}

// One injected fault with a call it must catch and one it must leave alone. The two functions run
// inside the test body, after the fixture with the fault has been loaded.
struct fault_case {
  const char* name;
  const char* fault;
  std::function<int()> hit;   // returns the fault's status
  std::function<int()> miss;  // unaffected: returns 0
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

class FaultInjection : public ::testing::TestWithParam<fault_case> {};

// Each row's fault carries status 77, so a hit cannot be mistaken for an error that the server
// raises by itself, such as 39014 for a missing property.
TEST_P(FaultInjection, MatchesOnlyWhatItNames) {
  const fault_case& c = GetParam();
  // kFaultObjects is the inside of a JSON object without its outer braces, so that the "faults"
  // list can be added before the text is closed.
  host::server& server = fixture(std::string("{") + kFaultObjects +
                                 R"(, "faults": [ )" + c.fault + " ] }");
  EXPECT_EQ(c.hit(), 77);
  EXPECT_EQ(c.miss(), 0);
  EXPECT_EQ(server.outstanding_blocks(), 0u);
}

// The miss of "ByObjectAndProperty" adds two statuses: "b" with the right property and "a" with
// the wrong one. Either fault would make the sum non-zero, so both parts have to match together.
// In "LineByItsRevision" the call receives a line tag, yet the fault names the key of the revision
// behind that line.
INSTANTIATE_TEST_SUITE_P(
    ByPart, FaultInjection,
    ::testing::Values(
        fault_case{
            "ByObject",
            R"({"call": "AOM_UIF_ask_value", "object": "a", "status": 77})",
            [] { return read_uif("a", "q"); },
            [] { return read_uif("b", "q"); }},
        fault_case{
            "ByProperty",
            R"({"call": "AOM_UIF_ask_value", "property": "p", "status": 77})",
            [] { return read_uif("b", "p"); },
            [] { return read_uif("b", "q"); }},
        fault_case{"ByObjectAndProperty",
                   R"({"call": "AOM_UIF_ask_value", "object": "a",
                      "property": "p", "status": 77})",
                   [] { return read_uif("a", "p"); },
                   [] { return read_uif("b", "p") + read_uif("a", "q"); }},
        fault_case{
            "ByName",
            R"({"call": "PREF_ask_char_values", "name": "A", "status": 77})",
            [] { return read_pref("A"); }, [] { return read_pref("B"); }},
        fault_case{"EveryCall", R"({"call": "SA_find_user2", "status": 77})",
                   [] { return find_user("alice"); },
                   [] { return read_pref("A"); }},
        fault_case{"LineByItsRevision",
                   R"({"call": "BOM_line_ask_child_lines", "object": "b",
                      "status": 77})",
                   [] { return child_lines_of("b"); },
                   [] { return child_lines_of("a"); }}),
    [](const ::testing::TestParamInfo<fault_case>& info) {
      return std::string(info.param.name);
    });

// Compares the names byte by byte as the server holds them, which is GBK; callers wrap their UTF-8
// literals in gbk(). Returns null when no handler has that name.
const host::handler_registration* find_handler(const std::string& name) {
  for (const auto& h : host::server::get().handlers()) {
    if (h.name == name) return &h;
  }
  return nullptr;
}

// One refused registration must not stop the others: six handlers are still there, the refused one
// is not, and the failure shows up as a message on the console. The fault gives the name in UTF-8
// although the handler registers it in GBK, so the server has to convert before it compares.
TEST(Faults, AFailedRegistrationRegistersNothing) {
  host::server& server = host::server::get();
  server.reset();
  server.load_fixture_text(R"({"faults": [
      {"call": "EPM_register_rule_handler", "name": "引用带更改通知单",
       "status": 1} ]})",
                           "faults.json");
  // duDiv_register_callbacks has to run before the exit is started, since run_exit can only run
  // what is registered by then. Both happen inside the capture so that the message is in the
  // captured text wherever it is printed.
  std::string console = host::capture_stdout([&] {
    duDiv_register_callbacks();
    int decision = 0;
    server.run_exit("USER_gs_shell_init_module", &decision);
  });
  EXPECT_EQ(server.handlers().size(), 6u);
  EXPECT_EQ(find_handler(gbk("引用带更改通知单")), nullptr);
  EXPECT_NE(find_handler(gbk("对象拥有所有权")), nullptr);
  EXPECT_NE(console.find(gbk("注册发送relation judge传递失败\n")),
            std::string::npos);
}

// The fault is first seen working, with status 46001 and cleared outputs, and then seen gone.
TEST(Faults, AddedFaultsLastUntilTheNextFixture) {
  host::server& server = fixture(std::string("{") + kFaultObjects + "}");
  server.add_fault({"ITEM_rev_list_bom_view_revs", "a", "", "", 46001});
  int count = -1;
  tag_t* bvrs = nullptr;
  EXPECT_EQ(ITEM_rev_list_bom_view_revs(server.tag_of("a"), &count, &bvrs),
            46001);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(bvrs, nullptr);
  // There is no reset here: loading a fixture has to drop added faults by itself. This is also why
  // a fault must be added after the load, as the Lookup test does.
  server.load_fixture_text(std::string("{") + kFaultObjects + "}", "again");
  EXPECT_EQ(ITEM_rev_list_bom_view_revs(server.tag_of("a"), &count, &bvrs), 0);
  EXPECT_EQ(count, 1);
  MEM_free(bvrs);
}

// ---- accounting and running handlers
// -----------------------------------------

// What the probe handlers saw and should do.
struct probe_state {
  // Written by both probes, so a test can see which task the server passed in.
  tag_t task = NULLTAG;
  // This flag and the next two are set by a test after probe_fixture, which clears them. They stay
  // set for later runs in the same test.
  bool leak = false;
  bool open_window = false;
  bool mail = false;
} g_probe;

// Writes to standard output in several ways, takes a preference list and a BOM window, and on
// request keeps them or makes mails. The tests then check what the server recorded about the run.
int probe_action(EPM_action_message_t message) {
  g_probe.task = message.task;
  std::printf("one ");
  TC_printf("two %d ", 2);
  // The write to the descriptor below bypasses the buffer of stdout. Without the flush "three "
  // could come out before "one two 2 ".
  std::fflush(stdout);
  if (!testing::write_descriptor(1, "three ", 6)) return 9;
  // Not flushed here, so the capture has to pick up what is still in the buffer when the handler
  // returns.
  std::fputs("four", stdout);
  int count = 0;
  char** values = nullptr;
  PREF_ask_char_values("P", &count, &values);
  // With leak set, this is the one block the run leaves behind.
  if (!g_probe.leak) MEM_free(values);
  tag_t window = NULLTAG;
  BOM_create_window(&window);
  if (!g_probe.open_window) BOM_close_window(window);
  if (g_probe.mail) {
    tag_t envelope = NULLTAG, alice = NULLTAG, bob = NULLTAG;
    MAIL_create_envelope("subject", "", &envelope);
    SA_find_user2("alice", &alice);
    SA_find_user2("bob", &bob);
    // "bob" goes before "alice", and below "t1" before "t0", so a server that sorted receivers or
    // contents would be noticed.
    MAIL_add_envelope_receiver(envelope, bob);
    MAIL_add_envelope_receiver(envelope, alice);
    tag_t contents[] = {host::server::get().tag_of("t1"),
                        host::server::get().tag_of("t0")};
    AOM_set_value_tags(envelope, "contents", 2, contents);
    MAIL_send_envelope(envelope);
    // Reuses the variable for a second envelope that is never sent; it still has to appear among
    // the mails of the run, marked as unsent.
    MAIL_create_envelope("unsent", "text", &envelope);
  }
  // A value that is not ITK_ok, to show that the handler's own result is passed on unchanged.
  return 42;
}

// Does no more than note the task and give a decision, for the path on which a run reports a
// decision in place of a result.
EPM_decision_t probe_rule(EPM_rule_message_t message) {
  g_probe.task = message.task;
  return EPM_go;
}

const char kWorkflow[] = R"({
  "login": "alice",
  "users": ["alice", "bob"],
  "preferences": { "P": ["x", "y", "z"] },
  "objects": { "t0": { "class": "PartRevision" }, "t1": { "class": "PartRevision" },
               "r0": { "class": "Dataset" } },
  "workflow": { "targets": ["t0", "t1"], "references": ["r0"], "task": "sub",
                "handlers": ["probe", "rule"] }
})";

// The order is reset, register, load: the registrations go in after the reset and have to survive
// the load, whose workflow section names both handlers. The global is cleared last, so a test sets
// its flags after this call.
host::server& probe_fixture() {
  host::server& server = host::server::get();
  server.reset();
  EXPECT_EQ(EPM_register_action_handler("probe", "probe", probe_action), 0);
  EXPECT_EQ(EPM_register_rule_handler("rule", "rule", probe_rule), 0);
  server.load_fixture_text(kWorkflow, "workflow.json");
  g_probe = probe_state();
  return server;
}

// The console text holds all four pieces in the order they were written, although they came
// through printf, TC_printf and a raw descriptor. TC_printf output is also kept separately,
// already formatted, as "two 2 ".
TEST(RunHandler, ConsoleInOrderResultAndNoLeaks) {
  host::server& server = probe_fixture();
  host::handler_run run = server.run_handler("probe");
  EXPECT_EQ(run.result, 42);
  EXPECT_EQ(run.kind, host::handler_kind::action);
  EXPECT_EQ(run.console, "one two 2 three four");
  EXPECT_EQ(server.tc_printf_texts(), std::vector<std::string>{"two 2 "});
  EXPECT_EQ(run.leaks.memory, 0u);
  EXPECT_EQ(run.leaks.bom_windows, 0u);
  EXPECT_TRUE(run.mails.empty());
  // The counts include calls made from inside a handler.
  EXPECT_EQ(server.calls("PREF_ask_char_values"), 1u);
  EXPECT_EQ(server.calls("BOM_close_window"), 1u);

  host::handler_run rule = server.run_handler("rule");
  EXPECT_EQ(rule.kind, host::handler_kind::rule);
  EXPECT_EQ(rule.decision, EPM_go);
  // A handler name that was not registered raises an exception and yields no run to inspect.
  EXPECT_THROW(server.run_handler("nothing"), std::out_of_range);
}

// The leaks of a run are a difference and not a total. The first run leaves one block and one
// window; the second cleans up and reports zero for both, while the server's totals still stand at
// 1.
TEST(RunHandler, LeaksAreWhatTheCallLeftOutstanding) {
  host::server& server = probe_fixture();
  g_probe.leak = true;
  g_probe.open_window = true;
  host::handler_run first = server.run_handler("probe");
  EXPECT_EQ(first.leaks.memory, 1u);  // a list of strings is one block
  EXPECT_EQ(first.leaks.bom_windows, 1u);
  g_probe.leak = false;
  g_probe.open_window = false;
  host::handler_run second = server.run_handler("probe");
  EXPECT_EQ(second.leaks.memory, 0u);
  EXPECT_EQ(second.leaks.bom_windows, 0u);
  EXPECT_EQ(server.outstanding_blocks(), 1u);
  EXPECT_EQ(server.open_bom_windows(), 1u);
}

// Each run lists only its own mails, while the outbox keeps growing. The mail flag stays set, so
// the second run makes two more and the outbox ends at 4.
TEST(RunHandler, MailsOfTheCallGoToTheOutbox) {
  host::server& server = probe_fixture();
  g_probe.mail = true;
  host::handler_run run = server.run_handler("probe");
  ASSERT_EQ(run.mails.size(), 2u);
  EXPECT_EQ(run.mails[0].subject, "subject");
  EXPECT_EQ(run.mails[0].receivers, (std::vector<std::string>{"bob", "alice"}));
  EXPECT_EQ(run.mails[0].contents, (std::vector<std::string>{"t1", "t0"}));
  EXPECT_TRUE(run.mails[0].sent);
  EXPECT_EQ(run.mails[1].text, "text");
  EXPECT_FALSE(run.mails[1].sent);
  EXPECT_EQ(server.run_handler("probe").mails.size(), 2u);
  EXPECT_EQ(server.outbox().size(), 4u);
}

// A handler is given the sub task, but targets and references hang on the root task. Code that
// asks the message's task directly gets status 0 and an empty list, not an error, so it has to
// call EPM_ask_root_task first.
TEST(RunHandler, SubTaskHasNoAttachmentsTheRootHasThem) {
  host::server& server = probe_fixture();
  server.run_handler("rule");
  EXPECT_EQ(g_probe.task, server.task());
  EXPECT_NE(server.task(), server.root_task());
  EXPECT_EQ(server.workflow_handlers(),
            (std::vector<std::string>{"probe", "rule"}));

  tag_t root = NULLTAG;
  // The root task is its own root, so a handler can take this step without knowing which kind of
  // task it was given.
  for (tag_t task : {server.task(), server.root_task()}) {
    EXPECT_EQ(EPM_ask_root_task(task, &root), 0);
    EXPECT_EQ(root, server.root_task());
  }
  struct call_case {
    tag_t task;
    int type;
    std::vector<std::string> keys;
  };
  for (const call_case& c :
       {call_case{server.task(), EPM_target_attachment, {}},
        call_case{server.task(), EPM_reference_attachment, {}},
        call_case{root, EPM_target_attachment, {"t0", "t1"}},
        call_case{root, EPM_reference_attachment, {"r0"}}}) {
    int count = -1;
    tag_t* list = nullptr;
    EXPECT_EQ(EPM_ask_attachments(c.task, c.type, &count, &list), 0);
    std::vector<std::string> keys;
    for (tag_t t : tags_of(count, list)) keys.push_back(server.key_of(t));
    EXPECT_EQ(keys, c.keys);
    MEM_free(list);
  }
  // An object that is no task is refused, and the root found before is cleared.
  EXPECT_NE(EPM_ask_root_task(server.tag_of("t0"), &root), 0);
  EXPECT_EQ(root, NULLTAG);
}

// A list of three strings counts as a single block, so one MEM_free releases it. Of the four
// calls, the first is good, the second repeats a freed pointer, the third passes the address of a
// local, and the fourth passes null, which is not counted as bad. That gives 2 bad frees out of 4
// calls.
TEST(Accounting, BadFreesAreCountedNotFreed) {
  host::server& server = probe_fixture();
  int count = 0;
  char** values = nullptr;
  PREF_ask_char_values("P", &count, &values);
  EXPECT_EQ(strings_of(count, values),
            (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(server.outstanding_blocks(), 1u);
  MEM_free(values);
  MEM_free(values);
  int local = 0;
  MEM_free(&local);
  MEM_free(nullptr);
  EXPECT_EQ(server.outstanding_blocks(), 0u);
  EXPECT_EQ(server.bad_frees(), 2u);
  EXPECT_EQ(server.calls("MEM_free"), 4u);
}

// Many blocks at once, released in an order of their own, some twice: the
// accounting finds every one, whatever else it holds and has given back.
TEST(Accounting, ManyBlocksInAnyOrder) {
  // Uses the fixture for its preference "P"; the probe handlers themselves are not run here.
  host::server& server = probe_fixture();
  std::vector<char*> blocks;
  for (int k = 0; k < 20000; ++k) {
    int count = 0;
    char** values = nullptr;
    PREF_ask_char_values("P", &count, &values);
    blocks.push_back(reinterpret_cast<char*>(values));
  }
  EXPECT_EQ(server.outstanding_blocks(), blocks.size());
  // Every third block, then the rest backwards, then the first thousand
  // once more.
  std::vector<char*> order;
  // Takes the indexes 0, 3, 6 and so on up to 19998, which is 6667 blocks. The loop after it adds
  // the other 13333, so the list holds each block once.
  for (std::size_t k = 0; k < blocks.size(); k += 3) order.push_back(blocks[k]);
  // The test reads k before it is lowered, so the body sees 19999 down to 0 and the unsigned index
  // does not wrap round before the loop ends.
  for (std::size_t k = blocks.size(); k-- > 0;)
    if (k % 3 != 0) order.push_back(blocks[k]);
  std::size_t released = 0;
  for (char* block : order) {
    MEM_free(block);
    ++released;
    // Checks at 5000, 10000, 15000 and 20000 released blocks, so a wrong count shows midway and
    // not only at the end.
    if (released % 5000 == 0) {
      EXPECT_EQ(server.outstanding_blocks(), blocks.size() - released);
    }
  }
  // No block is requested between the releases above and these calls, so none of the addresses can
  // be in use again and each call counts as one bad free.
  for (std::size_t k = 0; k < 1000; ++k) MEM_free(blocks[k]);
  EXPECT_EQ(server.outstanding_blocks(), 0u);
  EXPECT_EQ(server.bad_frees(), 1000u);
}

// Exits run by point name in the order of registration. Both "point" exits run, the "other" one
// between them does not, and the returned status is the 5 of the last one.
TEST(Exits, RunInOrderWithTheLastStatus) {
  host::server& server = host::server::get();
  server.reset();
  // Static because the exits are plain function pointers: a lambda converts to one only without
  // captures, and it can use a static variable without capturing it. The clear covers a repeated
  // run in the same process.
  static std::string order;
  order.clear();
  CUSTOM_register_exit("lib", "point", [](int* decision, va_list) {
    order += "1";
    *decision = 2;
    return 0;
  });
  CUSTOM_register_exit("lib", "other", [](int*, va_list) {
    order += "x";
    return 0;
  });
  CUSTOM_register_exit("lib", "point", [](int*, va_list) {
    order += "2";
    return 5;
  });
  int decision = 0;
  EXPECT_EQ(server.run_exit("point", &decision), 5);
  EXPECT_EQ(order, "12");
  // Set by the first exit; the second leaves it alone, and run_exit hands the value through
  // between them.
  EXPECT_EQ(decision, 2);
  // A point with no exit gives -1, which keeps it apart from exits that ran and returned 0.
  EXPECT_EQ(server.run_exit("nowhere", &decision), -1);
  ASSERT_EQ(server.exits().size(), 3u);
  EXPECT_EQ(server.exits()[0].library, "lib");
}

// ---- session services
// ---------------------------------------------------------

TEST(Session, UsersLoginErrorTextsAndPreferences) {
  // The error text is given for one of the two statuses asked below, and the preference "Unset" is
  // left out on purpose.
  host::server& server = fixture(R"({
    "login": "bob", "users": ["alice", "bob"],
    "preferences": { "Empty": [] },
    "error_texts": { "46001": "The BOM view could not be read." }
  })");
  char* name = nullptr;
  tag_t user = NULLTAG;
  EXPECT_EQ(POM_get_user(&name, &user), 0);
  EXPECT_STREQ(name, "bob");
  EXPECT_EQ(server.user_id_of(user), "bob");
  MEM_free(name);
  tag_t nobody = 5;
  // An unknown user id is not an error: the status is 0 and only the null tag says that nobody was
  // found.
  EXPECT_EQ(SA_find_user2("carol", &nobody), 0);
  EXPECT_EQ(nobody, NULLTAG);

  struct text_case {
    int status;
    const char* text;
  };
  // A status without a text in the fixture gets a general sentence built from its number, so a
  // caller has a text to show in both cases.
  for (const text_case& t :
       {text_case{46001, "The BOM view could not be read."},
        text_case{515001, "Error 515001 occurred."}}) {
    char* text = nullptr;
    EXPECT_EQ(EMH_ask_error_text(t.status, &text), 0);
    EXPECT_STREQ(text, t.text);
    MEM_free(text);
  }
  // A preference with no values and one that does not exist look the same to the caller: status 0,
  // count 0 and a null list.
  for (const char* pref : {"Empty", "Unset"}) {
    int count = -1;
    char** values = reinterpret_cast<char**>(&count);
    EXPECT_EQ(PREF_ask_char_values(pref, &count, &values), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(values, nullptr);
  }
  server.set_preference("Unset", {"now"});
  EXPECT_EQ(read_pref("Unset"), 0);
  EXPECT_EQ(server.outstanding_blocks(), 0u);

  // Without a "login" there is no session user. Both variables still hold results from the calls
  // above, so the null checks show that the failing call clears them.
  fixture("{}");
  EXPECT_NE(POM_get_user(&name, &user), 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(user, NULLTAG);
}

// ---- a batch program's login and look-ups
// ------------------------------------

const char kLookups[] = R"({
  "login": "bob", "users": ["alice", "bob", "张三"],
  "objects": {
    "p": { "class": "Item", "props": { "item_id": "P-1" } },
    "p-A": { "class": "PartRevision", "item": "p",
             "props": { "item_id": "P-1", "item_revision_id": "A" } },
    "p-B": { "class": "PartRevision", "item": "p",
             "props": { "item_id": "P-1", "item_revision_id": "B" } },
    "q": { "class": "Item", "props": { "item_id": "P-2" } },
    "q-A": { "class": "PartRevision", "item": "q",
             "props": { "item_revision_id": "A" } },
    "manual-old": { "class": "Dataset", "type": "PDF",
                  "props": { "object_name": "manual" } },
    "manual-new": { "class": "Dataset", "type": "PDF",
                  "props": { "object_name": "manual" } },
    "sheet": { "class": "MSExcelDataset", "props": { "object_name": "sheet" } },
    "form": { "class": "Form", "props": { "object_name": "form-only" } }
  }
})";

// What one call gave: its status, what it found (an object key or a user
// id in UTF-8, "" for nothing) and the blocks it left outstanding.
struct lookup_outcome {
  // The -1 differs from the statuses that the rows expect, so a status that was never filled in
  // would fail the comparison.
  int status = -1;
  std::string found;
  std::size_t blocks = 0;
};

// The preset 99 is turned into "(unset)", which keeps a tag the call never wrote apart from a null
// tag, whose key is "".
lookup_outcome find_rev(const char* item, const char* rev) {
  lookup_outcome out;
  tag_t found = 99;
  out.status = ITEM_find_rev(item, rev, &found);
  out.found = found == 99 ? "(unset)" : host::server::get().key_of(found);
  return out;
}

// Works like find_rev, with the dataset's name as the only key.
lookup_outcome find_dataset(const char* name) {
  lookup_outcome out;
  tag_t found = 99;
  out.status = AE_find_dataset(name, &found);
  out.found = found == 99 ? "(unset)" : host::server::get().key_of(found);
  return out;
}

lookup_outcome ask_user_id(tag_t user) {
  lookup_outcome out;
  // Points at a local variable, so a call that fails without clearing the pointer ends up as text
  // or as a bad free and not as an empty result.
  char* id = reinterpret_cast<char*>(&out);
  out.status = SA_ask_user_identifier2(user, &id);
  out.found = id == nullptr ? "" : utf8(id);
  // Read before the block is released, so it counts the delivered string itself: 1 on success and
  // 0 on failure.
  out.blocks = host::server::get().outstanding_blocks();
  MEM_free(id);
  return out;
}

// The temporary string from gbk() lives until the end of the full expression, so its c_str() is
// valid for the whole call. An unknown id leaves the null tag.
tag_t user_tag(const char* utf8_id) {
  tag_t user = NULLTAG;
  SA_find_user2(gbk(utf8_id).c_str(), &user);
  return user;
}

// found: the logged-in user's id after the login, "" when none.
lookup_outcome log_in(const char* utf8_user, const char* password) {
  lookup_outcome out;
  out.status = ITK_init_module(gbk(utf8_user).c_str(), password, "dba");
  char* name = nullptr;
  tag_t login = NULLTAG;
  // Asked after every attempt, also a refused one, so found shows whose session is in force: after
  // "carol" is refused it is still "bob".
  if (POM_get_user(&name, &login) == ITK_ok) out.found = utf8(name);
  MEM_free(name);
  return out;
}

// A row of the Lookup suite. The call to make is kept as a function, because the tags it needs
// exist only once the test body has loaded its fixture.
struct lookup_case {
  const char* name;
  const char* call;  // the service counted once
  std::function<lookup_outcome()> run;
  int status;
  std::string found;
  // The blocks held before the wrapper frees them. Only the user id call delivers a string, so the
  // other rows expect 0.
  std::size_t blocks = 0;
  host::injected_fault fault;  // none when its call is empty
};

void PrintTo(const lookup_case& c, std::ostream* os) { *os << c.name; }

class Lookup : public ::testing::TestWithParam<lookup_case> {};

TEST_P(Lookup, FindsNothingOrFaultsAsAsked) {
  const lookup_case& c = GetParam();
  host::server& server = fixture(kLookups);
  // Added after the fixture, since a load drops added faults.
  if (!c.fault.call.empty()) server.add_fault(c.fault);
  lookup_outcome out = c.run();
  EXPECT_EQ(out.status, c.status);
  EXPECT_EQ(out.found, c.found);
  EXPECT_EQ(out.blocks, c.blocks);
  // A faulted call counts as well: the rows that expect status 77 also expect exactly one.
  EXPECT_EQ(server.calls(c.call), 1u);
  EXPECT_EQ(server.outstanding_blocks(), 0u);
  EXPECT_EQ(server.bad_frees(), 0u);
}

// The lambda copies the two pointers and not the texts, so the arguments have to be string
// literals or null; they are read later, when the test runs.
lookup_case rev_case(const char* name, const char* item, const char* rev,
                     int status, const char* found,
                     host::injected_fault fault = {}) {
  return {name,   "ITEM_find_rev", [=] { return find_rev(item, rev); },
          status, found,           0,
          fault};
}

lookup_case dataset_case(const char* name, const char* dataset, int status,
                         const char* found, host::injected_fault fault = {}) {
  return {name,
          "AE_find_dataset",
          [=] { return find_dataset(dataset); },
          status,
          found,
          0,
          fault};
}

// Takes a function for the user and not a tag: rows are built before any fixture is loaded, so a
// tag fetched at that point would belong to no user.
lookup_case user_id_case(const char* name, std::function<tag_t()> user,
                         int status, const char* found, std::size_t blocks,
                         host::injected_fault fault = {}) {
  return {name,
          "SA_ask_user_identifier2",
          [=] { return ask_user_id(user()); },
          status,
          found,
          blocks,
          fault};
}

// The password given is never checked; the user id is.
lookup_case login_case(const char* name, const char* user, const char* password,
                       int status, const char* found,
                       host::injected_fault fault = {}) {
  return {name,
          "ITK_init_module",
          [=] { return log_in(user, password); },
          status,
          found,
          0,
          fault};
}

// Takes no name and finds nothing, so only the status carries information.
lookup_outcome text_services() {
  lookup_outcome out;
  out.status = ITK_initialize_text_services(ITK_BATCH_TEXT_MODE);
  return out;
}

// The fault rows come in pairs: one fault names the id that is asked for and gives 77, the other
// names a different id and must not interfere. Not finding a revision or dataset is status 0 with
// an empty key, while a null item id is an error. Of the two datasets called "manual" the later
// one in the fixture wins. "q-A" has no item_id of its own, so it is found through its item.
INSTANTIATE_TEST_SUITE_P(
    NewCalls, Lookup,
    ::testing::Values(
        rev_case("RevisionOfTheItem", "P-1", "B", 0, "p-B"),
        rev_case("RevisionOfAnotherItem", "P-2", "A", 0, "q-A"),
        rev_case("NoSuchRevision", "P-1", "C", 0, ""),
        rev_case("NoSuchItem", "P-9", "A", 0, ""),
        rev_case("RevisionFaultedByItemId", "P-1", "A", 77, "",
                 {"ITEM_find_rev", "", "", "P-1", 77}),
        rev_case("RevisionFaultOfAnotherItemId", "P-2", "A", 0, "q-A",
                 {"ITEM_find_rev", "", "", "P-1", 77}),
        rev_case("RevisionNullId", nullptr, "A", 515002, ""),
        dataset_case("DatasetTheLatestOfTheName", "manual", 0, "manual-new"),
        dataset_case("DatasetOfAnyDatasetClass", "sheet", 0, "sheet"),
        dataset_case("DatasetNotAForm", "form-only", 0, ""),
        dataset_case("DatasetNone", "nothing", 0, ""),
        dataset_case("DatasetFaultedByName", "manual", 77, "",
                     {"AE_find_dataset", "", "", "manual", 77}),
        dataset_case("DatasetFaultOfAnotherName", "sheet", 0, "sheet",
                     {"AE_find_dataset", "", "", "manual", 77}),
        user_id_case(
            "UserIdOfAUser", [] { return user_tag("alice"); }, 0, "alice", 1),
        user_id_case(
            "UserIdInServerText", [] { return user_tag("张三"); }, 0, "张三",
            1),
        user_id_case(
            "UserIdOfAnObject", [] { return host::server::get().tag_of("p"); },
            515001, "", 0),
        user_id_case(
            "UserIdOfNothing", [] { return NULLTAG; }, 515001, "", 0),
        user_id_case("UserIdFaultedByUserId", [] { return user_tag("alice"); },
                     77, "", 0,
                     {"SA_ask_user_identifier2", "", "", "alice", 77}),
        user_id_case("UserIdFaultOfAnotherUser", [] { return user_tag("bob"); },
                     0, "bob", 1,
                     {"SA_ask_user_identifier2", "", "", "alice", 77}),
        login_case("LoginAnyPassword", "alice", "x", 0, "alice"),
        login_case("LoginEmptyPassword", "alice", "", 0, "alice"),
        login_case("LoginNullPassword", "alice", nullptr, 0, "alice"),
        login_case("LoginInServerText", "张三", "x", 0, "张三"),
        login_case("LoginUnknownUserKeepsTheLogin", "carol", "x", 515004,
                   "bob"),
        login_case("LoginEmptyUserKeepsTheLogin", "", "x", 515004, "bob"),
        login_case("LoginFaultedByUserId", "alice", "x", 77, "bob",
                   {"ITK_init_module", "", "", "alice", 77}),
        login_case("LoginFaultOfAnotherUser", "bob", "x", 0, "bob",
                   {"ITK_init_module", "", "", "alice", 77}),
        lookup_case{"TextServices",
                    "ITK_initialize_text_services",
                    text_services,
                    0,
                    "",
                    0,
                    {}},
        lookup_case{"TextServicesFaulted",
                    "ITK_initialize_text_services",
                    text_services,
                    77,
                    "",
                    0,
                    {"ITK_initialize_text_services", "", "", "", 77}}),
    [](const ::testing::TestParamInfo<lookup_case>& info) {
      return std::string(info.param.name);
    });

// The whole text is compared, so anything added to it would fail the test. The refused login has
// to come first, because it is what gives this status a text with the user's id in it.
TEST(Session, ARefusedLoginNamesTheUserNeverThePassword) {
  host::server& server = fixture(kLookups);
  EXPECT_EQ(ITK_init_module("carol", "s3cret-pw", "dba"), 515004);
  char* text = nullptr;
  EXPECT_EQ(EMH_ask_error_text(515004, &text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "No user has the id 'carol'.");
  MEM_free(text);
  EXPECT_EQ(server.outstanding_blocks(), 0u);
}

// After the exit the session calls fail with 515003 and clear their outputs. The second login
// works without initializing the text services again.
TEST(Session, ExitEndsTheSessionAndALaterLoginOpensAnother) {
  host::server& server = fixture(kLookups);
  EXPECT_EQ(ITK_initialize_text_services(ITK_BATCH_TEXT_MODE), 0);
  EXPECT_EQ(log_in("alice", "x").found, "alice");
  EXPECT_EQ(ITK_exit_module(1), 0);
  char* name = nullptr;
  tag_t user = 5;
  EXPECT_EQ(POM_get_user(&name, &user), 515003);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(user, NULLTAG);
  EXPECT_EQ(log_in("bob", "").found, "bob");
  EXPECT_EQ(server.calls("ITK_exit_module"), 1u);
  EXPECT_EQ(server.outstanding_blocks(), 0u);
}

// Null compares equal to null and sorts before any other text, which lets callers pass an out
// pointer that was never filled.
TEST(Session, StrcmpIsNullSafe) {
  EXPECT_EQ(tc_strcmp("view", "view"), 0);
  EXPECT_LT(tc_strcmp("a", "b"), 0);
  EXPECT_EQ(tc_strcmp(nullptr, nullptr), 0);
  EXPECT_LT(tc_strcmp(nullptr, "view"), 0);
  EXPECT_GT(tc_strcmp("view", nullptr), 0);
}

// While the inner capture is active it takes the output, and the outer one goes on afterwards: "a"
// and "d" belong to the outer text, "b" and "c" to the inner. The "a" is still unflushed when the
// inner capture starts, so it must be written out first or it would land in the wrong text.
TEST(Capture, NestedCapturesEachGetTheirOwnText) {
  std::string inner;
  std::string outer = host::capture_stdout([&] {
    std::printf("a");
    inner = host::capture_stdout([] {
      std::printf("b");
      TC_printf("%s", "c");
    });
    std::printf("d");
  });
  EXPECT_EQ(outer, "ad");
  EXPECT_EQ(inner, "bc");
}

}  // namespace
}  // namespace dudiv::testing
