/*
 * Turns the JSON text of a fixture into a model_store, or throws one fixture_error that names the
 * file, the JSON path and the reason. The text is checked as UTF-8 and parsed through fixture_sax,
 * which builds the tree and notes duplicate keys and the order of the objects. The loader then
 * walks the tree section by section, in an order set by what refers to what, and converts texts to
 * the server's character set. Objects are read in two passes, so that they can refer to each other
 * in any order, and items and revisions are tied together at the end.
 */
#include "fixture_loader.h"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "text/char_class.h"
#include "text/server_text.h"

namespace dudiv::host {
namespace {

using json_value = nlohmann::json;

// A refusal is one line, shown as the `dudiv` command shows a text: what
// could end or reorder a line in the fixture's own texts (UTF-8) is shown
// escaped.
std::string printable(const std::string& text) {
  std::string out;
  text::append_escaped(text::charset::utf8, text::destination::terminal, text,
                       &out);
  return out;
}

// The key is escaped here, once, so a finished path can go into a message as it is. "$.objects"
// and "A1" give "$.objects.A1".
std::string member(const std::string& path, const std::string& key) {
  return path + "." + printable(key);
}

std::string element(const std::string& path, std::size_t k) {
  return path + "[" + std::to_string(k) + "]";
}

// "$" and the steps of a JSON path; of a path deeper than 40 steps, the
// first 20 and the last 20 around the number left out, and no step longer
// than 200 bytes, so that a refusal stays a line a person can read.
std::string capped_path(const std::vector<std::string>& steps) {
  constexpr std::size_t kShown = 20;
  constexpr std::size_t kLongestStep = 200;
  auto step = [&steps](std::size_t k) {
    const std::string& s = steps[k];
    if (s.size() <= kLongestStep) return s;
    // Not inside a character: the cut text stays UTF-8.
    std::size_t cut = kLongestStep;
    // A byte of the form 10xxxxxx continues a character, so the cut moves back to that character's
    // first byte. If a three-byte character fills bytes 199 to 201, the cut goes from 200 to 199.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
      --cut;
    return s.substr(0, cut) + "...";
  };
  std::string out = "$";
  // Up to 40 steps are shown whole. Of 45, steps 0 to 19 and 25 to 44 remain, with "...(5
  // levels)..." between them.
  if (steps.size() <= 2 * kShown) {
    for (std::size_t k = 0; k < steps.size(); ++k) out += step(k);
    return out;
  }
  for (std::size_t k = 0; k < kShown; ++k) out += step(k);
  out += "...(" + std::to_string(steps.size() - 2 * kShown) + " levels)...";
  for (std::size_t k = steps.size() - kShown; k < steps.size(); ++k)
    out += step(k);
  return out;
}

const char* shape_of(const json_value& value) {
  switch (value.type()) {
    case json_value::value_t::null:
      return "null";
    case json_value::value_t::boolean:
      return "a boolean";
    case json_value::value_t::string:
      return "a string";
    case json_value::value_t::array:
      return "a list";
    case json_value::value_t::object:
      return "an object";
    // Signed, unsigned and floating-point numbers are separate types in the library and share this
    // name.
    default:
      return "a number";
  }
}

// Offset of the first byte that does not belong to well-formed UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF); npos when none.
std::size_t invalid_utf8_at(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t k = 0;
  while (k < text.size()) {
    unsigned char lead = bytes[k];
    std::size_t length = 0;
    // Only the second byte's range depends on the lead byte. The narrower ranges below shut out
    // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4). E0 80 80 is refused
    // because 80 lies below A0.
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) {
      ++k;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Reached by a continuation byte without a lead, by C0 and C1, which could only start
      // overlong forms, and by F5 and above.
      return k;
    }
    // Tested before the later bytes are read, so a character cut off by the end of the text causes
    // no read past it. The offset returned is that of the lead byte.
    if (k + length > text.size()) return k;
    if (bytes[k + 1] < low || bytes[k + 1] > high) return k;
    for (std::size_t n = 2; n < length; ++n) {
      if (bytes[k + n] < 0x80 || bytes[k + n] > 0xBF) return k;
    }
    k += length;
  }
  return std::string_view::npos;
}

std::string line_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1, line_start = 0;
  for (std::size_t k = 0; k < offset && k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " +
         std::to_string(offset - line_start + 1);
}

// Builds the JSON tree as nlohmann's own parser does, and sees what the
// tree cannot show afterwards: a key given twice in one object, and the
// order of the keys of $.objects (a JSON object keeps none).
class fixture_sax {
 public:
  fixture_sax(json_value* root, std::vector<std::string>* object_order)
      : root_(root), object_order_(object_order) {}

