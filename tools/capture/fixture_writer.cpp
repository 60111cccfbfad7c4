/*
 * Turns a captured model into the fixture's JSON text and the report that goes with it. One writer
 * object serves one call: it names the objects first, because bodies, BOM children, targets and
 * faults refer to objects by key. Then it writes the bodies, then the faults, and last the error
 * texts and the report. That order matters: writing a property can add a fault to the model and a
 * status to the set whose texts are asked for. Server text becomes UTF-8 on its way out through
 * one shared converter, and oddities met on the way are gathered as notes that end the report.
 */
#include "capture/fixture_writer.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "itk/itk_support.h"
#include "names/names.h"
#include "text/char_class.h"
#include "text/server_text.h"

namespace dudiv::capture {
namespace {

using json = nlohmann::ordered_json;

// No blank follows the comma, since property_value() compares the result with the server's own
// single text. {"a", "b"} gives "a,b" and an empty list gives "". Commas inside a value are not
// escaped, so {"a,b"} gives "a,b" as well.
std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) out += ',';
    out += values[k];
  }
  return out;
}

// Applied once, to whole report lines at the end of run(); keys and notes stay unescaped until
// then, or their escapes would be escaped again.
std::string shown(const std::string& utf8) {
  std::string out;
  text::append_escaped(text::charset::utf8, text::destination::terminal, utf8,
                       &out);
  return out;
}

// Good for a single run(): the result is moved out of out_, and the key sets and counters are
// never reset. The model is changed on the way, as objects receive their keys and lone failed
// reads become faults.
class writer {
 public:
  explicit writer(captured_model& model) : model_(model) {}

  written_fixture run();

 private:
  std::string utf8(const std::string& server, const char* what);
  std::string label(const object_record& object, const char* property);
  std::string fallback_key(const object_record& object);
  std::string unique(std::string key);
  void assign_keys();
  const std::string& key_of(tag_t tag);

  json property_value(const property_reads& reads, tag_t fault_object,
                      const std::string& where);
  json properties(const property_set& props, tag_t fault_object,
                  const std::string& where);
  json object_body(const object_record& object);
  json bom_views(const object_record& object);
  json fault(const failed_call& call);
  json preferences();

  // Borrowed, so it must outlive the writer.
  captured_model& model_;
  // One conversion opened for the whole fixture rather than one per text.
  text::server_converter converter_;
  written_fixture out_;
  // Filled by assign_keys() and read through key_of(); out_.keys holds the same pairs for the
  // caller.
  std::unordered_map<tag_t, std::string> keys_;
  // Every key given so far, the numbered and the fallback ones included.
  std::unordered_set<std::string> taken_;
  // The last number fallback_key() gave out, per class name.
  std::unordered_map<std::string, std::size_t> class_counts_;
  std::vector<std::string> notes_;
  // Properties every read of which failed: per (property, status) how many
  // and where first, for one report line each.
  std::map<std::pair<std::string, int>, std::pair<std::size_t, std::string>>
      failed_properties_;
  // Statuses whose error texts the fixture needs, from faults and from wholly failed properties
  // alike; as a set, it asks the server once for each.
  std::set<int> statuses_;
  std::size_t dropped_lines_ = 0;
};

// Never fails: text that does not convert is written lossily and noted. The note is made per call,
// so an item id that labels the item and its two revisions is noted three times. `what` serves the
// note alone.
std::string writer::utf8(const std::string& server, const char* what) {
  std::string out;
  if (converter_.to_utf8(server, &out)) return out;
  notes_.push_back(std::string("a text of ") + what + " is not valid " +
                   text::charset_name(text::server_charset()) +
                   ": written with U+FFFD for each byte that begins no "
                   "character");
  return text::server_to_utf8_lossy(server);
}

