// Types, properties, relations and items (libtccore) and datasets (libae)
// over the model's fixture objects and BOM lines.
#include <cstring>
#include <string>

#include "names/names.h"
#include "server_state.h"

using dudiv::host::itk_call;
using dudiv::host::mail_envelope;
using dudiv::host::model_store;
using dudiv::host::object_record;
using dudiv::host::property_record;
using dudiv::host::serve;
using dudiv::host::server_state;
using dudiv::host::stand_in_status;

namespace {

// The property for a read, or the read's failure status.
const property_record* read_property(itk_call call, model_store& model,
                                     tag_t object, const char* name,
                                     int* failure) {
  // A missing name is refused before the fault check, so the model is not consulted with a null
  // property name.
  if (name == nullptr) {
    *failure = stand_in_status::kNullArgument;
    return nullptr;
  }
  // Faults are asked for before the lookup, so an injected status wins even when the object or the
  // property does not exist.
  if (int fault = model.fault(call, object, name, nullptr)) {
    *failure = fault;
    return nullptr;
  }
  // On null the callers return *failure, which they start at ITK_ok, so find_property has to set
  // it whenever it finds nothing; otherwise a failed read would look like a success.
  const property_record* property = model.find_property(object, name, failure);
  // A property can exist and still carry its own failure: with a fail_status of 7 the read returns
  // null and *failure is 7.
  if (property != nullptr && property->fail_status != 0) {
    *failure = property->fail_status;
    return nullptr;
  }
  return property;
}

}  // namespace