  // A false result would stop the parser. The address from add is not null, so the value callbacks
  // let the parse go on.
  bool null() { return add(json_value(nullptr)) != nullptr; }
  bool boolean(bool value) { return add(json_value(value)) != nullptr; }
  bool number_integer(json_value::number_integer_t value) {
    return add(json_value(value)) != nullptr;
  }
  bool number_unsigned(json_value::number_unsigned_t value) {
    return add(json_value(value)) != nullptr;
  }
  bool number_float(json_value::number_float_t value,
                    const json_value::string_t&) {
    return add(json_value(value)) != nullptr;
  }
  bool string(json_value::string_t& value) {
    return add(json_value(std::move(value))) != nullptr;
  }
  bool binary(json_value::binary_t& value) {
    return add(json_value::binary(std::move(value))) != nullptr;
  }
  bool start_object(std::size_t) {
    // The parent is still the last open container while add runs, so the new one lands inside it.
    // The pointer kept here stays good until the container closes, because its parent gets no
    // further element before then and so does not move it.
    open_.push_back({add(json_value::object()), std::string()});
    return true;
  }
  bool key(json_value::string_t& key) {
    open_container& object = open_.back();
    // Only the first duplicate is noted and the parse goes on, with the later value replacing the
    // earlier one in the tree. The loader refuses the fixture afterwards, so a syntax error
    // further on is reported first.
    if (object.container->contains(key) && duplicate_path.empty()) {
      // The path reads the current key of each open container, and this one still has the previous
      // key until it is set here.
      open_.back().key = key;
      duplicate_path = path(open_.size());
    }
    // Two open containers with "objects" as the outer key mean that this key belongs directly to
    // $.objects. Keys deeper inside an object see three or more and are not recorded.
    if (open_.size() == 2 && open_[0].key == "objects") {
      object_order_->push_back(key);
    }
    // Moved from last, since the lines above still read the key.
    object.key = std::move(key);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back({add(json_value::array()), std::string()});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) {
    error_message = error.what();
    // Ends the parse: sax_parse returns false and the loader takes the kept message.
    return false;
  }

  // Both are empty unless something went wrong, and are read once the parse has ended.
  std::string duplicate_path, error_message;

 private:
  struct open_container {
    json_value* container;
    std::string key;  // of the value being read, in an object
  };

  // Puts a value where the parse stands: as the root, at the end of the open array, or under the
  // current key of the open object. The result is the value's address inside the tree, which the
  // start callbacks keep as the new open container.
  json_value* add(json_value&& value) {
    if (open_.empty()) {
      *root_ = std::move(value);
      return root_;
    }
    open_container& top = open_.back();
    if (top.container->is_array()) {
      top.container->push_back(std::move(value));
      return &top.container->back();
    }
    json_value& slot = (*top.container)[top.key];
    slot = std::move(value);
    return &slot;
  }

  // The path of the value being read in open container `depth`, built
  // once, when a refusal needs it; a deep one shows its first and last
  // steps (capped_path).
  std::string path(std::size_t depth) const {
    std::vector<std::string> steps;
    steps.reserve(depth);
    // An array on the way has already received the container being read inside it, so its last
    // index is the current one: with three elements so far the step is "[2]".
    for (std::size_t k = 0; k < depth; ++k) {
      steps.push_back(
          open_[k].container->is_object()
              ? "." + printable(open_[k].key)
              : "[" + std::to_string(open_[k].container->size() - 1) + "]");
    }
    return capped_path(steps);
  }

  json_value* root_;
  std::vector<std::string>* object_order_;
  std::vector<open_container> open_;
};

// Serves one fixture: run moves the model out at its end, so a second run would have none to fill.
// If a check throws, the half-built model goes with the loader.
class loader {
 public:
  explicit loader(const std::string& file)
      : file_(file), model_(std::make_unique<model_store>()) {}

  std::unique_ptr<model_store> run(std::string_view json) {
    json_value top = parse(json);
    if (!top.is_object()) {
      fail("$", std::string("expected an object, found ") + shape_of(top));
    }
    expect_keys(top, "$",
                {"login", "users", "preferences", "objects", "workflow",
                 "faults", "error_texts"});
    // The order follows the references, not the order in the file: login and the owners of objects
    // look up users, while workflow and faults look up objects. A login without a users section is
    // therefore refused as naming no user.
    if (top.contains("users")) load_users(top["users"], "$.users");
    if (top.contains("login")) load_login(top["login"], "$.login");
    if (top.contains("preferences")) {
      load_preferences(top["preferences"], "$.preferences");
    }
    if (top.contains("objects")) {
      load_objects(top["objects"], "$.objects");
      // The rest refers to objects by key alone: their part of the tree,
      // nearly all of it, goes now.
      top.erase("objects");
    }
    if (top.contains("workflow")) {
      load_workflow(top["workflow"], "$.workflow");
    }
    if (top.contains("faults")) load_faults(top["faults"], "$.faults");
    if (top.contains("error_texts")) {
      load_error_texts(top["error_texts"], "$.error_texts");
    }
    // The pools have their final size now, so the spare room left from growing can be given back.
    model_->texts.shrink_to_fit();
    model_->properties.shrink_to_fit();
    model_->display_values.shrink_to_fit();
    model_->tag_lists.shrink_to_fit();
    return std::move(model_);
  }

