// The fixture loader: what it refuses and how it says so, the GBK form of
// the texts it loads, and what a load keeps and starts anew.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "stand_in.h"
#include "support/harness.h"

namespace dudiv::testing {
namespace {

// One fixture that must be refused. `message` is compared as a prefix, so a case may stop before
// the wording it does not want to pin. `name` becomes part of the test's name and so must be
// unique within its instantiation and hold only letters, digits and underscores.
struct refusal_case {
  const char* name;
  std::string fixture;
  std::string message;  // the part after "bad.json: "
};

// Test lists show the case's name, not its bytes.
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

// Objects the refusal cases can name.
const std::string kUsers = R"("users": ["alice"])";
// A valid object that cases can point to as "i"; its tag also shows whether anything of a refused
// fixture was kept.
const std::string kItem = R"("i": {"class": "Item"})";

// Wraps a case's objects in a fixture that is otherwise valid, so that the refusal comes from the
// case itself. For `"a": {}` the result is `{"users": ["alice"], "objects": {"i": {"class":
// "Item"}, "a": {}}}`. The caller passes at least one member, without a comma at either end, since
// the comma after "i" is put in here.
std::string with_objects(const std::string& objects) {
  return "{" + kUsers + R"(, "objects": {)" + kItem + ", " + objects + "}}";
}

// The parameterised tests run as Cases/FixtureRefusal and Deep/FixtureRefusal; the plain TESTs
// further down that use the same name form a suite of their own.
class FixtureRefusal : public ::testing::TestWithParam<refusal_case> {};

// Loads a good fixture first and the refused one over it, so that one run checks both the message
// and that the earlier model stays as it was.
TEST_P(FixtureRefusal, OneMessageNamingFileAndPath) {
  const refusal_case& c = GetParam();
  host::server& server = host::server::get();
  // The server is one object shared by the tests of this process, so what an earlier test loaded
  // has to go first.
  server.reset();
  server.load_fixture_text(R"({"objects": {"kept": {"class": "Item"}}})",
                           "good.json");
  // Taken before the refused load: comparing the tag afterwards shows that the object is the same
  // one, not merely that its name is still known.
  tag_t kept = server.tag_of("kept");
  try {
    server.load_fixture_text(c.fixture, "bad.json");
    FAIL() << "loaded: " << c.fixture;
  } catch (const host::fixture_error& e) {
    std::string what = e.what();
    // A prefix test: the file name, the path and the start of the reason must open the message.
    EXPECT_EQ(what.rfind("bad.json: " + c.message, 0), 0u) << what;
    // Matters for the cases whose fixture holds a line break or a control character in a text or
    // key: neither may split the message.
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
  }
  // Nothing of the refused fixture is left; the model before is whole.
  EXPECT_EQ(server.tag_of("kept"), kept);
  // with_objects puts "i" ahead of the faulty object, so a loader that stored objects as it read
  // them would leave a tag here.
  EXPECT_EQ(server.tag_of("i"), NULLTAG);
}

// Lines and columns count from 1: in `{"users": [}` the stray brace is the 12th character. List
// indexes in paths count from 0, yet "character 3" of `ab😀` counts from 1. The class limit is
// measured in GBK: 26 letters and 7 digits make 33 bytes, one too many, and 17 Chinese characters
// make 34. "\n" in the login case is a JSON escape, so the parsed login ends in a line break and
// differs from the user "zhangsan".
INSTANTIATE_TEST_SUITE_P(
    Cases, FixtureRefusal,
    ::testing::Values(
        refusal_case{"InvalidJson", R"({"users": [})",
                     "$: invalid JSON at line 1, column 12: syntax error"},
        refusal_case{"InvalidJsonLaterLine",
                     "{\n  \"users\": [\"a\"]\n  \"login\"}",
                     "$: invalid JSON at line 3, column"},
        refusal_case{"InvalidUtf8", "{\n \"users\": [\"al\xff\"]}",
                     "$: invalid UTF-8 at line 2, column 15"},
        refusal_case{"Utf8Surrogate", "{\"users\": [\"\xed\xa0\x80\"]}",
                     "$: invalid UTF-8 at line 1, column 13"},
        refusal_case{
            "NoGbkForm", R"({"users": ["ab😀"]})",
            "$.users[0]: the text has no GBK form (character 3 has none)"},
        refusal_case{"LineBreakInAQuotedText",
                     R"({"login": "zhangsan\n", "users": ["zhangsan"]})",
                     "$.login: names no user of $.users"},
        refusal_case{
            "ControlCharacterInAKey",
            with_objects(R"("a\u0001": {"class": "X", "colour": "red"})"),
            "$.objects.a\\x01.colour: unknown key"},
        refusal_case{"TopLevelList", "[]",
                     "$: expected an object, found a list"},
        refusal_case{"NulInAText", R"({"users": ["al\u0000ice"]})",
                     "$.users[0]: the text holds a NUL character (\\u0000)"},
        refusal_case{
            "NulInAPreference",
            R"({"preferences": {"DuDivDbInfo": ["s", "", "u", "p\u0000w"]}})",
            "$.preferences.DuDivDbInfo[3]: the text holds a NUL character"},
        refusal_case{"UnknownTopKey", R"({"user": []})", "$.user: unknown key"},
        refusal_case{"UnknownObjectKey",
                     with_objects(R"("a": {"class": "X", "colour": "red"})"),
                     "$.objects.a.colour: unknown key"},
        refusal_case{
            "UnknownBomViewKey",
            with_objects(
                R"("a": {"class": "X", "bom_views": [{"view_type": "view", "child": []}]})"),
            "$.objects.a.bom_views[0].child: unknown key"},
        refusal_case{"MissingClass", with_objects(R"("a": {"props": {}})"),
                     "$.objects.a: missing key 'class'"},
        refusal_case{"UsersNotAList", R"({"users": "alice"})",
                     "$.users: expected a list of user ids, found a string"},
        refusal_case{
            "PreferenceNotAList",
            R"({"preferences": {"DuDivMapping": "I.a=B"}})",
            "$.preferences.DuDivMapping: expected a list of strings, found "
            "a string"},
        refusal_case{
            "PropertyNumber",
            with_objects(R"("a": {"class": "X", "props": {"p": 3}})"),
            "$.objects.a.props.p: expected a string, a list of strings"},
        refusal_case{
            "PropertyListOfNumbers",
            with_objects(R"("a": {"class": "X", "props": {"p": ["x", 3]}})"),
            "$.objects.a.props.p[1]: expected a string, found a number"},
        refusal_case{
            "DisplayWithoutStored",
            with_objects(
                R"("a": {"class": "X", "props": {"p": {"display": "x"}}})"),
            "$.objects.a.props.p: missing key 'stored'"},
        refusal_case{
            "FailWithMore",
            with_objects(
                R"("a": {"class": "X", "props": {"p": {"fail": 5, "stored": "x"}}})"),
            "$.objects.a.props.p: a failing property has the key 'fail' "
            "alone"},
        refusal_case{
            "PropsNull", with_objects(R"("a": {"class": "X", "props": null})"),
            "$.objects.a.props: expected an object of properties, found "
            "null"},
        refusal_case{"MissingItem",
                     with_objects(R"("a": {"class": "X", "item": "j"})"),
                     "$.objects.a.item: names no object of $.objects"},
        refusal_case{
            "MissingRevision",
            with_objects(R"("a": {"class": "X", "revisions": ["i", "r"]})"),
            "$.objects.a.revisions[1]: names no object of $.objects"},
        refusal_case{"MissingMasterForm",
                     with_objects(R"("a": {"class": "X", "master_form": "f"})"),
                     "$.objects.a.master_form: names no object of $.objects"},
        refusal_case{
            "MissingMasterFormInList",
            with_objects(R"("a": {"class": "X", "master_form": ["i", "f"]})"),
            "$.objects.a.master_form[1]: names no object of $.objects"},
        refusal_case{"MissingOwner",
                     with_objects(R"("a": {"class": "X", "owner": "carol"})"),
                     "$.objects.a.owner: names no user of $.users"},
        refusal_case{"MissingLogin",
                     R"({"users": ["alice"], "login": "carol"})",
                     "$.login: names no user of $.users"},
        refusal_case{
            "MissingBomChild",
            with_objects(
                R"("a": {"class": "X", "bom_views": [{"view_type": "view", "children": [{"rev": "i"}, {"rev": "z"}]}]})"),
            "$.objects.a.bom_views[0].children[1].rev: names no object of "
            "$.objects"},
        refusal_case{"BomViewWithoutType",
                     with_objects(R"("a": {"class": "X", "bom_views": [{}]})"),
                     "$.objects.a.bom_views[0]: missing key 'view_type'"},
        refusal_case{
            "MissingTarget",
            "{" + kUsers + R"(, "workflow": {"targets": ["nothing"]}})",
            "$.workflow.targets[0]: names no object of $.objects"},
        refusal_case{"MissingReference",
                     R"({"objects": {)" + kItem +
                         R"(}, "workflow": {"references": ["i", "x"]}})",
                     "$.workflow.references[1]: names no object of $.objects"},
        refusal_case{"UnknownTask", R"({"workflow": {"task": "child"}})",
                     "$.workflow.task: expected \"root\" or \"sub\""},
        refusal_case{
            "ClassTooLong",
            with_objects(
                R"("a": {"class": "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"})"),
            "$.objects.a.class: the class name is longer than 32 bytes "
            "(33 in GBK)"},
        refusal_case{
            "ChineseClassTooLongInGbk",
            with_objects(
                R"("a": {"class": "零件版本零件版本零件版本零件版本零"})"),
            "$.objects.a.class: the class name"},
        refusal_case{"TypeWithTwoClasses",
                     with_objects(R"("a": {"class": "A", "type": "T"},
                                "b": {"class": "B", "type": "T"})"),
                     "$.objects.b.type: this type has another class at "
                     "$.objects.a.class"},
        refusal_case{
            "RevisionOfTwoItems",
            with_objects(R"("r": {"class": "Rev", "item": "i"},
                                "j": {"class": "Item", "revisions": ["r"]})"),
            "$.objects.j.revisions[0]: this revision is the revision of "
            "another item already"},
        refusal_case{
            "DuplicateObject",
            with_objects(R"("a": {"class": "X"}, "a": {"class": "Y"})"),
            "$.objects.a: this key is given twice in its object"},
        refusal_case{
            "DuplicateInListElement",
            with_objects(
                R"("a": {"class": "X", "bom_views": [{"view_type": "a", "view_type": "b"}]})"),
            "$.objects.a.bom_views[0].view_type: this key is given twice in "
            "its object"},
        refusal_case{"DuplicateUser", R"({"users": ["alice", "alice"]})",
                     "$.users[1]: the same user id as $.users[0]"},
        refusal_case{
            "FaultUnknownCall",
            R"({"faults": [{"call": "ITEM_frobnicate", "status": 1}]})",
            "$.faults[0].call: names no ITK service of the stand-in"},
        refusal_case{"FaultOnMemFree",
                     R"({"faults": [{"call": "MEM_free", "status": 1}]})",
                     "$.faults[0].call: this ITK service returns no status to "
                     "replace"},
        refusal_case{"FaultWithoutStatus",
                     R"({"faults": [{"call": "ITEM_find"}]})",
                     "$.faults[0]: missing key 'status'"},
        refusal_case{"FaultStatusZero",
                     R"({"faults": [{"call": "ITEM_find", "status": 0}]})",
                     "$.faults[0].status: a failing status is not 0"},
        refusal_case{
            "FaultStatusText",
            R"({"faults": [{"call": "ITEM_find", "status": "1"}]})",
            "$.faults[0].status: expected a status number, found a string"},
        refusal_case{
            "FaultMissingObject",
            R"({"faults": [{"call": "ITEM_find", "object": "x", "status": 1}]})",
            "$.faults[0].object: names no object of $.objects"},
        refusal_case{
            "ErrorTextKey", R"({"error_texts": {"oops": "text"}})",
            "$.error_texts.oops: expected a status number as the key"}),
    [](const ::testing::TestParamInfo<refusal_case>& info) {
      // Names each test after its case instead of its index, so adding a case in the middle
      // renames no other test.
      return std::string(info.param.name);
    });

// `levels` of `open` and `close` around `inner`.
std::string nested(std::size_t levels, const std::string& open,
                   const std::string& inner, const std::string& close) {
  // nested(2, "[", "x", "]") gives "[[x]]"; with 0 levels only `inner` is left.
  std::string text;
  // The exact final length, so that 100,000 levels are appended without the buffer growing again
  // and again.
  text.reserve(levels * (open.size() + close.size()) + inner.size());
  for (std::size_t k = 0; k < levels; ++k) text += open;
  text += inner;
  for (std::size_t k = 0; k < levels; ++k) text += close;
  return text;
}

// Nesting 100,000 deep wherever a value may stand is refused by the shape
// the format expects at its first level (the Deep instantiation: CI runs
// it once).
INSTANTIATE_TEST_SUITE_P(
    Deep, FixtureRefusal,
    ::testing::Values(
        refusal_case{"ListsInAProperty",
                     with_objects(R"("a": {"class": "X", "props": {"p": )" +
                                  nested(100000, "[", "\"x\"", "]") + "}}"),
                     "$.objects.a.props.p[0]: expected a string, found a list"},
        refusal_case{
            "ObjectsInAProperty",
            with_objects(R"("a": {"class": "X", "props": {"p": )" +
                         nested(100000, R"({"display": )", "\"x\"", "}") +
                         "}}"),
            "$.objects.a.props.p.display: expected a string or a list of "
            "strings, found an object"},
        refusal_case{
            "ListsAsChildLines",
            with_objects(
                R"("a": {"class": "X", "bom_views": [{"view_type": "view", "children": )" +
                nested(100000, "[", "{}", "]") + "}]}"),
            "$.objects.a.bom_views[0].children[0]: expected an object, found "
            "a list"},
        refusal_case{"ListsInAPreference",
                     R"({"preferences": {"DuDivMapping": )" +
                         nested(100000, "[", "\"I.a=B\"", "]") + "}}",
                     "$.preferences.DuDivMapping[0]: expected a string, found "
                     "a list"},
        refusal_case{"ObjectsUnderAnUnknownKey",
                     nested(100000, R"({"x": )", "1", "}"),
                     "$.x: unknown key"}),
    [](const ::testing::TestParamInfo<refusal_case>& info) {
      // The same naming as for Cases; the Deep prefix keeps the two sets of tests apart and lets a
      // filter pick or skip the costly one.
      return std::string(info.param.name);
    });

// A refusal shows where the fault is and what was expected, never the
// fixture's own text: a syntax error in a preference holding a password
// does not quote what the parser last read.
TEST(FixtureRefusal, QuotesNoFixtureText) {
  // No reset is needed: each load below must fail, so the model that happens to be there plays no
  // part.
  host::server& server = host::server::get();
  const std::string secret = "Unclosed-Secret-99";
  // Three of these are broken JSON at or just after the secret: a quote left open, a raw line
  // break within a string, and the secret repeated outside quotes. The other two parse well and
  // are refused for their content, a login that names no user and a user given twice, so messages
  // from both stages are covered.
  const std::vector<std::string> fixtures = {
      R"({"preferences": {"DuDivDbInfo": ["s", "", "u", ")" + secret +
          R"(, "c"]}})",
      R"({"preferences": {"DuDivDbInfo": ["s", "", "u", ")" + secret + "\n",
      R"({"login": ")" + secret + R"("})",
      R"({"users": [")" + secret + R"(", ")" + secret + R"("]})",
      R"({"preferences": {"DuDivDbInfo": [")" + secret + R"(" )" + secret +
          "]}}",
  };
  for (const std::string& fixture : fixtures) {
    // Prints the fixture with a failure, as the checks in the loop do not say which one they were
    // looking at.
    SCOPED_TRACE(fixture);
    try {
      server.load_fixture_text(fixture, "bad.json");
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining fixtures are still tried.
      ADD_FAILURE() << "loaded";
    } catch (const host::fixture_error& e) {
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos)
          << e.what();
      // Checked apart from the secret: a quote of the input that was cut short would not hold the
      // whole secret and would pass the check above.
      EXPECT_EQ(std::string(e.what()).find("last read"), std::string::npos);
    }
  }
}