// What a key is made of: the stored value when read, else the displayed
// one; "" when neither gave a text.
std::string writer::label(const object_record& object, const char* property) {
  for (const property_reads& reads : object.props.all()) {
    if (reads.name != property) continue;
    if (reads.stored_status == ITK_ok && !reads.stored.empty())
      return utf8(reads.stored, "a key");
    if (reads.ui_status == ITK_ok && !reads.ui.empty())
      return utf8(reads.ui, "a key");
    // Only the first display value can make a key.
    if (reads.display_status == ITK_ok && !reads.display.empty() &&
        !reads.display[0].empty())
      return utf8(reads.display[0], "a key");
    // The first entry of that name decides, even without a text; the caller then takes a fallback
    // key.
    return std::string();
  }
  return std::string();
}

// Numbers count per class and start at 1: two unnamed objects of class Folder become "Folder 1"
// and "Folder 2", and one whose class was not read becomes "object 1". The result still passes
// through unique(), as an object may really bear such a name.
std::string writer::fallback_key(const object_record& object) {
  const std::string name =
      object.class_read ? utf8(object.class_name, "a class name") : "object";
  return name + " " + std::to_string(++class_counts_[name]);
}

// Three objects named Plan get "Plan", "Plan #2" and "Plan #3". Numbered keys enter taken_ too, so
// an object actually named "Plan #2" cannot collide with them.
std::string writer::unique(std::string key) {
  if (taken_.insert(key).second) return key;
  for (std::size_t n = 2;; ++n) {
    std::string numbered = key + " #" + std::to_string(n);
    if (taken_.insert(numbered).second) return numbered;
  }
}

// Must run before anything calls key_of(), which answers "" until then.
void writer::assign_keys() {
  std::deque<object_record>& objects = model_.objects();
  // Master forms after the rest: a form's key is its revision's.
  for (int pass = 0; pass < 2; ++pass) {
    for (object_record& object : objects) {
      const bool form = object.kind == object_kind::master_form;
      // Pass 0 takes all but the master forms, pass 1 the master forms alone.
      if (form != (pass == 1)) continue;
      std::string key;
      switch (object.kind) {
        case object_kind::item:
          key = label(object, names::kItemId);
          break;
        // Both parts are needed: id P100 and revision A give "P100/A", and a missing item record,
        // id or revision id leads to the fallback key. The id comes from the item's properties,
        // not its key, so a "#2" added to the item's key does not show up here.
        case object_kind::revision: {
          const object_record* item = model_.find(object.item);
          const std::string id =
              item != nullptr ? label(*item, names::kItemId) : std::string();
          const std::string rev = label(object, names::kItemRevisionId);
          if (!id.empty() && !rev.empty()) key = id + "/" + rev;
          break;
        }
        // Index 0 gives "P100/A form", index 1 "P100/A form 2". The revision's finished key is
        // used, with its "#2" if it has one.
        case object_kind::master_form: {
          const object_record* revision = model_.find(object.form_of);
          if (revision != nullptr && !revision->key.empty())
            key = revision->key + " form" +
                  (object.form_index == 0
                       ? std::string()
                       : " " + std::to_string(object.form_index + 1));
          break;
        }
        case object_kind::other:
          key = label(object, names::kObjectName);
          break;
      }
      if (key.empty()) key = fallback_key(object);
      object.key = unique(std::move(key));
      keys_.emplace(object.tag, object.key);
      out_.keys.emplace(object.tag, object.key);
    }
  }
}

// An unknown tag gives "" instead of an error; callers that write optional members test for that.
const std::string& writer::key_of(tag_t tag) {
  static const std::string none;
  const auto found = keys_.find(tag);
  return found != keys_.end() ? found->second : none;
}