 private:
  [[noreturn]] void fail(const std::string& path,
                         const std::string& what) const {
    // Does not return, so the code after a check may rely on what was checked.
    throw fixture_error(file_ + ": " + path + ": " + what);
  }

  // The JSON tree, after the checks the tree itself cannot show: valid
  // UTF-8 and no key twice in one object. Records the order of the
  // objects' keys, which a JSON object does not keep.
  json_value parse(std::string_view json) {
    // Comes first, so that the parser and the messages built later deal only with well-formed
    // UTF-8.
    std::size_t bad = invalid_utf8_at(json);
    if (bad != std::string_view::npos) {
      fail("$", "invalid UTF-8 at " + line_column(json, bad));
    }
    json_value top;
    fixture_sax sax(&top, &object_order_);
    if (!json_value::sax_parse(json.begin(), json.end(), &sax)) {
      // The parser's own words, without what it last read: that is fixture
      // text, and may be a password.
      std::string what = sax.error_message;
      const std::size_t read = what.find("; last read:");
      if (read != std::string::npos) what.erase(read);
      std::size_t at = what.find("parse error at ");
      if (at != std::string::npos) {
        fail("$", "invalid JSON at " + what.substr(at + 15));
      }
      // Other messages of the parser, such as that of a number out of range, lack those words and
      // are reduced to this.
      fail("$", "invalid JSON");
    }
    if (!sax.duplicate_path.empty()) {
      fail(sax.duplicate_path, "this key is given twice in its object");
    }
    return top;
  }

  void expect_keys(const json_value& object, const std::string& path,
                   std::initializer_list<const char*> known) const {
    // Refusing unknown keys keeps a misspelt one from being ignored: "target" in the workflow
    // gives "$.workflow.target: unknown key" and the list of keys known there.
    for (const auto& entry : object.items()) {
      bool found = false;
      for (const char* key : known) found = found || entry.key() == key;
      if (found) continue;
      std::string list;
      for (const char* key : known)
        list += (list.empty() ? "" : ", ") + std::string(key);
      fail(member(path, entry.key()), "unknown key (known here: " + list + ")");
    }
  }

  void expect(bool ok, const json_value& value, const std::string& path,
              const char* expected) const {
    if (!ok) {
      fail(path,
           std::string("expected ") + expected + ", found " + shape_of(value));
    }
  }

  const json_value& required(const json_value& object, const char* key,
                             const std::string& path) const {
    // Looking up a missing key in a const object is undefined in the library, so presence is
    // tested first. The path in the message is that of the object, since the key has no place in
    // the file.
    if (!object.contains(key))
      fail(path, std::string("missing key '") + key + "'");
    return object[key];
  }

  std::string server_text(const std::string& utf8,
                          const std::string& path) const {
    // A C string ends at a NUL: the server would hold less than the text.
    if (utf8.find('\0') != std::string::npos) {
      fail(path, "the text holds a NUL character (\\u0000)");
    }
    bool ascii = true;
    for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // ASCII text is taken over unchanged, without a conversion.
    if (ascii) return utf8;
    std::string out;
    if (!text::utf8_to_server(utf8, &out)) {
      // The text itself is not shown: it may be a password.
      fail(path, std::string("the text has no ") +
                     text::charset_name(text::server_charset()) +
                     " form (character " +
                     std::to_string(text::first_without_form(utf8)) +
                     " has none)");
    }
    return out;
  }

  std::string text(const json_value& value, const std::string& path) const {
    // Has to come before get_ref, which throws the library's own exception for another type,
    // without file or path.
    expect(value.is_string(), value, path, "a string");
    return server_text(value.get_ref<const std::string&>(), path);
  }

  std::vector<std::string> texts(const json_value& value,
                                 const std::string& path) const {
    expect(value.is_array(), value, path, "a list of strings");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (std::size_t k = 0; k < value.size(); ++k) {
      out.push_back(text(value[k], element(path, k)));
    }
    return out;
  }