// A duplicate key a million levels down is refused at once, and the
// refusal stays one short line: the path shows its first and last steps.
TEST(FixtureRefusal, DeepPathIsCapped) {
  // Written out in full, the path would take three bytes, "[0]", for each level, about 3,000,000
  // in all. That is what the 600-byte limit below is set against.
  const int depth = 1000000;
  // The brackets balance, four braces opened here and four closed at the end, so the fixture is
  // well-formed JSON. It has two faults: a list within a property's list, which the
  // ListsInAProperty case sees refused at p[0], and the duplicate key at the bottom. The message
  // expected below is the one for the duplicate key, so that check has to come before the one for
  // the shape.
  std::string fixture = R"({"objects": {"a": {"class": "X", "props": {"p": )";
  for (int k = 0; k < depth; ++k) fixture += "[";
  fixture += R"({"k": 1, "k": 2})";
  for (int k = 0; k < depth; ++k) fixture += "]";
  fixture += "}}}}";
  try {
    host::server::get().load_fixture_text(fixture, "deep.json");
    FAIL() << "loaded";
  } catch (const host::fixture_error& e) {
    const std::string what = e.what();
    EXPECT_LT(what.size(), 600u) << what.substr(0, 600);
    // The first steps are kept, so the reader still learns which object and property are meant.
    EXPECT_EQ(what.rfind("deep.json: $.objects.a.props.p[0][0]", 0), 0u)
        << what.substr(0, 200);
    // The end of the note that stands in the path for the levels left out.
    EXPECT_NE(what.find("levels)..."), std::string::npos);
    // The last steps are kept too, down to the key given twice.
    EXPECT_NE(what.find("[0][0].k: this key is given twice"), std::string::npos)
        << what;
  }
}