// The fixture's form of three reads: a string when the display value and
// the stored one agree, a list for several display values, {"display",
// "stored"} where they differ, null for a property without value, {"fail":
// S} when every read failed; a read that failed alone becomes a fault.
json writer::property_value(const property_reads& reads, tag_t fault_object,
                            const std::string& where) {
  const struct {
    const char* call;
    int status;
  } calls[] = {{"AOM_ask_displayable_values", reads.display_status},
               {"AOM_UIF_ask_value", reads.ui_status},
               {"AOM_ask_value_string", reads.stored_status}};
  const bool display_ok = reads.display_status == ITK_ok;
  const bool ui_ok = reads.ui_status == ITK_ok;
  const bool stored_ok = reads.stored_status == ITK_ok;
  // Stays ITK_ok when at least one read succeeded; the loop below then makes a fault of each read
  // that failed.
  int base = ITK_ok;
  // Display, UI and stored statuses 5, 7, 7 give base 7 and one fault for the display call; 5, 7,
  // 5 give base 5 and one for the UI call. If all three differ, the display status is the base and
  // the other two become faults.
  if (!display_ok && !ui_ok && !stored_ok) {
    // The status most of them gave fails the property; the others are
    // faults of their call.
    base = reads.ui_status == reads.stored_status ? reads.ui_status
                                                  : reads.display_status;
  }
  for (const auto& call : calls) {
    if (call.status == ITK_ok || call.status == base) continue;
    failed_call failed;
    failed.call = call.call;
    failed.object = fault_object;
    failed.has_property = true;
    failed.property = reads.name;
    failed.status = call.status;
    model_.fail(failed);
  }
  if (base != ITK_ok) {
    // A property that fails as a whole adds no fault for its base status, so the status is
    // recorded here to get its error text.
    statuses_.insert(base);
    auto& seen = failed_properties_[{reads.name, base}];
    // The first failure also keeps its place; later ones are only counted.
    if (seen.first++ == 0) seen.second = where;
    json failing = json::object();
    failing["fail"] = base;
    return failing;
  }
  // Best source first: the display values, else the UI text, else the stored value. A UI text
  // "a,b" stays one value, as its commas cannot be told from separators.
  std::vector<std::string> display;
  if (display_ok) {
    display = reads.display;
  } else if (ui_ok) {
    if (!reads.ui.empty()) display.push_back(reads.ui);
  } else if (!reads.stored.empty()) {
    display.push_back(reads.stored);
  }
  const std::string shown_text = joined(display);
  if (ui_ok && display_ok && reads.ui != shown_text)
    notes_.push_back(where +
                     ": AOM_UIF_ask_value gives another text than the display "
                     "values joined by commas: the display values are written");
  // When the stored read failed, the joined display text stands in for it, so the two agree and no
  // difference is written that was never read; the failure itself is already a fault.
  const std::string stored = stored_ok ? reads.stored : shown_text;
  auto texts = [&](const std::vector<std::string>& values) {
    json list = json::array();
    for (const std::string& value : values)
      list.push_back(utf8(value, "a property"));
    return list;
  };
  // Compared as server text, before any conversion. Display {"Yes"} with stored "Yes" gives "Yes";
  // {"a", "b"} with "a,b" gives the list; {"Released"} with "3" gives both members. No display
  // value but a stored "3" gives an empty list under "display". A single empty display value with
  // an empty stored one gives "", not null.
  if (display.empty() && stored.empty()) return json(nullptr);
  if (display.size() == 1 && display[0] == stored)
    return json(utf8(stored, "a property"));
  if (display.size() > 1 && shown_text == stored) return texts(display);
  json both = json::object();
  both["display"] = display.size() == 1 ? json(utf8(display[0], "a property"))
                                        : texts(display);
  both["stored"] = utf8(stored, "a property");
  return both;
}

// `fault_object` is the object that faults of single reads are laid on; for a BOM line below the
// top, callers pass the line's revision. `where` plus the property name, as in "P100/A.weight",
// marks the place in notes and the report.
json writer::properties(const property_set& props, tag_t fault_object,
                        const std::string& where) {
  json out = json::object();
  for (const property_reads& reads : props.all()) {
    const std::string name = utf8(reads.name, "a property name");
    out[name] = property_value(reads, fault_object, where + "." + name);
    // Wholly failed properties count too, and so do those of BOM lines.
    ++out_.properties;
  }
  return out;
}