  int status_value(const json_value& value, const std::string& path) const {
    expect(value.is_number_integer(), value, path, "a status number");
    // Non-negative numbers are held as unsigned and negative ones as signed, and each is compared
    // in its own type: read as signed, a huge unsigned value could turn negative. 2147483648 is
    // refused, 2147483647 passes. A number such as 1.0 was refused above as not an integer.
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() > INT_MAX
                                   : (value.get<std::int64_t>() < INT_MIN ||
                                      value.get<std::int64_t>() > INT_MAX)) {
      fail(path, "the status " + value.dump() + " is no int");
    }
    int status = value.get<int>();
    // A status of 0 stands for success, so it could not make a call fail.
    if (status == 0) fail(path, "a failing status is not 0");
    return status;
  }

  tag_t object_ref(const json_value& value, const std::string& path) const {
    expect(value.is_string(), value, path, "an object key");
    const std::string& key = value.get_ref<const std::string&>();
    // Object keys are compared in UTF-8, as load_objects stored them, and so are not converted.
    // The lookup works only after index_objects.
    tag_t found = model_->object_by_key(key);
    if (found == NULLTAG) fail(path, "names no object of $.objects");
    return found;
  }

  std::vector<tag_t> object_refs(const json_value& value,
                                 const std::string& path) const {
    expect(value.is_array(), value, path, "a list of object keys");
    std::vector<tag_t> out;
    out.reserve(value.size());
    for (std::size_t k = 0; k < value.size(); ++k) {
      out.push_back(object_ref(value[k], element(path, k)));
    }
    return out;
  }

  tag_t user_ref(const json_value& value, const std::string& path) const {
    // User ids are stored in the server's character set, so the reference is converted before the
    // lookup, unlike an object key.
    std::string id = text(value, path);
    auto found = model_->user_by_id.find(id);
    if (found == model_->user_by_id.end()) {
      fail(path, "names no user of $.users");
    }
    return found->second;
  }

  // The property's texts go to the model's pool as they are read.
  property_record property(const json_value& value,
                           const std::string& path) const {
    property_record property;
    std::vector<std::string> display;
    if (value.is_string()) {
      property.stored = intern(text(value, path));
      property.display_text = property.stored;
      // The one text serves as stored value, display text and only display value, so its id is
      // used again.
      set_display(&property, {property.stored});
    } else if (value.is_array()) {
      display = texts(value, path);
      // ["a","b"] gives the display text "a,b", the same stored text, and a run of the two values.
      // An empty list gives an empty text and an empty run.
      property.display_text = intern(join(display));
      property.stored = property.display_text;
      set_display(&property, display);
    } else if (value.is_null()) {
      // The property exists and has no value.
    } else if (value.is_object() && value.contains("fail")) {
      // This form is handled before the display form, which would refuse "fail" as an unknown key.
      // Another key beside it would have no meaning, so it is refused.
      if (value.size() != 1) {
        fail(path, "a failing property has the key 'fail' alone");
      }
      property.fail_status = status_value(value["fail"], member(path, "fail"));
    } else if (value.is_object()) {
      expect_keys(value, path, {"display", "stored"});
      const json_value& given = required(value, "display", path);
      std::string display_path = member(path, "display");
      if (given.is_string()) {
        display.push_back(text(given, display_path));
      } else {
        expect(given.is_array(), given, display_path,
               "a string or a list of strings");
        display = texts(given, display_path);
      }
      // Here the two texts may differ: the display side may be a list and is joined, while
      // "stored" is required and is a single string.
      property.display_text = intern(join(display));
      property.stored =
          intern(text(required(value, "stored", path), member(path, "stored")));
      set_display(&property, display);
    } else {
      // The condition is false, so this throws, and the return below is not reached from here.
      expect(false, value, path,
             "a string, a list of strings, null, {\"display\", \"stored\"} "
             "or {\"fail\"}");
    }
    return property;
  }

  text_id intern(const std::string& text) const {
    // Callable from const methods because the pointer is const there, not the model it points at.
    return model_->texts.intern(text);
  }

  void set_display(property_record* property,
                   const std::vector<std::string>& values) const {
    // The run starts at the present end of the pool, so its start is taken before anything is
    // added. With 5 values in the pool, two new ones give first 5 and count 2. Positions, unlike
    // pointers, stay valid when the pool grows.
    property->display.first =
        static_cast<std::uint32_t>(model_->display_values.size());
    property->display.count = static_cast<std::uint32_t>(values.size());
    for (const std::string& v : values)
      model_->display_values.push_back(intern(v));
  }

  void set_display(property_record* property,
                   std::initializer_list<text_id> values) const {
    property->display.first =
        static_cast<std::uint32_t>(model_->display_values.size());
    property->display.count = static_cast<std::uint32_t>(values.size());
    for (text_id v : values) model_->display_values.push_back(v);
  }