// The fixture is UTF-8, and each text is read back through the C calls and compared with gbk() of
// the same words. One text of each kind is covered: class, property, preference, user, view type,
// handler and error text.
TEST(Fixture, TextsBecomeGbk) {
  host::server& server = host::server::get();
  server.reset();
  server.load_fixture_text(R"({
    "login": "张三",
    "users": ["张三"],
    "preferences": { "DuDivMailReceiver": ["张三", "李四"] },
    "objects": {
      "form": { "class": "零件版本零件版本零件版本零件版本",
                "props": { "zr3_llfs": "直接领料",
                           "list": ["一", "二"],
                           "pair": { "display": "显示", "stored": "存储" } },
                "bom_views": [ { "view_type": "视图" } ] }
    },
    "workflow": { "handlers": ["引用带更改通知单"] },
    "error_texts": { "7": "错误" }
  })",
                           "gbk.json");
  tag_t form = server.tag_of("form");

  // 16 Chinese characters: 48 bytes of UTF-8, 32 of GBK, so it fits.
  tag_t type = NULLTAG;
  // One byte more than the longest name, for the closing NUL. The class used here fills the 32
  // bytes exactly, so a smaller buffer would be overrun.
  char class_name[TCTYPE_class_name_size_c + 1] = {};
  TCTYPE_ask_object_type(form, &type);
  EXPECT_EQ(TCTYPE_ask_class_name(type, class_name), 0);
  EXPECT_EQ(std::string(class_name), gbk("零件版本零件版本零件版本零件版本"));

  // What the two read calls should give: AOM_UIF_ask_value the display text, AOM_ask_value_string
  // the stored one. They differ only for "pair", which sets both; a plain string answers both
  // calls alike, and a list is joined with commas, so "一" and "二" read as "一,二".
  struct read_case {
    const char* property;
    std::string display, stored;
  };
  for (const read_case& r :
       {read_case{"zr3_llfs", gbk("直接领料"), gbk("直接领料")},
        read_case{"list", gbk("一,二"), gbk("一,二")},
        read_case{"pair", gbk("显示"), gbk("存储")}}) {
    // Null until a call sets it. The comparison then shows "-" for a read that gave nothing, as
    // building a std::string from a null pointer is undefined.
    char* display = nullptr;
    char* stored = nullptr;
    AOM_UIF_ask_value(form, r.property, &display);
    AOM_ask_value_string(form, r.property, &stored);
    EXPECT_EQ(std::string(display != nullptr ? display : "-"), r.display);
    EXPECT_EQ(std::string(stored != nullptr ? stored : "-"), r.stored);
    // The caller owns the strings it was given; one left unreleased would show in the count of
    // outstanding blocks at the end.
    MEM_free(display);
    MEM_free(stored);
  }

  int count = 0;
  char** values = nullptr;
  PREF_ask_char_values("DuDivMailReceiver", &count, &values);
  // Stops the test here if the count is wrong, as values[1] would then be read out of bounds.
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::string(values[1]), gbk("李四"));
  // One call releases the array together with its strings; freeing values[0] or values[1] by
  // itself would be wrong.
  MEM_free(values);

  tag_t user = NULLTAG;
  char* login = nullptr;
  // The id must be passed in GBK, since that is the form in which the model holds it.
  EXPECT_EQ(SA_find_user2(gbk("张三").c_str(), &user), 0);
  EXPECT_NE(user, NULLTAG);
  // Gives the user logged in, named by "login" in the fixture, and sets `user` again.
  POM_get_user(&login, &user);
  EXPECT_EQ(std::string(login != nullptr ? login : "-"), gbk("张三"));
  MEM_free(login);

  int bvr_count = 0;
  tag_t* bvrs = nullptr;
  tag_t bom_view = NULLTAG, view_type = NULLTAG;
  char* view_name = nullptr;
  // The view type's name is four steps from the object: its BOM view revision, that one's BOM
  // view, the view's type, and the type's name. Each call takes the tag that the one before it
  // returned, so the order cannot change.
  ITEM_rev_list_bom_view_revs(form, &bvr_count, &bvrs);
  ASSERT_EQ(bvr_count, 1);
  PS_ask_bom_view_of_bvr(bvrs[0], &bom_view);
  PS_ask_bom_view_type(bom_view, &view_type);
  PS_ask_view_type_name(view_type, &view_name);
  EXPECT_EQ(std::string(view_name != nullptr ? view_name : "-"), gbk("视图"));
  MEM_free(view_name);
  MEM_free(bvrs);

  char* error = nullptr;
  // The key "7" is text in the fixture, as JSON keys must be, and answers the number 7 here.
  EMH_ask_error_text(7, &error);
  EXPECT_EQ(std::string(error != nullptr ? error : "-"), gbk("错误"));
  MEM_free(error);

  EXPECT_EQ(server.workflow_handlers(),
            std::vector<std::string>{gbk("引用带更改通知单")});
  // Zero only because each string and array above was released; a new read in this test needs its
  // own MEM_free.
  EXPECT_EQ(server.outstanding_blocks(), 0u);
}

