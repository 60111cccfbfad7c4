// The stand-in's in-memory PLM model: every object, user, type, BOM view,
// task, window, line and mail envelope of one loaded fixture, each under its
// own tag.
//
// Owned by the server state (server_state.h); built by the fixture loader,
// read and extended (windows, lines, envelopes) by the ITK services. A tag is
// an index into `entities`, so every lookup is O(1); tags are never reused
// within one model, and a new fixture starts a new model.
#ifndef DUDIV_HOST_MODEL_H_
#define DUDIV_HOST_MODEL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "itk_calls.h"
#include "stand_in.h"

namespace dudiv::host {

enum class entity_kind : std::uint8_t {
  none,
  object,
  user,
  type,
  relation_type,
  task,
  bom_view_revision,
  bom_view,
  view_type,
  window,
  line,
  envelope,
};
constexpr int kKindCount = static_cast<int>(entity_kind::envelope) + 1;

struct entity_ref {
  entity_kind kind = entity_kind::none;
  std::uint32_t index = 0;  // into the record vector of its kind
};

// The fixture's texts, each held once however many properties, keys and
// names repeat it: a text is a number into one buffer of them all, which a
// model of 100,000 parts holds in a few blocks instead of one or more
// strings per property.
using text_id = std::uint32_t;

class text_pool {
 public:
  text_pool();
  // The number of `text`, added when new.
  text_id intern(std::string_view text);
  // The number of `text` when it is held; kNone otherwise.
  text_id find(std::string_view text) const;
  std::string_view view(text_id id) const {
    const span& s = spans_[id];
    return std::string_view(bytes_.data() + s.offset, s.size);
  }
  void shrink_to_fit();

  static constexpr text_id kNone = 0xFFFFFFFFu;
  static constexpr text_id kEmpty = 0;  // ""

 private:
  struct span {
    std::uint32_t offset, size;
  };
  std::size_t home(std::string_view text) const;
  void grow();

  std::string bytes_;
  std::vector<span> spans_;
  std::vector<text_id> slots_;  // a power of two in size, at most half full
};

// A run of a list the model keeps for all its records alike.
struct range {
  std::uint32_t first = 0, count = 0;
};

// One property as the fixture gives it. All texts in the server's character
// set.
struct property_record {
  text_id name = text_pool::kEmpty;
  int fail_status = 0;                       // non-zero: every read returns it
  text_id stored = text_pool::kEmpty;        // what AOM_ask_value_string reads
  text_id display_text = text_pool::kEmpty;  // the display values joined by ","
  range display;  // display values, in value order, in display_values
};
// The properties of one object or occurrence, by name: a run of the
// model's property list sorted by name, which answers a lookup by a name as
// the handlers pass it (a C string) without making a string of it.
using property_list = range;

struct object_record {
  text_id key =
      text_pool::kEmpty;  // the fixture's own name, as written (UTF-8)
  tag_t tag = NULLTAG;
  tag_t type = NULLTAG;
  property_list props;
  tag_t item = NULLTAG;  // a revision's item
  range revisions;       // an item's revisions, the latest last (tag_lists)
  range master_forms;
  range bom_view_revisions;
  bool has_owner = false;  // "owner" given; its value may be NULLTAG
  tag_t owner = NULLTAG;
};

// A run of tags as the ITK services hand it out.
struct tag_span {
  const tag_t* data = nullptr;
  std::size_t size = 0;
  const tag_t* begin() const { return data; }
  const tag_t* end() const { return data + size; }
  bool empty() const { return size == 0; }
  tag_t back() const { return data[size - 1]; }
};

struct user_record {
  std::string id;  // server text
};

struct type_record {
  std::string name;  // server text
  // Server text, at most TCTYPE_class_name_size_c bytes.
  std::string class_name;
};

struct relation_type_record {
  std::string name;
};

struct bom_child {
  tag_t revision = NULLTAG;
  property_list props;  // of the occurrence
};

struct bom_view_revision_record {
  tag_t revision = NULLTAG;  // the revision that has it
  tag_t bom_view = NULLTAG;
  tag_t view_type = NULLTAG;
  property_list top_line;
  std::vector<bom_child> children;
};

struct bom_view_record {
  tag_t bom_view_revision = NULLTAG;
  tag_t view_type = NULLTAG;
};

struct view_type_record {
  std::string name;  // server text
};

struct window_record {
  bool open = true;
  tag_t view_type = NULLTAG;  // of the top line's BOM view revision
};

struct line_record {
  tag_t window = NULLTAG;
  tag_t revision = NULLTAG;
  // Where the occurrence's properties live: the BOM view revision and the
  // index of the child in it, or kTopLine for its top line.
  tag_t bom_view_revision = NULLTAG;
  int child = kTopLine;
  bool expanded = false;
  std::vector<tag_t> children;

  static constexpr int kTopLine = -1;
};

// A fault with its object resolved to a tag (NULLTAG with `any_object`
// false: a key the model does not know, which matches nothing).
struct fault_rule {
  itk_call call = itk_call::EPM_ask_root_task;
  bool any_object = true;
  tag_t object = NULLTAG;
  bool any_property = true;
  std::string property;
  bool any_name = true;
  std::string name;
  int status = 0;
};

class model_store {
 public:
  // An empty model: the two tasks, the relation type IMAN_master_form and
  // the types of everything that is not a fixture object.
  model_store();

  tag_t add(entity_kind kind, std::uint32_t index);
  const entity_ref& entity(tag_t tag) const {
    return tag < entities_.size() ? entities_[tag] : entities_[0];
  }
  entity_kind kind(tag_t tag) const { return entity(tag).kind; }
  std::size_t tag_count() const { return entities_.size(); }

