/*
 * Fills a captured model with the objects, properties, BOM lines and users that its handlers would
 * read. It runs the transfer's own read phases with a listener that records what they touch, then
 * adds the reads of the mail and judge handlers. A last pass gives each object found its class,
 * its role and the properties that name it, and follows revisions to their items and master forms.
 * Failed calls do not stop the capture; they go into the model as failures or notes. The steps
 * share the model and one cache of user ids, and the completion has to come last because it works
 * through the objects the others added.
 */
#include "capture/discovery.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "itk/itk_support.h"
#include "names/names.h"
#include "notify/notice_mail.h"
#include "rules/rule_reads.h"
#include "text/server_texts.h"
#include "transfer/erp_code.h"
#include "transfer/read_phases.h"

namespace dudiv::capture {
namespace {

// An empty handler list answers false for each name; the command line's reading of empty as all
// seven does not apply here.
bool runs(const captured_model& model, const char* handler) {
  return std::find(model.handlers.begin(), model.handlers.end(), handler) !=
         model.handlers.end();
}

// For a failure tied to an object, with no name or property; callers add those to the returned
// record where the call needs them.
failed_call on_object(const char* call, tag_t object, int status) {
  failed_call failed;
  failed.call = call;
  failed.object = object;
  failed.status = status;
  return failed;
}

// For a failure tied to a text, such as an id or an attribute's name. has_name must be set along
// with name, while the object keeps its default.
failed_call named(const char* call, const std::string& name, int status) {
  failed_call failed;
  failed.call = call;
  failed.has_name = true;
  failed.name = name;
  failed.status = status;
  return failed;
}

// The user ids of user tags, each asked once.
class user_ids {
 public:
  explicit user_ids(captured_model& model) : model_(model) {}

  std::string of(tag_t user) {
    const auto known = ids_.find(user);
    if (known != ids_.end()) return known->second;
    itk::itk_block<char> id;
    const int status = SA_ask_user_identifier2(user, id.out());
    std::string text;
    if (status == ITK_ok && id) {
      text = id.get();
    } else {
      // Numbered, so two users whose ids cannot be read stay apart ("unnamed user 1", "unnamed
      // user 2"). The made-up name is cached like a real one, so each such user leaves one note.
      text = "unnamed user " + std::to_string(++unnamed_);
      model_.notes.push_back("SA_ask_user_identifier2 failed with status " +
                             std::to_string(status) +
                             ": the user is written as \"" + text + "\"");
    }
    ids_.emplace(user, text);
    return text;
  }
  // emplace() does not replace: a tag that already has an id keeps it, so the first id given to a
  // user stands.
  void name(tag_t user, const std::string& id) { ids_.emplace(user, id); }

 private:
  captured_model& model_;
  std::unordered_map<tag_t, std::string> ids_;
  int unnamed_ = 0;
};

// Turns the read phases' callbacks into model records. Some callbacks ask the server again, either
// for a status the callback does not carry or for data the phases did not report.
class transfer_listener : public transfer::read_phase_listener {
 public:
  transfer_listener(captured_model& model,
                    const transfer::transfer_mappings& mappings)
      : model_(model), mappings_(mappings) {}

  void phase_begins(transfer::read_phase phase) override {
    in_bom_ = phase == transfer::read_phase::bom;
    if (in_bom_ && !attribute_known_) {
      // Set before the result is known, so the attribute is looked up once and a failure is
      // recorded once, however many BOM phases begin.
      attribute_known_ = true;
      const int status =
          BOM_line_look_up_attribute(names::kRevisionAttribute, &attribute_);
      if (status != ITK_ok)
        model_.fail(named("BOM_line_look_up_attribute",
                          names::kRevisionAttribute, status));
    }
  }

  void read(const transfer::property_read& read) override {
    if (read.object == NULLTAG) return;
    const std::string name(read.property);
    // Tells BOM line properties from object properties by the address of the mapping list, not by
    // its content. The mappings given to this listener must therefore be the very object passed to
    // run_read_phases(); an equal copy would send line properties to the object records.
    if (in_bom_ &&
        (read.list == &mappings_.bom.cb || read.list == &mappings_.bom.b)) {
      // Read now: a line answers only while its window is open.
      model_.line(read.object).props.read(read.object, name);
      return;
    }
    model_.add(read.object).props.read(read.object, name);
  }

