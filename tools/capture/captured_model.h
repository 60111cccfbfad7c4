// What one capture has read: the objects in the order they were found (the
// targets first), the BOM lines the walk took, the users, the preferences
// and the calls that failed, all as the server gave them (server text).
// Built by the discovery and the completion, written by fixture_writer.
//
// Every lookup is by tag through a hash map: a structure of n lines costs
// O(n) to hold and to write.
#ifndef DUDIV_CAPTURE_CAPTURED_MODEL_H_
#define DUDIV_CAPTURE_CAPTURED_MODEL_H_

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "itk/itk.h"

namespace dudiv::capture {

// One property read in every form a handler may ask for, with each call's
// status.
struct property_reads {
  std::string name;
  int display_status = ITK_ok;  // AOM_ask_displayable_values
  std::vector<std::string> display;
  int ui_status = ITK_ok;  // AOM_UIF_ask_value
  std::string ui;
  int stored_status = ITK_ok;  // AOM_ask_value_string
  std::string stored;
};

// Reads `name` of `object` (an object or a BOM line) in the three forms.
property_reads read_property_forms(tag_t object, const std::string& name);

// The properties of one object or line, in the order they were first read.
class property_set {
 public:
  // Reads `name` of `owner` unless it was read before.
  void read(tag_t owner, const std::string& name);
  const std::vector<property_reads>& all() const { return props_; }

 private:
  std::vector<property_reads> props_;
};

// One ITK call that failed, as a fault of the fixture matches it.
struct failed_call {
  std::string call;
  tag_t object = NULLTAG;  // the object it is about; NULLTAG: any
  bool has_property = false;
  std::string property;
  bool has_name = false;
  std::string name;
  int status = 0;
};

// A BOM line the walk reached.
struct line_record {
  tag_t revision = NULLTAG;
  bool top = false;        // a target's top line
  bool descended = false;  // its child lines were read
  std::vector<tag_t> children;
  property_set props;
};

// A BOM view revision of a revision whose views the BOM lookup listed.
struct view_record {
  tag_t bvr = NULLTAG;
  std::string type;  // the view type's name; a name of capture's own when
                     // a step failed (see `unread`)
  bool unread = false;
  bool taken = false;  // the one the walk opened
};

enum class object_kind { other, item, revision, master_form };

struct object_record {
  tag_t tag = NULLTAG;
  bool class_read = false;
  std::string class_name;
  std::string type_name;  // a name of capture's own when the class was unread
  object_kind kind = object_kind::other;
  bool basic_done = false;
  bool role_done = false;

  tag_t item = NULLTAG;               // a revision's item
  std::vector<tag_t> revisions;       // an item's captured revisions, as found
  tag_t latest = NULLTAG;             // an item's ITEM_ask_latest_rev
  std::vector<std::string> found_as;  // the ids ITEM_find found it by
  std::vector<tag_t> forms;           // a revision's master forms
  tag_t form_of = NULLTAG;            // a master form's first revision
  std::size_t form_index = 0;         // its place among that revision's forms

  enum class owner_state { unread, failed, none, user };
  owner_state owner = owner_state::unread;
  std::string owner_id;

  property_set props;

  bool views_listed = false;
  std::vector<view_record> views;
  tag_t structure_line = NULLTAG;  // the line whose child lines it showed

  std::string key;  // UTF-8
};

class captured_model {
 public:
  // The object of `tag`, registered at the end of the discovery order when
  // new. Records stay where they are as others are added.
  object_record& add(tag_t tag);
  object_record* find(tag_t tag);
  const object_record* find(tag_t tag) const;
  std::deque<object_record>& objects() { return objects_; }
  const std::deque<object_record>& objects() const { return objects_; }

  line_record& line(tag_t tag) { return lines_[tag]; }
  const line_record* find_line(tag_t tag) const;
  std::size_t line_count() const { return lines_.size(); }

  // A failed call; the same fault twice is kept once.
  void fail(failed_call call);
  const std::vector<failed_call>& faults() const { return faults_; }

  // A user id (server text), listed once, in the order given.
  void add_user(const std::string& id);
  const std::vector<std::string>& users() const { return users_; }

  std::string login;  // server text; "" when POM_get_user gave none
  bool has_login = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> preferences;
  std::vector<tag_t> targets;
  std::vector<tag_t> references;
  std::vector<std::string> handlers;
  // The failed BOM view lookups the walk reported on the console.
  std::size_t console_reports = 0;
  // What the report says besides the counts and the failed calls.
  std::vector<std::string> notes;  // UTF-8, unescaped

 private:
  std::deque<object_record> objects_;
  std::unordered_map<tag_t, std::size_t> index_;
  std::unordered_map<tag_t, line_record> lines_;
  std::vector<failed_call> faults_;
  std::unordered_set<std::string> fault_keys_;
  std::vector<std::string> users_;
  std::unordered_set<std::string> user_set_;
};

}  // namespace dudiv::capture

#endif  // DUDIV_CAPTURE_CAPTURED_MODEL_H_