  static std::string join(const std::vector<std::string>& values) {
    std::string joined;
    for (std::size_t k = 0; k < values.size(); ++k) {
      // Commas inside a value are not escaped: ["a,b"] and ["a","b"] both give "a,b", and only the
      // display run tells them apart.
      if (k > 0) joined += ',';
      joined += values[k];
    }
    return joined;
  }

  // A run of the model's property list, sorted by name; of two names
  // that became one text, the first.
  property_list properties(const json_value& value,
                           const std::string& path) const {
    expect(value.is_object(), value, path, "an object of properties");
    // Gathered aside first, so that the run is sorted and free of duplicates before it enters the
    // model in one piece.
    std::vector<property_record> props;
    props.reserve(value.size());
    for (const auto& entry : value.items()) {
      std::string entry_path = member(path, entry.key());
      const text_id name = intern(server_text(entry.key(), entry_path));
      props.push_back(property(entry.value(), entry_path));
      // Set afterwards, because the record just pushed was built without a name.
      props.back().name = name;
    }
    const model_store& model = *model_;
    auto by_name = [&model](const property_record& a,
                            const property_record& b) {
      return model.text(a.name) < model.text(b.name);
    };
    // Stable, so records with the same name stay in the order they were read and the erase below
    // keeps the first. Two different UTF-8 keys can meet here if the server's character set gives
    // both the same text.
    std::stable_sort(props.begin(), props.end(), by_name);
    props.erase(
        std::unique(props.begin(), props.end(),
                    [](const property_record& a, const property_record& b) {
                      // Comparing ids is enough only as long as intern gives equal texts one id.
                      return a.name == b.name;
                    }),
        props.end());
    property_list list;
    list.first = static_cast<std::uint32_t>(model_->properties.size());
    list.count = static_cast<std::uint32_t>(props.size());
    model_->properties.insert(model_->properties.end(), props.begin(),
                              props.end());
    return list;
  }

  // A run of the model's tag lists.
  range tag_run(const std::vector<tag_t>& tags) const {
    range r;
    r.first = static_cast<std::uint32_t>(model_->tag_lists.size());
    r.count = static_cast<std::uint32_t>(tags.size());
    model_->tag_lists.insert(model_->tag_lists.end(), tags.begin(), tags.end());
    return r;
  }

  void load_users(const json_value& value, const std::string& path) {
    expect(value.is_array(), value, path, "a list of user ids");
    for (std::size_t k = 0; k < value.size(); ++k) {
      std::string user_path = element(path, k);
      std::string id = text(value[k], user_path);
      if (id.empty()) fail(user_path, "a user id is empty");
      auto earlier = model_->user_by_id.find(id);
      if (earlier != model_->user_by_id.end()) {
        // Each list element adds one user, so the index of the earlier user is also its place in
        // the list. If element 3 repeats element 0, the message points at "$.users[0]".
        const std::size_t first = model_->entity(earlier->second).index;
        fail(user_path, "the same user id as " + element(path, first));
      }
      model_->users.push_back({id});
      // The record is added first, so its index, size - 1, is known when the tag is made.
      tag_t tag =
          model_->add(entity_kind::user,
                      static_cast<std::uint32_t>(model_->users.size() - 1));
      model_->user_by_id.emplace(id, tag);
    }
  }

  void load_login(const json_value& value, const std::string& path) {
    model_->login_user = user_ref(value, path);
  }

  void load_preferences(const json_value& value, const std::string& path) {
    expect(value.is_object(), value, path, "an object of preferences");
    for (const auto& entry : value.items()) {
      std::string pref_path = member(path, entry.key());
      model_->preferences[server_text(entry.key(), pref_path)] =
          texts(entry.value(), pref_path);
    }
  }