  void views_read(const transfer::bom_views& views) override {
    // The walk reports each failed step on the console up to the view it
    // takes.
    bool before_taken = true;
    for (const transfer::bom_view_read& read : *views.views) {
      // Counted before before_taken is updated, so a failure on the taken view itself still
      // counts. With the reads failed, taken, failed, the count rises by 1: the third comes after
      // the taken one.
      if (before_taken && read.status != ITK_ok) ++model_.console_reports;
      before_taken = before_taken && !read.taken;
    }
    object_record& revision = model_.add(views.revision);
    // The console reports above are counted on each call, but the views are listed once per
    // revision. The flag is set before the listing, so one that fails is not tried again.
    if (revision.views_listed) return;
    revision.views_listed = true;
    int count = 0;
    itk::itk_block<tag_t> bvrs;
    int status =
        ITEM_rev_list_bom_view_revs(views.revision, &count, bvrs.out());
    if (status != ITK_ok) {
      ++model_.console_reports;
      model_.fail(
          on_object("ITEM_rev_list_bom_view_revs", views.revision, status));
      return;
    }
    if (!bvrs) count = 0;
    bool listed_fine = false;
    bool listed_failed = false;
    for (int k = 0; k < count; ++k) {
      view_record view;
      view.bvr = bvrs[k];
      tag_t bom_view = NULLTAG;
      tag_t view_type = NULLTAG;
      itk::itk_block<char> name;
      status = PS_ask_bom_view_of_bvr(bvrs[k], &bom_view);
      if (status != ITK_ok) {
        listed_failed = true;
        view.unread = true;
        view.type = unread_name();
        // Recorded against the revision and not the view, which is why one failure stands for all
        // of the revision's views; the note after the loop tells when that is not exact.
        model_.fail(
            on_object("PS_ask_bom_view_of_bvr", views.revision, status));
      } else {
        listed_fine = true;
        status = PS_ask_bom_view_type(bom_view, &view_type);
        if (status != ITK_ok) {
          // The fault matches this view alone by the name given it here.
          view.unread = true;
          view.type = unread_name();
          failed_call failed = named("PS_ask_bom_view_type", view.type, status);
          failed.object = views.revision;
          model_.fail(failed);
        } else {
          status = PS_ask_view_type_name(view_type, name.out());
          // A call that succeeds without giving a name also marks the view unread, but records no
          // failure.
          if (status != ITK_ok || !name) {
            view.unread = true;
            view.type = unread_name();
            if (status != ITK_ok)
              model_.fail(named("PS_ask_view_type_name", view.type, status));
          } else {
            view.type = name.get();
          }
        }
      }
      const std::size_t at = static_cast<std::size_t>(k);
      // Matched by position: this relies on the walk having gone through the views in the order
      // ITEM_rev_list_bom_view_revs lists them. A view past the end of the walk's list counts as
      // not taken.
      view.taken = views.views != nullptr && at < views.views->size() &&
                   (*views.views)[at].taken;
      revision.views.push_back(std::move(view));
    }
    if (listed_fine && listed_failed)
      model_.notes.push_back(
          "PS_ask_bom_view_of_bvr failed on some BOM view revisions of a "
          "revision and not on others: the fixture's fault fails it on "
          "all of them");
  }

  // Rebuilds the line tree from a flat series of callbacks, each with its depth. It relies on a
  // parent being reported before its children.
  void line_reached(const transfer::bom_line& reached) override {
    // Without a line there is nothing to record; only a window that did not open is followed up.
    if (reached.line == NULLTAG) {
      if (reached.fate == transfer::line_fate::no_window)
        window_failed(reached.revision);
      return;
    }
    // This reference is used until the end of the method, across further line() and add() calls,
    // so the model must keep its records in place as it grows.
    line_record& line = model_.line(reached.line);
    line.revision = reached.revision;
    const std::size_t depth = static_cast<std::size_t>(reached.depth);
    if (depth == 0) {
      line.top = true;
      path_.clear();
    } else {
      // path_[d] is the last descended line at depth d, so the parent is at depth - 1. With A at
      // 0, B at 1, C at 2 and then D at 1, path_ is [A, B] when D comes: D goes under A and path_
      // is cut to [A]. The cut has to precede the push_back below, or D would land at the wrong
      // depth.
      if (depth - 1 < path_.size())
        model_.line(path_[depth - 1]).children.push_back(reached.line);
      if (path_.size() > depth) path_.resize(depth);
    }
    if (reached.revision == NULLTAG) {
      tag_t revision = NULLTAG;
      // Asked again only to have the status for the note.
      const int status =
          BOM_line_ask_attribute_tag(reached.line, attribute_, &revision);
      model_.notes.push_back(
          "a BOM line gave no revision (BOM_line_ask_attribute_tag: status " +
          std::to_string(status) + "): it is left out of the fixture");
      return;
    }
    object_record& revision = model_.add(reached.revision);
    // The revision of a line that was not descended is still added above; only the structure is
    // left alone.
    if (reached.fate != transfer::line_fate::descended) return;
    line.descended = true;
    path_.push_back(reached.line);
    // A revision may occur on several lines. The first one descended supplies its structure, and
    // later ones leave it unchanged.
    if (revision.structure_line == NULLTAG)
      revision.structure_line = reached.line;
    int count = 0;
    itk::itk_block<tag_t> children;
    // Called for its status alone: the children themselves are linked as each of them is reached.
    const int status =
        BOM_line_ask_child_lines(reached.line, &count, children.out());
    if (status != ITK_ok)
      model_.fail(
          on_object("BOM_line_ask_child_lines", reached.revision, status));
  }