TEST(Fixture, LoadKeepsRegistrationsAndStartsTheRestAnew) {
  // Puts the library's handlers and exits in the server before the first load, as they are what
  // both loads must leave in place.
  register_library();
  host::server& server = host::server::get();
  const std::size_t registered = server.handlers().size();
  // Pins the number first; otherwise the comparison after the second load could pass with no
  // handler registered at all.
  ASSERT_EQ(registered, 7u);
  // The first fixture and the calls after it leave a trace of each kind that the second load has
  // to clear: a call count, an outstanding block, a bad free, a fault, an envelope and a printed
  // text.
  const std::string first = R"({
    "users": ["alice"],
    "preferences": { "P": ["1"] },
    "faults": [ { "call": "SA_find_user2", "status": 9 } ]
  })";
  server.load_fixture_text(first, "first.json");
  int count = 0;
  char** values = nullptr;
  PREF_ask_char_values("P", &count, &values);  // left outstanding
  // The address of a local variable is no block that the ITK calls handed out, so releasing it is
  // a bad free for the next load to clear.
  int local = 0;
  MEM_free(&local);
  tag_t user = NULLTAG;
  // The fixture's fault sets the status to 9, although "alice" is a user.
  EXPECT_EQ(SA_find_user2("alice", &user), 9);
  tag_t envelope = NULLTAG;
  MAIL_create_envelope("s", "", &envelope);
  TC_printf("%s", "");
  // One block for the preference's values, which shows that the array and its two kinds of
  // content, pointers and strings, count together.
  EXPECT_EQ(server.outstanding_blocks(), 1u);

  server.load_fixture_text(R"({"users": ["alice"]})", "second.json");
  EXPECT_EQ(server.handlers().size(), registered);
  EXPECT_EQ(server.exits().size(), 2u);
  // `values` has not been released yet: the count starts anew with the load, and the memory itself
  // stays valid until the MEM_free below.
  EXPECT_EQ(server.outstanding_blocks(), 0u);
  EXPECT_EQ(server.bad_frees(), 0u);
  // The first fixture's one call to this service is no longer counted.
  EXPECT_EQ(server.calls("PREF_ask_char_values"), 0u);
  EXPECT_TRUE(server.outbox().empty());
  EXPECT_TRUE(server.tc_printf_texts().empty());
  EXPECT_EQ(SA_find_user2("alice", &user), 0);  // the fault went with it
  EXPECT_NE(user, NULLTAG);
  // A block of the earlier fixture is still released, without a bad free.
  MEM_free(values);
  EXPECT_EQ(server.bad_frees(), 0u);
}