// Writes one entry per view in the order of object.views, so an index into one is an index into
// the other; the choice of holder below relies on that. An object the walk took no line of gets
// its view types alone.
json writer::bom_views(const object_record& object) {
  json views = json::array();
  for (const view_record& view : object.views) {
    json entry = json::object();
    entry["view_type"] = utf8(view.type, "a view type");
    views.push_back(std::move(entry));
  }
  const line_record* line = object.structure_line != NULLTAG
                                ? model_.find_line(object.structure_line)
                                : nullptr;
  if (line == nullptr) return views;
  // The view the stand-in shows the line's children from: for a target's
  // top line the one the walk opened, below it the first of the type.
  int holder = -1;
  for (std::size_t k = 0; line->top && k < object.views.size(); ++k)
    if (object.views[k].taken) holder = static_cast<int>(k);
  // Reached with no holder by lines below the top, and by a top line none of whose views was
  // taken. Setting holder ends the loop at the first match.
  for (std::size_t k = 0; holder < 0 && k < object.views.size(); ++k)
    if (!object.views[k].unread && object.views[k].type == names::kBomViewType)
      holder = static_cast<int>(k);
  // No recorded view fits. A childless line below the top needs none; otherwise an entry is added
  // to hold the children or the top line's properties.
  if (holder < 0) {
    if (line->children.empty() && !line->top) return views;
    json entry = json::object();
    entry["view_type"] = names::kBomViewType;
    views.push_back(std::move(entry));
    holder = static_cast<int>(views.size()) - 1;
  }
  // Taken only after the last push_back, which may move the array's elements.
  json& view = views[static_cast<std::size_t>(holder)];
  // Only a top line's properties go here; those of a lower line are written in its parent's child
  // entry.
  if (line->top && !line->props.all().empty())
    view["top_line"] =
        properties(line->props, object.tag, object.key + " top line");
  if (!line->children.empty()) {
    json children = json::array();
    // One level only: a child entry names its revision by key, and that revision's own children
    // are written with its own body, through its structure_line.
    for (tag_t child_tag : line->children) {
      const line_record* child = model_.find_line(child_tag);
      // An entry is nothing without a revision to name, so the line is counted for the report
      // instead.
      if (child == nullptr || child->revision == NULLTAG) {
        ++dropped_lines_;
        continue;
      }
      json entry = json::object();
      entry["rev"] = key_of(child->revision);
      if (!child->props.all().empty())
        entry["props"] =
            properties(child->props, child->revision,
                       object.key + " line " + key_of(child->revision));
      children.push_back(std::move(entry));
    }
    view["children"] = std::move(children);
  }
  return views;
}

json writer::object_body(const object_record& object) {
  json body = json::object();
  body["class"] = object.class_read ? utf8(object.class_name, "a class name")
                                    : std::string("unread class");
  if (!object.type_name.empty()) body["type"] = object.type_name;
  body["props"] = properties(object.props, object.tag, object.key);
  if (object.kind == object_kind::revision && !key_of(object.item).empty())
    body["item"] = key_of(object.item);
  if (object.kind == object_kind::item && !object.revisions.empty()) {
    // The latest last, as ITEM_ask_latest_rev answers.
    json revisions = json::array();
    // Revisions A, B, C with B the latest are written A, C, B. A latest one that is not in the
    // list is not added.
    for (tag_t revision : object.revisions)
      if (revision != object.latest) revisions.push_back(key_of(revision));
    if (std::find(object.revisions.begin(), object.revisions.end(),
                  object.latest) != object.revisions.end())
      revisions.push_back(key_of(object.latest));
    body["revisions"] = std::move(revisions);
  }
  if (!object.forms.empty()) {
    // A single form is written as a plain key, several as a list.
    if (object.forms.size() == 1) {
      body["master_form"] = key_of(object.forms[0]);
    } else {
      json forms = json::array();
      for (tag_t form : object.forms) forms.push_back(key_of(form));
      body["master_form"] = std::move(forms);
    }
  }
  // No owner is written as null, while an owner not read or whose read failed leaves the member
  // out, so the two can be told apart.
  switch (object.owner) {
    case object_record::owner_state::none:
      body["owner"] = nullptr;
      break;
    case object_record::owner_state::user:
      body["owner"] = utf8(object.owner_id, "a user id");
      break;
    case object_record::owner_state::unread:
    case object_record::owner_state::failed:
      break;
  }
  // A line the walk took is enough, even where the object's views were not listed.
  if (object.views_listed || object.structure_line != NULLTAG) {
    json views = bom_views(object);
    if (!views.empty()) body["bom_views"] = std::move(views);
  }
  return body;
}