  void linked_item(int, std::string_view id_view, bool, tag_t latest) override {
    // ITEM_find needs a terminated string, which a string_view does not promise.
    const std::string id(id_view);
    if (latest != NULLTAG) model_.add(latest);
    // The latest revision is added on each call, but an id is looked up once, even if that lookup
    // failed.
    if (!linked_ids_.insert(id).second) return;
    int count = 0;
    itk::itk_block<tag_t> items;
    const int status = ITEM_find(id.c_str(), &count, items.out());
    if (status != ITK_ok) {
      model_.fail(named("ITEM_find", id, status));
      return;
    }
    if (count <= 0 || !items) return;
    // Only the first match becomes an item record, and it remembers the id that led to it. No
    // match is not a failure and records nothing.
    object_record& item = model_.add(items[0]);
    item.kind = object_kind::item;
    item.found_as.push_back(id);
  }

  void routing_read(const transfer::routing_lists& lists) override {
    // A linked_entries of 0 still has the property read; a negative one does not.
    if (lists.form == NULLTAG || lists.linked_entries < 0) return;
    model_.add(lists.form).props.read(lists.form, names::kLinkedItemsProperty);
  }

 private:
  std::string unread_name() {
    // The counter runs across all revisions of the listener, so no two unread views share a name
    // and a fault can match one of them.
    return "unread view type " + std::to_string(++unread_views_);
  }

  // A target whose BOM window did not open: the window's calls again, for
  // the one that failed.
  void window_failed(tag_t target) {
    const object_record* revision = model_.find(target);
    tag_t bvr = NULLTAG;
    if (revision != nullptr)
      for (const view_record& view : revision->views)
        if (view.taken) bvr = view.bvr;
    // bvr is still NULLTAG here when the target has no record or no view marked taken, so
    // views_read() must have run for the target first.
    tag_t window = NULLTAG;
    int status = BOM_create_window(&window);
    if (status != ITK_ok) {
      // BOM_create_window takes no object or name, so the failure carries only the call and its
      // status.
      failed_call failed;
      failed.call = "BOM_create_window";
      failed.status = status;
      model_.fail(failed);
      return;
    }
    tag_t top = NULLTAG;
    status = BOM_set_window_top_line_bvr(window, bvr, &top);
    if (status != ITK_ok)
      model_.fail(on_object("BOM_set_window_top_line_bvr", target, status));
    else if (top == NULLTAG)
      model_.notes.push_back(
          "BOM_set_window_top_line_bvr gave no top line for a target: "
          "the fixture cannot say so");
    // Reached whenever the window was created, also when setting the top line failed, so the probe
    // leaves no window open.
    BOM_close_window(window);
  }

