/*
 * Wraps ITK queries about preferences, tasks, classes, relations and properties so that callers
 * get C++ strings, lists and tags. ITK writes its results through out() into itk_block holders,
 * and single texts are copied into std::string before their holder goes out of scope. A failed
 * query gives an empty result rather than an exception, and the property readers can also pass on
 * the ITK status.
 */
#include "itk/itk_support.h"

namespace dudiv::itk {

pref_values ask_preference(const char* name) {
  pref_values pref;
  // A count left by a failed call, or one without a list, becomes 0, so a loop up to count never
  // reads a null block.
  if (PREF_ask_char_values(name, &pref.count, pref.values.out()) != ITK_ok ||
      !pref.values) {
    pref.count = 0;
  }
  if (pref.count < 0) pref.count = 0;
  return pref;
}

// Goes through the root task first, so a handler started on a sub-task sees the root's
// attachments.
tag_list ask_root_attachments(tag_t task, int attachment_type) {
  tag_list list;
  tag_t root = NULLTAG;
  if (EPM_ask_root_task(task, &root) != ITK_ok || root == NULLTAG) return list;
  if (EPM_ask_attachments(root, attachment_type, &list.count,
                          list.tags.out()) != ITK_ok ||
      !list.tags || list.count < 0) {
    list.count = 0;
  }
  return list;
}

std::string ask_class_name(tag_t object) {
  tag_t type = NULLTAG;
  char name[TCTYPE_class_name_size_c + 1] = {};
  TCTYPE_ask_object_type(object, &type);
  if (TCTYPE_ask_class_name(type, name) != ITK_ok) return std::string();
  // The buffer holds 32 characters plus one byte; ending it here bounds the string even if all 33
  // were written.
  name[TCTYPE_class_name_size_c] = '\0';
  return name;
}

// "ItemRevision" passes, while "ItemRevision Master" and "BOMView Revision" contain "Revision" but
// are excluded by "Master" and "BOM".
bool is_transfer_class(std::string_view class_name) {
  return (contains(class_name, "Revision") ||
          contains(class_name, "revision")) &&
         !contains(class_name, "Master") && !contains(class_name, "master") &&
         !contains(class_name, "BOM") && !contains(class_name, "bom");
}

// A failed class lookup gives an empty name, which lacks "Revision", so the object is no target.
bool is_transfer_target(tag_t object) {
  return is_transfer_class(ask_class_name(object));
}

tag_t first_secondary(tag_t revision, tag_t relation) {
  int count = 0;
  itk_block<tag_t> objects;
  GRM_list_secondary_objects_only(revision, relation, &count, objects.out());
  return count > 0 && objects ? objects[0] : NULLTAG;
}

tag_list ask_secondaries(tag_t primary, tag_t relation) {
  tag_list objects;
  GRM_list_secondary_objects_only(primary, relation, &objects.count,
                                  objects.tags.out());
  if (!objects.tags || objects.count < 0) objects.count = 0;
  return objects;
}

read_value read_property(tag_t object, const std::string& property,
                         bool stored) {
  read_value value;
  itk_block<char> text;
  value.status =
      stored ? AOM_ask_value_string(object, property.c_str(), text.out())
             : AOM_UIF_ask_value(object, property.c_str(), text.out());
  // returned separates an empty text (true) from no text at all (false); value.text is empty in
  // both cases.
  if (text) {
    value.text = text.get();
    value.returned = true;
  }
  return value;
}

display_values ask_display_values(tag_t object, const char* property) {
  display_values list;
  list.status = AOM_ask_displayable_values(object, property, &list.count,
                                           list.values.out());
  if (!list.values || list.count < 0) list.count = 0;
  return list;
}

std::string ask_first_displayable(tag_t object, const char* property) {
  std::string value;
  ask_first_displayable(object, property, &value);
  return value;
}

// Returns true even when the first value is an empty string. On false, *value is cleared, so a
// reused string keeps nothing from an earlier object. status may be null, value may not.
bool ask_first_displayable(tag_t object, const char* property,
                           std::string* value, int* status) {
  int count = 0;
  itk_block<char*> values;
  const int rc =
      AOM_ask_displayable_values(object, property, &count, values.out());
  if (status != nullptr) *status = rc;
  if (count > 0 && values && values[0] != nullptr) {
    value->assign(values[0]);
    return true;
  }
  value->clear();
  return false;
}

// A missing text and an empty one both come back as ""; the bool overload tells them apart.
std::string ask_display_value(tag_t object, const char* property, int* status) {
  itk_block<char> value;
  int rc = AOM_UIF_ask_value(object, property, value.out());
  if (status != nullptr) *status = rc;
  return value ? std::string(value.get()) : std::string();
}

bool ask_display_value(tag_t object, const char* property, std::string* value,
                       int* status) {
  itk_block<char> text;
  const int rc = AOM_UIF_ask_value(object, property, text.out());
  if (status != nullptr) *status = rc;
  if (text) {
    value->assign(text.get());
    return true;
  }
  value->clear();
  return false;
}

std::string ask_string_value(tag_t object, const char* property, int* status) {
  itk_block<char> value;
  int rc = AOM_ask_value_string(object, property, value.out());
  if (status != nullptr) *status = rc;
  return value ? std::string(value.get()) : std::string();
}

}  // namespace dudiv::itk