  void load_objects(const json_value& value, const std::string& path) {
    expect(value.is_object(), value, path, "an object of objects");
    // The callback saw every key of $.objects in order; without duplicates
    // (refused by now) these are exactly the object's keys.
    if (object_order_.size() != value.size()) {
      // Falls back to the tree's own order. Keys, bodies and model objects are matched by position
      // below, so the key list must cover the object exactly.
      object_order_.clear();
      for (const auto& entry : value.items())
        object_order_.push_back(entry.key());
    }
    // These point into the JSON tree, which run keeps until this method has returned.
    std::vector<const json_value*> bodies;
    bodies.reserve(object_order_.size());
    model_->objects.reserve(object_order_.size());
    // The first pass gives each object its key and tag and reads nothing else, so that the second
    // can resolve a reference to an object further down the file.
    for (const std::string& key : object_order_) {
      std::string object_path = member(path, key);
      if (key.empty()) fail(object_path, "an object key is empty");
      const json_value& body = value[key];
      expect(body.is_object(), body, object_path, "an object");
      bodies.push_back(&body);
      model_->objects.emplace_back();
      // The key stays in UTF-8, unlike property names, since it serves only for references within
      // the fixture.
      model_->objects.back().key = intern(key);
      model_->objects.back().tag =
          model_->add(entity_kind::object,
                      static_cast<std::uint32_t>(model_->objects.size() - 1));
    }
    // Between the passes: the references read in load_object are looked up through this index.
    model_->index_objects();
    // These record whether the key was given, which the model cannot show: an item with
    // "revisions": [] lists none on purpose and must not be filled from the revisions that name
    // it.
    std::vector<bool> lists_revisions(bodies.size(), false);
    std::vector<bool> names_item(bodies.size(), false);
    for (std::size_t k = 0; k < bodies.size(); ++k) {
      load_object(k, *bodies[k], member(path, object_order_[k]));
      lists_revisions[k] = bodies[k]->contains("revisions");
      names_item[k] = bodies[k]->contains("item");
    }
    tie_items(lists_revisions, names_item, path);
  }

  void load_object(std::size_t index, const json_value& body,
                   const std::string& path) {
    expect_keys(body, path,
                {"class", "type", "props", "item", "revisions", "master_form",
                 "owner", "bom_views"});
    std::string class_path = member(path, "class");
    std::string class_name = text(required(body, "class", path), class_path);
    if (class_name.empty()) fail(class_path, "the class name is empty");
    // Measured in bytes after conversion, so a name with non-ASCII characters can fit in one
    // server character set and not in another.
    if (class_name.size() > TCTYPE_class_name_size_c) {
      fail(class_path, "the class name is longer than " +
                           std::to_string(TCTYPE_class_name_size_c) +
                           " bytes (" + std::to_string(class_name.size()) +
                           " in " + text::charset_name(text::server_charset()) +
                           ")");
    }
    // Without "type" the class name is the type name too, and a complaint about it points at
    // "class", the key that was written.
    std::string type_path =
        body.contains("type") ? member(path, "type") : class_path;
    std::string type_name =
        body.contains("type") ? text(body["type"], type_path) : class_name;
    if (type_name.empty()) fail(type_path, "the type name is empty");
    tag_t type = model_->intern_type(type_name, class_name);
    // No tag means that the type name is already tied to a different class; one type cannot have
    // two.
    if (type == NULLTAG) {
      auto first = type_paths_.find(type_name);
      fail(type_path, first != type_paths_.end()
                          ? "this type has another class at " + first->second
                          : std::string("this type name is one of the "
                                        "stand-in's own, of another class"));
    }
    // Does nothing when the type is known already, so the path of its first use is kept for the
    // message above.
    type_paths_.emplace(type_name, class_path);

    // Filled as a copy and written back below in one step. The key and tag from the first pass
    // come along with it.
    object_record record = model_->objects[index];
    record.type = type;
    if (body.contains("props")) {
      record.props = properties(body["props"], member(path, "props"));
    }
    if (body.contains("item")) {
      record.item = object_ref(body["item"], member(path, "item"));
    }
    if (body.contains("revisions")) {
      record.revisions =
          tag_run(object_refs(body["revisions"], member(path, "revisions")));
    }
    if (body.contains("master_form")) {
      const json_value& forms = body["master_form"];
      std::string forms_path = member(path, "master_form");
      if (forms.is_string()) {
        // A single key becomes a run of one, the same form as a list.
        record.master_forms = tag_run({object_ref(forms, forms_path)});
      } else {
        expect(forms.is_array(), forms, forms_path,
               "an object key or a list of them");
        record.master_forms = tag_run(object_refs(forms, forms_path));
      }
    }
    if (body.contains("owner")) {
      // Set even when the owner is null, which keeps an object whose owner is empty apart from one
      // that gives no owner at all.
      record.has_owner = true;
      const json_value& owner = body["owner"];
      if (!owner.is_null())
        record.owner = user_ref(owner, member(path, "owner"));
    }
    tag_t self = record.tag;
    // Must happen before load_bom_views, which writes its run straight into the stored object;
    // done afterwards, the copy would overwrite that run.
    model_->objects[index] = record;
    if (body.contains("bom_views")) {
      load_bom_views(index, self, body["bom_views"], member(path, "bom_views"));
    }
  }