  captured_model& model_;
  const transfer::transfer_mappings& mappings_;
  bool in_bom_ = false;
  bool attribute_known_ = false;
  int attribute_ = 0;
  std::vector<tag_t> path_;  // the descended lines above the next one
  std::unordered_set<std::string> linked_ids_;
  int unread_views_ = 0;
};

void read_transfers(captured_model& model) {
  const transfer::read_phase_set phases = transfer::phases_of(model.handlers);
  // With no transfer handler among those chosen, not even the mapping and code preferences are
  // read.
  if (!phases.any()) return;
  const transfer::transfer_mappings mappings =
      transfer::parse_mappings(transfer::read_mapping_values());
  const itk::pref_values code_values =
      itk::ask_preference(names::kErpCodesPreference);
  const transfer::erp_codes codes =
      transfer::erp_codes::parse(code_values.count, code_values.data());
  // The listener keeps a reference to `mappings` and compares addresses within it, so the same
  // object goes to both calls and has to outlive the run.
  transfer_listener listener(model, mappings);
  transfer::run_read_phases(model.targets, mappings, codes, phases, &listener);
}

void read_owner(captured_model& model, user_ids& users, tag_t target) {
  object_record& object = model.add(target);
  // A target listed twice is asked once; a failed read counts as done too, so its failure is not
  // recorded again.
  if (object.owner != object_record::owner_state::unread) return;
  tag_t owner = NULLTAG;
  const int status = AOM_ask_value_tag(target, names::kOwningUser, &owner);
  if (status != ITK_ok) {
    object.owner = object_record::owner_state::failed;
    failed_call failed = on_object("AOM_ask_value_tag", target, status);
    failed.has_property = true;
    failed.property = names::kOwningUser;
    model.fail(failed);
  } else if (owner == NULLTAG) {
    // Having no owner is a state of its own, kept apart from a read that failed.
    object.owner = object_record::owner_state::none;
  } else {
    object.owner = object_record::owner_state::user;
    object.owner_id = users.of(owner);
    model.add_user(object.owner_id);
  }
}

void read_mail_and_rules(captured_model& model, user_ids& users) {
  const bool notice = runs(model, names::kSendEmailHandler);
  const bool invalid = runs(model, names::kInvalidEmailHandler);
  if (notice || invalid) {
    const itk::pref_values receivers =
        itk::ask_preference(names::kMailReceiverPreference);
    for (int k = 0; k < receivers.count; ++k) {
      const std::string id(receivers.at(k));
      tag_t user = NULLTAG;
      const int status = SA_find_user2(id.c_str(), &user);
      // An id that finds no user gives ITK_ok and a null tag: it is neither a failure nor a user,
      // and is passed over.
      if (status != ITK_ok) {
        model.fail(named("SA_find_user2", id, status));
      } else if (user != NULLTAG) {
        // The fixture's user is the id the mail handlers look up.
        users.name(user, id);
        model.add_user(id);
      }
    }
    for (tag_t target : model.targets) {
      // Each mail handler has its own test for the targets it reads, so with only one of them
      // chosen the other's targets get no object string.
      if ((notice && notify::is_notice_target(target)) ||
          (invalid && itk::is_transfer_target(target)))
        model.add(target).props.read(target, names::kObjectString);
    }
  }
  if (runs(model, text::kUserJudgeName.get())) {
    for (tag_t target : model.targets)
      if (itk::is_transfer_target(target)) read_owner(model, users, target);
  }
  if (runs(model, text::kRelationJudgeName.get())) {
    // References that are not datasets are skipped, as this part records only dataset names.
    for (tag_t reference : model.references)
      if (rules::is_dataset(reference))
        model.add(reference).props.read(reference, names::kObjectName);
  }
}

void read_login(captured_model& model, user_ids& users) {
  itk::itk_block<char> name;
  tag_t user = NULLTAG;
  const int status = POM_get_user(name.out(), &user);
  // Without a user has_login is not set here, and the capture goes on. A status is recorded only
  // when the call itself failed.
  if (status != ITK_ok || user == NULLTAG) {
    if (status != ITK_ok) {
      failed_call failed;
      failed.call = "POM_get_user";
      failed.status = status;
      model.fail(failed);
    }
    return;
  }
  model.has_login = true;
  // The id comes from the shared cache and not from the name POM_get_user returned, so the login
  // is spelled like the same user as an owner.
  model.login = users.of(user);
  model.add_user(model.login);
}

// ---- the completion ------------------------------------------------------

// What every object gets: its class, and whether it is a revision.
void complete_basic(captured_model& model, object_record& object,
                    std::unordered_map<tag_t, std::string>& unread_types) {
  tag_t type = NULLTAG;
  int status = TCTYPE_ask_object_type(object.tag, &type);
  if (status != ITK_ok) {
    model.fail(on_object("TCTYPE_ask_object_type", object.tag, status));
  } else {
    char name[TCTYPE_class_name_size_c + 1] = {};
    status = TCTYPE_ask_class_name(type, name);
    // The buffer has one byte more than the size passed by the interface's constant, and that byte
    // is set to zero so the text always ends.
    name[TCTYPE_class_name_size_c] = '\0';
    if (status == ITK_ok) {
      object.class_read = true;
      object.class_name = name;
    } else {
      // The fault matches the type by a name of capture's own.
      auto& type_name = unread_types[type];
      if (type_name.empty())
        type_name = "unread type " + std::to_string(unread_types.size());
      object.type_name = type_name;
      model.fail(named("TCTYPE_ask_class_name", type_name, status));
    }
  }
  tag_t item = NULLTAG;
  status = ITEM_ask_item_of_rev(object.tag, &item);
  if (status != ITK_ok)
    model.fail(on_object("ITEM_ask_item_of_rev", object.tag, status));
  // The question is put to every object, not only to likely revisions: a null item, or the object
  // itself, means it is not a revision.
  if (item != NULLTAG && item != object.tag) {
    object.kind = object_kind::revision;
    object.item = item;
    // May append to the deque `object` lives in; references to a deque's elements survive that,
    // where a vector's would not.
    object_record& owner = model.add(item);
    owner.kind = object_kind::item;
    owner.revisions.push_back(object.tag);
  }
}

// What an object of its kind gets besides: the properties that name it, a
// revision's master forms, an item's latest revision.
void complete_role(captured_model& model, object_record& object, bool transfers,
                   tag_t relation) {
  switch (object.kind) {
    case object_kind::revision: {
      object.props.read(object.tag, names::kItemRevisionId);
      object.props.read(object.tag, names::kObjectString);
      // Master forms are listed only for the transfer handlers, and only when the relation type
      // was found.
      if (!transfers || relation == NULLTAG) break;
      int count = 0;
      itk::itk_block<tag_t> forms;
      const int status = GRM_list_secondary_objects_only(object.tag, relation,
                                                         &count, forms.out());
      if (status != ITK_ok) {
        failed_call failed =
            on_object("GRM_list_secondary_objects_only", object.tag, status);
        failed.has_name = true;
        failed.name = names::kMasterFormRelation;
        model.fail(failed);
        break;
      }
      for (int k = 0; forms && k < count; ++k) {
        object.forms.push_back(forms[k]);
        object_record& form = model.add(forms[k]);
        // The first revision to list a form claims it, and form_index is its place in that
        // revision's list. A later revision still has the form in its own list but does not take
        // it over, and an object that already has another role keeps it.
        if (form.form_of == NULLTAG && form.kind == object_kind::other) {
          form.kind = object_kind::master_form;
          form.form_of = object.tag;
          form.form_index = static_cast<std::size_t>(k);
        }
      }
      break;
    }
    case object_kind::item: {
      object.props.read(object.tag, names::kItemId);
      // Only the tag is kept: the latest revision is not added to the model here, so no new
      // revision turns up during the role pass.
      const int status = ITEM_ask_latest_rev(object.tag, &object.latest);
      if (status != ITK_ok)
        model.fail(on_object("ITEM_ask_latest_rev", object.tag, status));
      break;
    }
    // Known by its revision and its index there, so no naming property is read.
    case object_kind::master_form:
      break;
    case object_kind::other:
      object.props.read(object.tag, names::kObjectName);
      break;
  }
}

void complete(captured_model& model, bool transfers) {
  tag_t relation = NULLTAG;
  if (transfers) {
    const int status =
        GRM_find_relation_type(names::kMasterFormRelation, &relation);
    if (status != ITK_ok)
      model.fail(
          named("GRM_find_relation_type", names::kMasterFormRelation, status));
  }
  std::unordered_map<tag_t, std::string> unread_types;
  std::deque<object_record>& objects = model.objects();
  std::size_t basic = 0;
  std::size_t role = 0;
  // Every revision is found before the first role is given: the basic pass
  // adds only items, the role pass only master forms.
  while (basic < objects.size()) {
    // Both passes stop at the count taken here, so no object gets its role before its basic part.
    // Starting from one revision, round one adds its item and a form, and round two takes those
    // two; the loop ends when a round adds nothing.
    const std::size_t found = objects.size();
    for (; basic < found; ++basic)
      complete_basic(model, objects[basic], unread_types);
    for (; role < found; ++role)
      complete_role(model, objects[role], transfers, relation);
  }
}

}  // namespace

// The model must already hold its targets, references and handlers. The login is read first, so
// its id is in the cache before any mail receiver could name the same user otherwise.
void discover(captured_model& model) {
  for (tag_t target : model.targets) model.add(target);
  for (tag_t reference : model.references) model.add(reference);
  user_ids users(model);
  read_login(model, users);
  read_transfers(model);
  read_mail_and_rules(model, users);
  // Uses the same phases_of() test as read_transfers(), so master forms are followed exactly when
  // a transfer phase was run.
  complete(model, transfer::phases_of(model.handlers).any());
}

}  // namespace dudiv::capture