TEST(Fixture, FromAFile) {
  temp_dir dir;
  const std::string path = dir.file("plant.json");
  {
    // The braces around the stream close it, and so write out its buffer, before the server opens
    // the file. Binary mode keeps the bytes as given on Windows too.
    std::ofstream out(path, std::ios::binary);
    out << R"({"objects": {"frame": {"class": "Item"}}})";
  }
  host::server& server = host::server::get();
  server.reset();
  server.load_fixture_file(path);
  EXPECT_NE(server.tag_of("frame"), NULLTAG);
  try {
    server.load_fixture_file(dir.file("missing.json"));
    FAIL() << "loaded a missing file";
  } catch (const host::fixture_error& e) {
    // A file that cannot be read has no place inside it to name, so the path is the bare root "$".
    // The reason after it is left unchecked.
    EXPECT_EQ(
        std::string(e.what()).rfind(dir.file("missing.json") + ": $: ", 0), 0u)
        << e.what();
  }
  // A failed load from a file keeps the earlier model, just as a refused text does.
  EXPECT_NE(server.tag_of("frame"), NULLTAG);
}

// Collects tags of different kinds, objects, task, users, types, relation and BOM views, and
// compares them with one another: a tag shared between two kinds would let a call given the wrong
// sort of tag seem to work.
TEST(Fixture, EveryThingGetsItsOwnTag) {
  host::server& server = host::server::get();
  server.reset();
  server.load_fixture_text(R"({
    "users": ["alice", "bob"],
    "objects": {
      "a": { "class": "PartRevision", "bom_views": [ { "view_type": "view" } ] },
      "b": { "class": "PartRevision" }
    }
  })",
                           "tags.json");
  std::vector<tag_t> tags = {server.tag_of("a"), server.tag_of("b"),
                             server.root_task()};
  // Users have no fixture key that tag_of could look up here, so their tags come from the call
  // that finds them by id.
  for (const char* id : {"alice", "bob"}) {
    tag_t user = NULLTAG;
    SA_find_user2(id, &user);
    tags.push_back(user);
  }
  tag_t type = NULLTAG, relation = NULLTAG, bom_view = NULLTAG,
        view_type = NULLTAG;
  TCTYPE_ask_object_type(server.tag_of("a"), &type);
  // This relation type is not named in the fixture, yet it must have a tag that clashes with none
  // of the fixture's own.
  GRM_find_relation_type("IMAN_master_form", &relation);
  int count = 0;
  tag_t* bvrs = nullptr;
  ITEM_rev_list_bom_view_revs(server.tag_of("a"), &count, &bvrs);
  // bvrs[0] is read next and needs at least one entry.
  ASSERT_EQ(count, 1);
  PS_ask_bom_view_of_bvr(bvrs[0], &bom_view);
  PS_ask_bom_view_type(bom_view, &view_type);
  // Brings the list to ten: two objects, the root task, two users and these five.
  tags.insert(tags.end(), {type, relation, bvrs[0], bom_view, view_type});
  MEM_free(bvrs);
  // Each tag is compared with those before it, which covers each pair once: 45 pairs for ten tags.
  // The check against NULLTAG also catches a lookup above that failed, since the statuses there
  // are not looked at.
  for (std::size_t k = 0; k < tags.size(); ++k) {
    EXPECT_NE(tags[k], NULLTAG) << k;
    for (std::size_t j = 0; j < k; ++j) EXPECT_NE(tags[k], tags[j]) << k;
  }
}