  void load_bom_views(std::size_t index, tag_t revision,
                      const json_value& value, const std::string& path) {
    expect(value.is_array(), value, path, "a list of BOM views");
    std::vector<tag_t> bvrs;
    bvrs.reserve(value.size());
    for (std::size_t k = 0; k < value.size(); ++k) {
      const json_value& view = value[k];
      std::string view_path = element(path, k);
      expect(view.is_object(), view, view_path, "an object");
      expect_keys(view, view_path, {"view_type", "top_line", "children"});
      bom_view_revision_record record;
      record.revision = revision;
      record.view_type =
          model_->intern_view_type(text(required(view, "view_type", view_path),
                                        member(view_path, "view_type")));
      if (view.contains("top_line")) {
        record.top_line =
            properties(view["top_line"], member(view_path, "top_line"));
      }
      if (view.contains("children")) {
        const json_value& children = view["children"];
        std::string children_path = member(view_path, "children");
        expect(children.is_array(), children, children_path,
               "a list of child lines");
        record.children.reserve(children.size());
        for (std::size_t c = 0; c < children.size(); ++c) {
          const json_value& child = children[c];
          std::string child_path = element(children_path, c);
          expect(child.is_object(), child, child_path, "an object");
          expect_keys(child, child_path, {"rev", "props"});
          bom_child line;
          // A child line refers to an object by key, and may name one further down the file.
          line.revision = object_ref(required(child, "rev", child_path),
                                     member(child_path, "rev"));
          if (child.contains("props")) {
            line.props =
                properties(child["props"], member(child_path, "props"));
          }
          record.children.push_back(std::move(line));
        }
      }
      // Copied out because the record is moved away on the next line.
      tag_t view_type = record.view_type;
      model_->bom_view_revisions.push_back(std::move(record));
      // A BOM view and its revision point at each other. The revision is stored first to get its
      // tag, the view is made with that tag, and the view's tag is then written back into the
      // revision, which is reached by index.
      std::uint32_t bvr_index =
          static_cast<std::uint32_t>(model_->bom_view_revisions.size() - 1);
      tag_t bvr = model_->add(entity_kind::bom_view_revision, bvr_index);
      model_->bom_views.push_back({bvr, view_type});
      model_->bom_view_revisions[bvr_index].bom_view =
          model_->add(entity_kind::bom_view,
                      static_cast<std::uint32_t>(model_->bom_views.size() - 1));
      bvrs.push_back(bvr);
    }
    // Stored after the loop, once all the tags are known, so that they form one run. An empty list
    // gives an empty run.
    model_->objects[index].bom_view_revisions = tag_run(bvrs);
  }

  // Ties items and revisions both ways: an item without "revisions" gets
  // the revisions that name it, in fixture order; a revision without
  // "item" gets the item that lists it. Then indexes items by item_id.
  void tie_items(const std::vector<bool>& lists_revisions,
                 const std::vector<bool>& names_item, const std::string& path) {
    std::vector<object_record>& objects = model_->objects;
    // Each item's revisions in fixture order, as one run each.
    std::vector<std::pair<std::uint32_t, tag_t>> named;
    for (std::size_t k = 0; k < objects.size(); ++k) {
      if (objects[k].item == NULLTAG) continue;
      std::uint32_t item = model_->entity(objects[k].item).index;
      // An item that lists its revisions itself keeps that list as it is. The index from the tag
      // also fits the flags, because objects were stored in the order of their keys.
      if (!lists_revisions[item]) named.emplace_back(item, objects[k].tag);
    }
    // Brings the revisions of one item together and, being stable, leaves them in fixture order.
    // With (1,a), (0,b), (1,c) the result is (0,b), (1,a), (1,c): item 0 gets b, item 1 gets a and
    // c.
    std::stable_sort(named.begin(), named.end(),
                     [](const std::pair<std::uint32_t, tag_t>& a,
                        const std::pair<std::uint32_t, tag_t>& b) {
                       return a.first < b.first;
                     });
    for (std::size_t k = 0; k < named.size();) {
      std::vector<tag_t> revisions;
      std::size_t end = k;
      for (; end < named.size() && named[end].first == named[k].first; ++end)
        revisions.push_back(named[end].second);
      objects[named[k].first].revisions = tag_run(revisions);
      // The entry at k matches itself, so end is past k and the loop advances.
      k = end;
    }
    for (std::size_t k = 0; k < objects.size(); ++k) {
      if (!lists_revisions[k]) continue;
      tag_t item = objects[k].tag;
      // No run is added to the tag lists in this loop, so the span stays valid.
      const tag_span revisions = model_->tags_of(objects[k].revisions);
      for (std::size_t r = 0; r < revisions.size; ++r) {
        std::uint32_t revision_index = model_->entity(revisions.data[r]).index;
        object_record& revision = objects[revision_index];
        // Already tied to this item, because the revision names it or is listed twice: no
        // conflict.
        if (revision.item == item) continue;
        std::string revision_path =
            element(member(member(path, object_order_[k]), "revisions"), r);
        // If items A and B both list R, A takes it and the refusal points at R's place in B's
        // list. A revision that itself names a different item is refused in the same way.
        if (names_item[revision_index] || revision.item != NULLTAG) {
          fail(revision_path,
               "this revision is the revision of another item already");
        }
        revision.item = item;
      }
    }
    // Last, when the links in both directions are complete.
    model_->index_items();
  }