  object_record* object(tag_t tag) {
    return find(objects, entity_kind::object, tag);
  }
  const object_record* object(tag_t tag) const {
    return find(objects, entity_kind::object, tag);
  }
  const user_record* user(tag_t tag) const {
    return find(users, entity_kind::user, tag);
  }
  const type_record* type(tag_t tag) const {
    return find(types, entity_kind::type, tag);
  }
  const bom_view_revision_record* bom_view_revision(tag_t tag) const {
    return find(bom_view_revisions, entity_kind::bom_view_revision, tag);
  }
  const bom_view_record* bom_view(tag_t tag) const {
    return find(bom_views, entity_kind::bom_view, tag);
  }
  const view_type_record* view_type(tag_t tag) const {
    return find(view_types, entity_kind::view_type, tag);
  }
  window_record* window(tag_t tag) {
    return find(windows, entity_kind::window, tag);
  }
  // A line of an open window; nullptr otherwise.
  line_record* line(tag_t tag);
  mail_envelope* envelope(tag_t tag) {
    return find(envelopes, entity_kind::envelope, tag);
  }
  bool is_task(tag_t tag) const { return kind(tag) == entity_kind::task; }

  // The type of anything that has a tag; NULLTAG for an unknown tag.
  tag_t type_of(tag_t tag) const;
  // The type of that name, made when new; NULLTAG when the name is taken by
  // a type of another class.
  tag_t intern_type(const std::string& name, const std::string& class_name);
  tag_t intern_view_type(const std::string& name);

  // The property `name` of an object or a BOM line (with the bl_item_ and
  // bl_rev_ fallbacks of a line). nullptr with *status set when there is no
  // such property or no such object; a found property may still carry a
  // fail_status.
  const property_record* find_property(tag_t tag, std::string_view name,
                                       int* status) const;

  // The child lines of a line, made on the first call: the occurrences of
  // the line revision's BOM view revision of the window's view type.
  const std::vector<tag_t>& expand(tag_t line);

  // The status of the first fault that matches, 0 when none. `subject` is
  // what the call is about (a line or BOM view counts as its revision);
  // property and name are NULL when the call has none.
  int fault(itk_call call, tag_t subject, const char* property,
            const char* name) const {
    return faults.empty() ? 0 : match_fault(call, subject, property, name);
  }
  void add_fault(const injected_fault& fault);

  std::string key_of(tag_t tag) const;

  std::string_view text(text_id id) const { return texts.view(id); }
  // The property `name` among `props`; nullptr when none.
  const property_record* find_in(const property_list& props,
                                 std::string_view name) const;
  std::vector<std::string_view> display_of(
      const property_record& property) const;
  tag_span tags_of(const range& r) const {
    return {tag_lists.data() + r.first, r.count};
  }
  // The fixture object of that key; NULLTAG when none.
  tag_t object_by_key(std::string_view key) const;
  // Indexes every object by its key, once all are added.
  void index_objects();
  // Indexes the items by their item_id, once their properties are loaded.
  void index_items();
  // The items whose item_id is `id`, in fixture order.
  tag_span items_by_id(std::string_view id) const;

  // ---- contents, filled by the loader ----------------------------------
  std::vector<object_record> objects;
  std::vector<user_record> users;
  std::vector<type_record> types;
  std::vector<relation_type_record> relation_types;
  std::vector<bom_view_revision_record> bom_view_revisions;
  std::vector<bom_view_record> bom_views;
  std::vector<view_type_record> view_types;

  text_pool texts;
  std::vector<property_record> properties;  // property_list runs
  std::vector<text_id> display_values;      // property_record::display runs
  std::vector<tag_t> tag_lists;             // object_record's runs
  std::unordered_map<std::string, tag_t> user_by_id;
  std::unordered_map<std::string, tag_t> type_by_name;
  std::unordered_map<std::string, tag_t> view_type_by_name;
  std::unordered_map<std::string, std::vector<std::string>> preferences;
  std::unordered_map<int, std::string> error_texts;

  tag_t master_form_relation = NULLTAG;
  tag_t login_user = NULLTAG;
  // EMH_ask_error_text's text for kUnknownUser: the last refused login's,
  // which names the user id (server text) and nothing else of the call.
  std::string refused_login_text;
  tag_t root_task = NULLTAG;
  tag_t sub_task = NULLTAG;
  bool run_on_sub_task = false;
  std::vector<tag_t> targets;
  std::vector<tag_t> references;
  std::vector<std::string> workflow_handlers;  // server text
  std::vector<fault_rule> faults;

  // ---- made while handlers run ------------------------------------------
  std::vector<window_record> windows;
  std::vector<line_record> lines;
  std::vector<mail_envelope> envelopes;
  std::size_t open_windows = 0;

 private:
  template <typename Record>
  Record* find(std::vector<Record>& records, entity_kind k, tag_t tag) {
    const entity_ref& e = entity(tag);
    return e.kind == k ? &records[e.index] : nullptr;
  }
  template <typename Record>
  const Record* find(const std::vector<Record>& records, entity_kind k,
                     tag_t tag) const {
    const entity_ref& e = entity(tag);
    return e.kind == k ? &records[e.index] : nullptr;
  }
  tag_t fault_subject(tag_t tag) const;
  int match_fault(itk_call call, tag_t subject, const char* property,
                  const char* name) const;
  const property_list* line_properties(const line_record& line) const;

  std::vector<entity_ref> entities_;
  std::vector<std::uint32_t> key_slots_;  // object indexes + 1; 0: empty
  // Items with an item_id, sorted by the text of it and then fixture order,
  // and their tags in the same order.
  std::vector<text_id> item_ids_;
  std::vector<tag_t> item_tags_;
  tag_t builtin_types_[kKindCount] = {};
};

}  // namespace dudiv::host

#endif  // DUDIV_HOST_MODEL_H_