// The model holds each text once for every use of it: a key, an item id, a
// property's name and its value may be the same bytes and still answer
// each as its own, and an item's revisions stay in fixture order when
// other items' revisions come between them.
TEST(Fixture, TextsSharedBetweenUsesStayEachUsesOwn) {
  host::server& server = host::server::get();
  server.reset();
  // "X" is the id of both items, a property's name and another property's value; "i1" is a key and
  // a value; "A" is a revision id and a name. Item i2 stands before i1, and its revision rb stands
  // between i1's ra and rc, so a mix-up of uses or of order changes an answer below.
  server.load_fixture_text(R"({
    "objects": {
      "i2": { "class": "Item", "props": { "item_id": "X", "X": "i1" } },
      "i1": { "class": "Item", "props": { "item_id": "X", "object_name": "X" } },
      "ra": { "class": "PartRevision", "item": "i1",
              "props": { "item_revision_id": "A" } },
      "rb": { "class": "PartRevision", "item": "i2",
              "props": { "item_revision_id": "A" } },
      "rc": { "class": "PartRevision", "item": "i1",
              "props": { "item_revision_id": "B", "object_name": "A" } }
    }
  })",
                           "shared.json");
  // Copies the tags into a vector and releases the array at once, so callers have nothing to free.
  // An id that no item has is no error: the status is 0 and the vector is empty.
  auto found = [](const char* id) {
    int count = 0;
    tag_t* items = nullptr;
    EXPECT_EQ(ITEM_find(id, &count, &items), 0);
    std::vector<tag_t> out(items, items + count);
    MEM_free(items);
    return out;
  };
  // Two items may share an id; both are found, in fixture order.
  EXPECT_EQ(found("X"),
            (std::vector<tag_t>{server.tag_of("i2"), server.tag_of("i1")}));
  // Each of the first three occurs in the fixture, but as a key, a revision id or a property's
  // name, not as an item id. The last occurs nowhere.
  for (const char* id : {"i1", "A", "item_id", "nowhere"})
    EXPECT_TRUE(found(id).empty()) << id;

  tag_t latest = NULLTAG, rev = NULLTAG;
  // The latest revision is the last one in fixture order that belongs to the item: rc for i1, with
  // rb in between passed over, and rb for i2.
  ITEM_ask_latest_rev(server.tag_of("i1"), &latest);
  EXPECT_EQ(latest, server.tag_of("rc"));
  ITEM_ask_latest_rev(server.tag_of("i2"), &latest);
  EXPECT_EQ(latest, server.tag_of("rb"));
  // Both items have the id "X", but only i1 has a revision "B". The search must not give up at i2,
  // which comes first and has only "A".
  EXPECT_EQ(ITEM_find_rev("X", "B", &rev), 0);
  EXPECT_EQ(rev, server.tag_of("rc"));

  // A property asked of an object that lacks it must fail, even where the same word is in use
  // elsewhere: "X" is a property of i2 but only a value in i1.
  struct read_case {
    const char* object;
    const char* property;
    const char* value;  // nullptr: no such property
  };
  for (const read_case& r :
       {read_case{"i2", "X", "i1"}, read_case{"i1", "X", nullptr},
        read_case{"i1", "object_name", "X"},
        read_case{"rc", "object_name", "A"},
        read_case{"ra", "object_name", nullptr}}) {
    // Set to null afresh for each case, so that a failed read cannot leave the pointer of the case
    // before, already released, to be freed a second time.
    char* value = nullptr;
    const int status =
        AOM_ask_value_string(server.tag_of(r.object), r.property, &value);
    // Only the failure itself is checked, not which status it gives.
    if (r.value == nullptr) {
      EXPECT_NE(status, 0) << r.object << "." << r.property;
    } else {
      EXPECT_EQ(std::string(value != nullptr ? value : "-"), r.value)
          << r.object << "." << r.property;
    }
    MEM_free(value);
  }
  EXPECT_EQ(server.outstanding_blocks(), 0u);
}

}  // namespace
}  // namespace dudiv::testing