  void load_workflow(const json_value& value, const std::string& path) {
    expect(value.is_object(), value, path, "an object");
    expect_keys(value, path, {"targets", "references", "task", "handlers"});
    if (value.contains("targets")) {
      model_->targets = object_refs(value["targets"], member(path, "targets"));
    }
    if (value.contains("references")) {
      model_->references =
          object_refs(value["references"], member(path, "references"));
    }
    if (value.contains("task")) {
      const json_value& task = value["task"];
      // Tested as a string first, so that any other type gets the same refusal as a wrong word.
      bool known = task.is_string() && (task == "root" || task == "sub");
      if (!known) {
        fail(member(path, "task"), "expected \"root\" or \"sub\"");
      }
      model_->run_on_sub_task = task == "sub";
    }
    if (value.contains("handlers")) {
      model_->workflow_handlers =
          texts(value["handlers"], member(path, "handlers"));
    }
  }

  void load_faults(const json_value& value, const std::string& path) {
    expect(value.is_array(), value, path, "a list of faults");
    for (std::size_t k = 0; k < value.size(); ++k) {
      const json_value& body = value[k];
      std::string fault_path = element(path, k);
      expect(body.is_object(), body, fault_path, "an object");
      expect_keys(body, fault_path,
                  {"call", "object", "property", "name", "status"});
      injected_fault fault;
      std::string call_path = member(fault_path, "call");
      fault.call = text(required(body, "call", fault_path), call_path);
      itk_call call;
      // A misspelt service is refused here; otherwise the fault would sit in the model without
      // ever matching a call.
      if (!find_call(fault.call, &call)) {
        fail(call_path,
             "names no ITK service of the stand-in (docs/fixture-format.md "
             "lists them)");
      }
      if (!call_can_fail(call)) {
        fail(call_path, "this ITK service returns no status to replace");
      }
      if (body.contains("object")) {
        tag_t object = object_ref(body["object"], member(fault_path, "object"));
        // Resolving the key to a tag proves that the object exists, but the fault keeps the key.
        fault.object = model_->key_of(object);
      }
      if (body.contains("property")) {
        fault.property = text(body["property"], member(fault_path, "property"));
      }
      if (body.contains("name")) {
        fault.name = text(body["name"], member(fault_path, "name"));
      }
      fault.status = status_value(required(body, "status", fault_path),
                                  member(fault_path, "status"));
      model_->add_fault(fault);
    }
  }

  void load_error_texts(const json_value& value, const std::string& path) {
    expect(value.is_object(), value, path, "an object of error texts");
    for (const auto& entry : value.items()) {
      std::string text_path = member(path, entry.key());
      const std::string& key = entry.key();
      std::size_t digits = !key.empty() && key[0] == '-' ? 1 : 0;
      // JSON keys are strings, so the number is checked by hand. After an optional "-" there must
      // be 1 to 10 digits: INT_MAX has 10, and so few cannot overflow stoll. "-" alone and "+5"
      // are refused.
      bool number = key.size() > digits && key.size() - digits <= 10;
      for (std::size_t k = digits; number && k < key.size(); ++k) {
        number = key[k] >= '0' && key[k] <= '9';
      }
      long long status = number ? std::stoll(key) : 0;
      // Ten digits can still exceed an int: "3000000000" passes the digit check and is refused
      // here.
      if (!number || status < INT_MIN || status > INT_MAX) {
        fail(text_path, "expected a status number as the key");
      }
      // The number is the key, so "7" and "007" name the same status and the one read later
      // stands.
      model_->error_texts[static_cast<int>(status)] =
          text(entry.value(), text_path);
    }
  }

  std::string file_;
  std::unique_ptr<model_store> model_;
  std::vector<std::string> object_order_;
  // Where each type was first given its class, for a refusal that names it.
  std::unordered_map<std::string, std::string> type_paths_;
};

}  // namespace

std::unique_ptr<model_store> load_fixture(std::string_view json,
                                          const std::string& file_name) {
  // A loader of its own for each call, so nothing carries over from one fixture to the next. The
  // caller owns the model.
  return loader(file_name).run(json);
}

}  // namespace dudiv::host