extern "C" {

int TCTYPE_ask_object_type(tag_t object, tag_t* type) {
  return serve(itk_call::TCTYPE_ask_object_type,
               [&](server_state&, model_store& model) {
                 // The output is reset right after its null check, so both a fault and an invalid
                 // tag leave NULLTAG behind instead of the caller's old value.
                 if (type == nullptr) return stand_in_status::kNullArgument;
                 *type = NULLTAG;
                 if (int fault = model.fault(itk_call::TCTYPE_ask_object_type,
                                             object, nullptr, nullptr)) {
                   return fault;
                 }
                 tag_t found = model.type_of(object);
                 if (found == NULLTAG) return stand_in_status::kInvalidTag;
                 *type = found;
                 return ITK_ok;
               });
}

int TCTYPE_ask_class_name(tag_t type, char* class_name) {
  return serve(itk_call::TCTYPE_ask_class_name,
               [&](server_state&, model_store& model) {
                 // The caller supplies the buffer, unlike the calls that return a char**, so
                 // nothing here goes through state.accounting and there is nothing to give to
                 // MEM_free.
                 if (class_name == nullptr)
                   return stand_in_status::kNullArgument;
                 // Makes the buffer an empty string first, so that it holds a terminated text on
                 // the failure paths below.
                 class_name[0] = '\0';
                 // Looked up before the fault check so that the type's name can be passed to it.
                 // An invalid type tag is only reported afterwards, which lets a fault take
                 // precedence.
                 const dudiv::host::type_record* record = model.type(type);
                 if (int fault = model.fault(
                         itk_call::TCTYPE_ask_class_name, NULLTAG, nullptr,
                         record != nullptr ? record->name.c_str() : nullptr)) {
                   return fault;
                 }
                 if (record == nullptr) return stand_in_status::kInvalidTag;
                 // The loader refuses longer class names, so this always fits.
                 std::memcpy(class_name, record->class_name.c_str(),
                             record->class_name.size() + 1);
                 return ITK_ok;
               });
}

// Returns the stored text, where AOM_UIF_ask_value returns the display text of the same property.
// The string comes from state.accounting, which is also where MEM_free releases it.
int AOM_ask_value_string(tag_t object, const char* prop_name, char** value) {
  return serve(itk_call::AOM_ask_value_string, [&](server_state& state,
                                                   model_store& model) {
    if (value == nullptr) return stand_in_status::kNullArgument;
    *value = nullptr;
    int failure = ITK_ok;
    const property_record* property = read_property(
        itk_call::AOM_ask_value_string, model, object, prop_name, &failure);
    // The failure variable counts only when the property is null; read_property leaves it to the
    // null result to signal an error.
    if (property == nullptr) return failure;
    *value = state.accounting.string(model.text(property->stored));
    return ITK_ok;
  });
}

// Takes the same path as AOM_ask_value_string and fails in the same cases, but the text comes from
// display_text, so the two can differ for one property.
int AOM_UIF_ask_value(tag_t object, const char* prop_name,
                      char** display_value) {
  return serve(itk_call::AOM_UIF_ask_value, [&](server_state& state,
                                                model_store& model) {
    if (display_value == nullptr) return stand_in_status::kNullArgument;
    *display_value = nullptr;
    int failure = ITK_ok;
    const property_record* property = read_property(
        itk_call::AOM_UIF_ask_value, model, object, prop_name, &failure);
    if (property == nullptr) return failure;
    *display_value =
        state.accounting.string(model.text(property->display_text));
    return ITK_ok;
  });
}

int AOM_ask_displayable_values(tag_t object, const char* prop_name, int* num,
                               char*** display_values) {
  return serve(itk_call::AOM_ask_displayable_values, [&](server_state& state,
                                                         model_store& model) {
    // Each output is reset on its own before the joint null check, so a caller that passes just
    // one of them still gets a 0 or a null pointer along with the error.
    if (num != nullptr) *num = 0;
    if (display_values != nullptr) *display_values = nullptr;
    if (num == nullptr || display_values == nullptr) {
      return stand_in_status::kNullArgument;
    }
    int failure = ITK_ok;
    const property_record* property =
        read_property(itk_call::AOM_ask_displayable_values, model, object,
                      prop_name, &failure);
    if (property == nullptr) return failure;
    *display_values = state.accounting.strings(model.display_of(*property));
    *num = static_cast<int>(property->display.count);
    return ITK_ok;
  });
}

// Does not go through read_property: the one reference it can return is a field of the object
// record, and a text property's fail_status plays no part in the result.
int AOM_ask_value_tag(tag_t object, const char* prop_name, tag_t* value) {
  return serve(
      itk_call::AOM_ask_value_tag, [&](server_state&, model_store& model) {
        if (value == nullptr || prop_name == nullptr) {
          if (value != nullptr) *value = NULLTAG;
          return stand_in_status::kNullArgument;
        }
        *value = NULLTAG;
        if (int fault = model.fault(itk_call::AOM_ask_value_tag, object,
                                    prop_name, nullptr)) {
          return fault;
        }
        // Separates a tag the model does not know from a known one that lacks the property; the
        // two give different statuses.
        if (model.kind(object) == dudiv::host::entity_kind::none) {
          return stand_in_status::kInvalidTag;
        }
        const object_record* record = model.object(object);
        // The owner is kept in the record itself, so it is answered here before the property
        // search. For a known tag without an object record, owning_user falls through to that
        // search.
        if (record != nullptr && std::strcmp(prop_name, "owning_user") == 0) {
          // An object without an owner answers as if the property did not exist, rather than with
          // ITK_ok and NULLTAG.
          if (!record->has_owner) return stand_in_status::kNoSuchProperty;
          *value = record->owner;
          return ITK_ok;
        }
        // Only owning_user holds a reference; a text property is no tag.
        int failure = ITK_ok;
        // The lookup only chooses the status: a text property that exists gives kNotAReference,
        // and one that is not found gives whatever find_property put in failure.
        if (model.find_property(object, prop_name, &failure) != nullptr) {
          return stand_in_status::kNotAReference;
        }
        return failure;
      });
}

// Sets the contents of a mail envelope, the one tag list that can be written here. The new list
// replaces the old one and is not appended to it.
int AOM_set_value_tags(tag_t object, const char* prop_name, int num,
                       const tag_t* values) {
  return serve(
      itk_call::AOM_set_value_tags, [&](server_state&, model_store& model) {
        // A null array is accepted when num is 0; such a call clears the envelope's contents.
        if (prop_name == nullptr || num < 0 || (num > 0 && values == nullptr)) {
          return stand_in_status::kNullArgument;
        }
        if (int fault = model.fault(itk_call::AOM_set_value_tags, object,
                                    prop_name, nullptr)) {
          return fault;
        }
        if (model.kind(object) == dudiv::host::entity_kind::none) {
          return stand_in_status::kInvalidTag;
        }
        mail_envelope* mail = model.envelope(object);
        // Reached only for known tags, so kNotSettable means either that the object is no envelope
        // or that the property is not "contents".
        if (mail == nullptr || std::strcmp(prop_name, "contents") != 0) {
          return stand_in_status::kNotSettable;
        }
        // Collected in a local list and moved over at the end, so a bad tag changes nothing: if
        // the second of three values is unknown, the loop returns at k = 1 and the envelope keeps
        // its earlier contents.
        std::vector<std::string> contents;
        for (int k = 0; k < num; ++k) {
          if (model.kind(values[k]) == dudiv::host::entity_kind::none) {
            return stand_in_status::kInvalidTag;
          }
          // The outbox records each attachment by its model key instead of its tag, in the order
          // given and with repeats kept.
          contents.push_back(model.key_of(values[k]));
        }
        mail->contents = std::move(contents);
        return ITK_ok;
      });
}

int GRM_find_relation_type(const char* relation_type_name,
                           tag_t* relation_type) {
  return serve(
      itk_call::GRM_find_relation_type, [&](server_state&, model_store& model) {
        // Both pointers are checked together, but the output is still reset when only the name is
        // missing.
        if (relation_type == nullptr || relation_type_name == nullptr) {
          if (relation_type != nullptr) *relation_type = NULLTAG;
          return stand_in_status::kNullArgument;
        }
        *relation_type = NULLTAG;
        if (int fault = model.fault(itk_call::GRM_find_relation_type, NULLTAG,
                                    nullptr, relation_type_name)) {
          return fault;
        }
        // The model knows a single relation type, matched by exact, case-sensitive name. The tag
        // returned for it is the one that GRM_list_secondary_objects_only accepts.
        if (std::strcmp(relation_type_name,
                        dudiv::names::kMasterFormRelation) != 0) {
          return stand_in_status::kNoSuchRelationType;
        }
        *relation_type = model.master_form_relation;
        return ITK_ok;
      });
}

int GRM_list_secondary_objects_only(tag_t primary_object, tag_t relation_type,
                                    int* count, tag_t** secondary_objects) {
  return serve(
      itk_call::GRM_list_secondary_objects_only,
      [&](server_state& state, model_store& model) {
        if (count != nullptr) *count = 0;
        if (secondary_objects != nullptr) *secondary_objects = nullptr;
        if (count == nullptr || secondary_objects == nullptr) {
          return stand_in_status::kNullArgument;
        }
        // Turns the tag back into the relation's name, so the fault check gets the same text as in
        // GRM_find_relation_type. A null name also marks a foreign relation tag, which is refused
        // after that check.
        const char* relation_name = relation_type == model.master_form_relation
                                        ? dudiv::names::kMasterFormRelation
                                        : nullptr;
        if (int fault = model.fault(itk_call::GRM_list_secondary_objects_only,
                                    primary_object, nullptr, relation_name)) {
          return fault;
        }
        if (relation_name == nullptr) return stand_in_status::kInvalidTag;
        if (model.kind(primary_object) == dudiv::host::entity_kind::none) {
          return stand_in_status::kInvalidTag;
        }
        const object_record* record = model.object(primary_object);
        // A known tag without an object record has no forms, which is a valid empty answer:
        // ITK_ok, a count of 0 and a null array. Unknown tags were refused above.
        if (record == nullptr) return ITK_ok;
        const dudiv::host::tag_span forms = model.tags_of(record->master_forms);
        *secondary_objects = state.accounting.tags(forms.data, forms.size);
        *count = static_cast<int>(forms.size);
        return ITK_ok;
      });
}

int ITEM_ask_item_of_rev(tag_t rev, tag_t* item) {
  return serve(itk_call::ITEM_ask_item_of_rev,
               [&](server_state&, model_store& model) {
                 if (item == nullptr) return stand_in_status::kNullArgument;
                 *item = NULLTAG;
                 if (int fault = model.fault(itk_call::ITEM_ask_item_of_rev,
                                             rev, nullptr, nullptr)) {
                   return fault;
                 }
                 const object_record* record = model.object(rev);
                 // A tag without an object record is refused and *item stays NULLTAG; otherwise
                 // the answer is the record's item field as it stands.
                 if (record == nullptr) return stand_in_status::kInvalidTag;
                 *item = record->item;
                 return ITK_ok;
               });
}

// Returns a list because one id can match several items. The array comes from state.accounting and
// goes back through MEM_free.
int ITEM_find(const char* item_id, int* n_items, tag_t** items) {
  return serve(
      itk_call::ITEM_find, [&](server_state& state, model_store& model) {
        if (n_items != nullptr) *n_items = 0;
        if (items != nullptr) *items = nullptr;
        if (item_id == nullptr || n_items == nullptr || items == nullptr) {
          return stand_in_status::kNullArgument;
        }
        if (int fault =
                model.fault(itk_call::ITEM_find, NULLTAG, nullptr, item_id)) {
          return fault;
        }
        const dudiv::host::tag_span found = model.items_by_id(item_id);
        // An id that matches nothing is no error: the caller gets ITK_ok with n_items 0 and items
        // null, and must test the count, not the status alone.
        if (found.empty()) return ITK_ok;
        *items = state.accounting.tags(found.data, found.size);
        *n_items = static_cast<int>(found.size);
        return ITK_ok;
      });
}

int ITEM_find_rev(const char* item_id, const char* rev_id, tag_t* rev) {
  return serve(itk_call::ITEM_find_rev, [&](server_state&, model_store& model) {
    if (rev != nullptr) *rev = NULLTAG;
    if (item_id == nullptr || rev_id == nullptr || rev == nullptr) {
      return stand_in_status::kNullArgument;
    }
    // The fault check is given the item id only, so a fault cannot be told apart by rev_id here.
    if (int fault =
            model.fault(itk_call::ITEM_find_rev, NULLTAG, nullptr, item_id)) {
      return fault;
    }
    // Searches every item with this id, in order, and stops at the first matching revision. It
    // relies on the tags in these lists having object records, since the results of model.object
    // are used directly.
    for (tag_t item : model.items_by_id(item_id)) {
      for (tag_t candidate : model.tags_of(model.object(item)->revisions)) {
        const property_record* id =
            model.find_in(model.object(candidate)->props, "item_revision_id");
        // A revision whose id is missing or set to fail is passed over rather than ending the
        // search, so a later one can still match. The comparison uses the stored text, not the
        // display text.
        if (id != nullptr && id->fail_status == 0 &&
            model.text(id->stored) == rev_id) {
          *rev = candidate;
          return ITK_ok;
        }
      }
    }
    // No match is a normal result: ITK_ok with *rev still NULLTAG.
    return ITK_ok;
  });
}

int AE_find_dataset(const char* dataset_name, tag_t* dataset) {
  return serve(itk_call::AE_find_dataset, [&](server_state&,
                                              model_store& model) {
    if (dataset != nullptr) *dataset = NULLTAG;
    if (dataset_name == nullptr || dataset == nullptr) {
      return stand_in_status::kNullArgument;
    }
    if (int fault = model.fault(itk_call::AE_find_dataset, NULLTAG, nullptr,
                                dataset_name)) {
      return fault;
    }
    // The last in fixture order stands for the latest a server would find.
    for (std::size_t k = model.objects.size(); k-- > 0;) {
      // The loop condition tests k before lowering it, so with three objects k is 2, 1 and 0 here.
      // The unsigned index never wraps inside the body, and an empty list is not entered.
      const object_record& record = model.objects[k];
      const property_record* name = model.find_in(record.props, "object_name");
      // Objects without a readable name are skipped without an error; the stored name must equal
      // dataset_name exactly.
      if (name == nullptr || name->fail_status != 0 ||
          model.text(name->stored) != dataset_name) {
        continue;
      }
      // A matching name is not enough, as other kinds of object may share it. The class name must
      // contain "Dataset" somewhere; if it does not, the search goes on to earlier objects.
      const dudiv::host::type_record* type = model.type(record.type);
      if (type != nullptr &&
          type->class_name.find("Dataset") != std::string::npos) {
        *dataset = record.tag;
        return ITK_ok;
      }
    }
    return ITK_ok;
  });
}

int ITEM_ask_latest_rev(tag_t item, tag_t* rev) {
  return serve(itk_call::ITEM_ask_latest_rev, [&](server_state&,
                                                  model_store& model) {
    if (rev == nullptr) return stand_in_status::kNullArgument;
    *rev = NULLTAG;
    if (int fault = model.fault(itk_call::ITEM_ask_latest_rev, item, nullptr,
                                nullptr)) {
      return fault;
    }
    const object_record* record = model.object(item);
    if (record == nullptr) return stand_in_status::kInvalidTag;
    // The order of the list decides which revision is latest, with no look at ids or dates: for
    // revisions A, B, C the answer is C.
    const dudiv::host::tag_span revisions = model.tags_of(record->revisions);
    // back() needs a non-empty list. An item without revisions leaves *rev at NULLTAG and the call
    // still returns ITK_ok.
    if (!revisions.empty()) *rev = revisions.back();
    return ITK_ok;
  });
}

int ITEM_rev_list_bom_view_revs(tag_t rev, int* count, tag_t** bvrs) {
  return serve(itk_call::ITEM_rev_list_bom_view_revs, [&](server_state& state,
                                                          model_store& model) {
    if (count != nullptr) *count = 0;
    if (bvrs != nullptr) *bvrs = nullptr;
    if (count == nullptr || bvrs == nullptr)
      return stand_in_status::kNullArgument;
    if (int fault = model.fault(itk_call::ITEM_rev_list_bom_view_revs, rev,
                                nullptr, nullptr)) {
      return fault;
    }
    const object_record* record = model.object(rev);
    // Stricter than GRM_list_secondary_objects_only: a tag without an object record is an error
    // here even if the model knows it. A revision with no views gives ITK_ok and a count of 0.
    if (record == nullptr) return stand_in_status::kInvalidTag;
    const dudiv::host::tag_span views =
        model.tags_of(record->bom_view_revisions);
    *bvrs = state.accounting.tags(views.data, views.size);
    *count = static_cast<int>(views.size);
    return ITK_ok;
  });
}

}  // extern "C"
