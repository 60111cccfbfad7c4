/*
 * Builds a JSON document in memory through chained calls, each returning the builder itself.
 * Objects and preferences are held by key, so writing a key again replaces its value, while
 * targets, references and faults are lists in call order. The larger calls (parts, routings,
 * linked items) are made of the small ones: an object is written first, then linked to its
 * revision, then in some cases attached as a target. A key that a call names is not checked for
 * existence. document() assembles the pieces on demand and text() serializes them.
 */
#include "support/plant_fixture.h"

#include <utility>

namespace dudiv::testing {
namespace {

using json = nlohmann::json;

// `{}` given for a json parameter is null; a fixture writes {}.
json props_of(json props) {
  // A value other than null passes through unchanged, whatever its type.
  return props.is_null() ? json::object() : std::move(props);
}

}  // namespace

plant_fixture::plant_fixture(std::vector<std::string> handlers)
    : handlers_(std::move(handlers)) {}

plant_fixture& plant_fixture::users(std::vector<std::string> ids) {
  users_ = std::move(ids);
  return *this;
}

plant_fixture& plant_fixture::login(std::optional<std::string> id) {
  login_ = std::move(id);
  return *this;
}

plant_fixture& plant_fixture::object(const std::string& key,
                                     const std::string& cls, json props) {
  // nlohmann/json reads a braced list of pairs that each start with a string as an object, so the
  // entry is {"class": ..., "props": ...} and not an array of arrays.
  objects_[key] = {{"class", cls}, {"props", props_of(std::move(props))}};
  return *this;
}

plant_fixture& plant_fixture::raw_object(const std::string& key, json object) {
  objects_[key] = std::move(object);
  return *this;
}

plant_fixture& plant_fixture::item(const std::string& key, json props,
                                   const std::string& cls) {
  return object(key, cls, std::move(props));
}

plant_fixture& plant_fixture::revision(const std::string& key,
                                       const std::string& item, json props,
                                       const std::string& cls) {
  object(key, cls, std::move(props));
  // Set after object(), which replaces the whole entry under this key; the other way round the
  // link to the item would be lost.
  objects_[key]["item"] = item;
  return *this;
}

plant_fixture& plant_fixture::master_form(const std::string& revision,
                                          const std::string& key, json props,
                                          const std::string& cls) {
  object(key, cls, std::move(props));
  // The link's shape follows the number of forms. operator[] yields null when there is no link
  // yet, and the first form is then stored as a plain string, "f0". The second turns that into
  // ["f0"] and appends, giving ["f0", "f1"]; later ones only append.
  json& forms = objects_[revision]["master_form"];
  if (forms.is_null()) {
    forms = key;
  } else {
    if (forms.is_string()) forms = json::array({forms});
    forms.push_back(key);
  }
  return *this;
}

plant_fixture& plant_fixture::owner(const std::string& key,
                                    std::optional<std::string> user) {
  // Both arms are made json so that the conditional has one type.
  objects_[key]["owner"] = user ? json(*user) : json(nullptr);
  return *this;
}

plant_fixture& plant_fixture::bom_view(const std::string& revision,
                                       const std::vector<bom_line>& children,
                                       const std::string& view_type,
                                       std::optional<json> top_line) {
  json lines = json::array();
  for (const bom_line& child : children) {
    json line = {{"rev", child.rev}};
    // empty() is true for {} and for null alike, so neither writes a "props" key.
    if (!child.props.empty()) line["props"] = child.props;
    lines.push_back(std::move(line));
  }
  json view = {{"view_type", view_type}, {"children", std::move(lines)}};
  if (top_line) view["top_line"] = std::move(*top_line);
  // For a first view operator[] yields null, which push_back turns into an array. A single view is
  // thus a list of one, unlike the bare string of a single master form.
  objects_[revision]["bom_views"].push_back(std::move(view));
  return *this;
}

plant_fixture& plant_fixture::part(const std::string& key, json item_props,
                                   json revision_props,
                                   std::optional<json> form,
                                   const std::string& cls) {
  item(key + "-item", std::move(item_props));
  // The keys derive from one name: part("P1") writes P1-item, P1 and P1-form. The revision has to
  // come before master_form(), which adds the link to its entry.
  revision(key, key + "-item", std::move(revision_props), cls);
  if (form) master_form(key, key + "-form", std::move(*form));
  return *this;
}

plant_fixture& plant_fixture::target_part(json item_props, json revision_props,
                                          std::optional<json> form,
                                          const std::string& cls) {
  // Taken once and reused, because each next_number() call moves the counter on and the three keys
  // must share one N. The counter is also shared with other_target() and routing(): a
  // target_part() followed by a routing() gives rev0 and gy1.
  const std::string n = next_number();
  item("item" + n, std::move(item_props));
  revision("rev" + n, "item" + n, std::move(revision_props), cls);
  if (form) master_form("rev" + n, "form" + n, std::move(*form));
  return target("rev" + n);
}

plant_fixture& plant_fixture::other_target(const std::string& cls) {
  const std::string key = "other" + next_number();
  // Goes through object() and not revision(), so the entry has no "item" link.
  object(key, cls, {{"object_name", key}});
  return target(key);
}

plant_fixture& plant_fixture::routing(json item_props, json revision_props,
                                      std::vector<json> forms,
                                      const std::string& cls) {
  const std::string n = next_number();
  const std::string key = "gy" + n;
  const std::string item_key = "gy-item" + n;
  item(item_key, std::move(item_props), "ZR3_GYLX");
  revision(key, item_key, std::move(revision_props), cls);
  // An empty list skips the loop and leaves the revision without a "master_form" key; one form
  // gives a string and more give an array, as master_form() decides.
  for (std::size_t k = 0; k < forms.size(); ++k)
    master_form(key, key + "-form" + std::to_string(k), std::move(forms[k]),
                "ZR3_GYLXRevisionMaster");
  return target(key);
}

plant_fixture& plant_fixture::linked_item(
    const std::string& item_id, const std::vector<linked_rev>& revisions) {
  const std::string key = "item-" + item_id;
  // linked_item("7", ...) with one revision of two forms writes item-7, item-7-rev0,
  // item-7-rev0-form0 and item-7-rev0-form1. The keys come from the id and not from the counter,
  // so the same id given twice overwrites the same objects. Nothing here is attached as a target.
  item(key, {{"item_id", item_id}, {"object_name", key}});
  for (std::size_t k = 0; k < revisions.size(); ++k) {
    const std::string rev = key + "-rev" + std::to_string(k);
    revision(rev, key, {{"object_name", revisions[k].name}});
    for (std::size_t f = 0; f < revisions[k].forms.size(); ++f)
      master_form(rev, rev + "-form" + std::to_string(f), revisions[k].forms[f],
                  "ZR3_GYLXRevisionMaster");
  }
  return *this;
}

plant_fixture& plant_fixture::target(const std::string& key) {
  targets_.push_back(key);
  return *this;
}

plant_fixture& plant_fixture::targets(std::vector<std::string> keys) {
  // Drops the targets that target_part(), routing() and the like have attached so far; their
  // objects stay in the document.
  targets_ = std::move(keys);
  return *this;
}

plant_fixture& plant_fixture::reference(const std::string& key) {
  references_.push_back(key);
  return *this;
}

plant_fixture& plant_fixture::task(const std::string& task) {
  task_ = task;
  return *this;
}

plant_fixture& plant_fixture::handlers(std::vector<std::string> names) {
  handlers_ = std::move(names);
  return *this;
}

plant_fixture& plant_fixture::preference(const std::string& name,
                                         std::optional<values> list) {
  // nullopt also removes a value set by an earlier call, so a case can take back a default. An
  // empty list is different: it stays in the document as an empty array.
  if (list)
    preferences_[name] = std::move(*list);
  else
    preferences_.erase(name);
  return *this;
}

plant_fixture& plant_fixture::raw_preference(const std::string& name,
                                             json value) {
  preferences_[name] = std::move(value);
  return *this;
}

plant_fixture& plant_fixture::mapping(values list) {
  return preference("DuDivMapping", std::move(list));
}

plant_fixture& plant_fixture::bom_mapping(values list) {
  return preference("DuDivBomMapping", std::move(list));
}

plant_fixture& plant_fixture::routing_mapping(values list) {
  return preference("DuDivRoutingMapping", std::move(list));
}

plant_fixture& plant_fixture::mail_receivers(values list) {
  return preference("DuDivMailReceiver", std::move(list));
}

plant_fixture& plant_fixture::db(std::optional<db_info> info) {
  // A nullopt stays nullopt in the conversion to the list type, so preference() erases the entry.
  return preference("DuDivDbInfo", std::move(info));
}

plant_fixture& plant_fixture::fault(json fault) {
  faults_.push_back(std::move(fault));
  return *this;
}

plant_fixture& plant_fixture::error_text(int status, const std::string& text) {
  // JSON object keys are strings, hence the decimal text of the status; a second text for the same
  // status replaces the first.
  error_texts_[std::to_string(status)] = text;
  return *this;
}

json plant_fixture::document() const {
  // Login, references, handlers, faults and error texts are left out when unset or empty; users,
  // preferences, objects, targets and task are written even when empty. The members are copied, so
  // the builder can be changed and asked again afterwards.
  json doc = json::object();
  if (login_) doc["login"] = *login_;
  doc["users"] = users_;
  doc["preferences"] = preferences_;
  doc["objects"] = objects_;
  json workflow = {{"targets", targets_}, {"task", task_}};
  if (!references_.empty()) workflow["references"] = references_;
  if (!handlers_.empty()) workflow["handlers"] = handlers_;
  doc["workflow"] = std::move(workflow);
  if (!faults_.empty()) doc["faults"] = faults_;
  if (!error_texts_.empty()) doc["error_texts"] = error_texts_;
  return doc;
}

// dump() throws on a string that is not valid UTF-8, so such bytes fail here and not in the
// loader.
std::string plant_fixture::text() const { return document().dump(); }

plant_fixture plant_of_every_handler(const db_info& info) {
  plant_fixture plant;
  // Expects the item "KEY-item" to be written separately, since the items differ in class and
  // properties. revision() comes first in the chain because it writes the entry anew, and owner()
  // and master_form() then add to it.
  auto part = [&plant](const std::string& key, const std::string& cls,
                       const json& form = json::object(),
                       const std::string& form_cls = "PartRevisionMaster") {
    plant
        .revision(
            key, key + "-item",
            {{"object_string", key + "/A"}, {"object_name", key + " name"}},
            cls)
        .owner(key, "alice")
        .master_form(key, key + "-form", form, form_cls)
        .target(key);
  };
  plant.item("P1-item", {{"item_id", "P1"}})
      .item("P2-item", {{"item_id", "P2"}})
      .item("R1-item", {{"item_id", "GY-1"}, {"object_name", "routing"}},
            "ZR3_GYLX")
      .item("N1-item", {{"item_id", "GC-1"}});
  part("P1", "PartRevision");
  part("P2", "PartRevision");
  // Both properties are arrays of two strings; the second zr3_lywl value names two parts in one
  // string, "P1,P2".
  part("R1", "ZR3_GYLXRevision",
       {{"zr3_gxh", {"10", "20"}}, {"zr3_lywl", {"P1", "P1,P2"}}},
       "ZR3_GYLXRevisionMaster");
  part("N1", "ZR3_GCGGTZDRevision");
  // Comes after part("P1"), which would otherwise overwrite the entry together with its view.
  plant.bom_view("P1", {{"P2"}})
      .db(info)
      .mapping({"I.item_id=ITEM_CODE"})
      .bom_mapping({"FI.item_id=PARENT", "CI.item_id=CHILDREN"})
      .routing_mapping({"I.item_id=ROUTING_CODE", "M.zr3_gxh=OPER_NO",
                        "L.object_name=MATERIAL"})
      .mail_receivers({"alice"});
  return plant;
}

}  // namespace dudiv::testing