// Members the call did not have are left out, as is an object that has no key.
json writer::fault(const failed_call& call) {
  json entry = json::object();
  entry["call"] = call.call;
  if (call.object != NULLTAG && !key_of(call.object).empty())
    entry["object"] = key_of(call.object);
  if (call.has_property) entry["property"] = utf8(call.property, "a fault");
  if (call.has_name) entry["name"] = utf8(call.name, "a fault");
  entry["status"] = call.status;
  return entry;
}

json writer::preferences() {
  json out = json::object();
  for (const auto& [name, values] : model_.preferences) {
    json list = json::array();
    for (std::size_t k = 0; k < values.size(); ++k) {
      // DuDivDbInfo's user id and password are no product data.
      const bool credential =
          name == names::kDbInfoPreference && (k == 2 || k == 3);
      // Emptied, not removed, so that the values after them keep their positions: a, b, c, d, e is
      // written as a, b, "", "", e.
      list.push_back(credential ? std::string()
                                : utf8(values[k], "a preference"));
    }
    out[utf8(name, "a preference name")] = std::move(list);
  }
  return out;
}

written_fixture writer::run() {
  assign_keys();
  // The stand-in finds an item by its stored item_id alone.
  for (const object_record& object : model_.objects()) {
    // The comparison is with the stored read alone; if that read failed, the note is made as well.
    for (const std::string& id : object.found_as) {
      bool same = false;
      for (const property_reads& reads : object.props.all())
        same = same || (reads.name == names::kItemId &&
                        reads.stored_status == ITK_ok && reads.stored == id);
      if (!same)
        notes_.push_back("ITEM_find found " + object.key + " by the id " +
                         utf8(id, "an item id") +
                         ", which its stored item_id is not: a run on the "
                         "fixture does not find it");
    }
  }
  json top = json::object();
  if (model_.has_login) top["login"] = utf8(model_.login, "the login");
  json users = json::array();
  for (const std::string& id : model_.users())
    users.push_back(utf8(id, "a user id"));
  top["users"] = std::move(users);
  top["preferences"] = preferences();
  // An ordered object looks a key up by walking its vector: appended
  // directly (every key is unique), 10^5 objects cost 10^5 steps, not 10^10.
  json objects = json::object();
  // Refers into `objects`, so it is of no use once that is moved into `top`.
  auto& entries = static_cast<json::object_t::Container&>(
      objects.get_ref<json::object_t&>());
  entries.reserve(model_.objects().size());
  for (const object_record& object : model_.objects())
    entries.emplace_back(object.key, object_body(object));
  top["objects"] = std::move(objects);

  json workflow = json::object();
  json targets = json::array();
  for (tag_t target : model_.targets) targets.push_back(key_of(target));
  workflow["targets"] = std::move(targets);
  json references = json::array();
  for (tag_t reference : model_.references)
    references.push_back(key_of(reference));
  workflow["references"] = std::move(references);
  workflow["task"] = "root";
  json handlers = json::array();
  for (const std::string& handler : model_.handlers)
    handlers.push_back(utf8(handler, "a handler name"));
  workflow["handlers"] = std::move(handlers);
  top["workflow"] = std::move(workflow);

  // Faults last: writing the properties adds those of single reads.
  if (!model_.faults().empty()) {
    json faults = json::array();
    for (const failed_call& call : model_.faults()) {
      faults.push_back(fault(call));
      statuses_.insert(call.status);
    }
    top["faults"] = std::move(faults);
  }
  // Kept beside the JSON because the report quotes the same texts.
  std::map<int, std::string> error_texts;
  if (!statuses_.empty()) {
    json texts = json::object();
    for (int status : statuses_) {
      itk::itk_block<char> text;
      // A status the server gives no text for is skipped here, and the report then shows its
      // number alone.
      if (EMH_ask_error_text(status, text.out()) != ITK_ok || !text) continue;
      error_texts[status] = utf8(text.get(), "an error text");
      texts[std::to_string(status)] = error_texts[status];
    }
    top["error_texts"] = std::move(texts);
  }
  // dump() throws on a string that is not valid UTF-8, so server text has to pass through utf8()
  // first. Type names and call names are written as they are and must already be UTF-8.
  out_.json = top.dump(2) + "\n";
  out_.faults = model_.faults().size();

  auto error_text = [&](int status) {
    const auto found = error_texts.find(status);
    return found != error_texts.end() ? " (" + found->second + ")"
                                      : std::string();
  };
  std::vector<std::string>& report = out_.report;
  report.push_back("captured " + std::to_string(model_.objects().size()) +
                   " objects, " + std::to_string(model_.line_count()) +
                   " BOM lines, " + std::to_string(out_.properties) +
                   " properties, " + std::to_string(out_.faults) + " faults");
  for (const failed_call& call : model_.faults()) {
    std::string line = call.call + " failed with status " +
                       std::to_string(call.status) + error_text(call.status);
    if (call.object != NULLTAG) line += " on " + key_of(call.object);
    if (call.has_property)
      line += ", property " + utf8(call.property, "a fault");
    if (call.has_name) line += ", name " + utf8(call.name, "a fault");
    report.push_back(line);
  }
  // One line per property and status, such as "every read of weight failed with status 7 on 3
  // objects or lines (first: P100/A.weight)".
  for (const auto& [what, seen] : failed_properties_) {
    report.push_back(
        "every read of " + utf8(what.first, "a property name") +
        " failed with status " + std::to_string(what.second) +
        error_text(what.second) + " on " + std::to_string(seen.first) +
        (seen.first == 1 ? " object or line (" : " objects or lines (first: ") +
        seen.second + ")");
  }
  for (const auto& [name, values] : model_.preferences) {
    // With two values or fewer nothing was emptied, so nothing is said.
    if (name == names::kDbInfoPreference && values.size() > 2)
      report.push_back(std::string(names::kDbInfoPreference) +
                       ": values 2 and 3 (the staging user id and password) "
                       "written empty");
  }
  if (dropped_lines_ > 0)
    report.push_back(std::to_string(dropped_lines_) +
                     " BOM lines without a revision are left out");
  if (model_.console_reports > 0)
    report.push_back("the BOM walk reported " +
                     std::to_string(model_.console_reports) +
                     " failed BOM view lookup call" +
                     (model_.console_reports == 1 ? "" : "s") +
                     " on the console, as the BOM transfer does");
  for (const std::string& note : model_.notes) report.push_back(note);
  // After all other lines, because the utf8() calls above can still add notes.
  for (const std::string& note : notes_) report.push_back(note);
  for (std::string& line : report) line = shown(line);
  // A member is not moved by a plain return; without std::move the whole fixture text would be
  // copied.
  return std::move(out_);
}

}  // namespace

written_fixture write_fixture(captured_model& model) {
  return writer(model).run();
}

}  // namespace dudiv::capture
