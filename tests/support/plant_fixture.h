// The one builder of the handler suites' fixtures: a plant of items,
// revisions, master forms, BOM views and routings attached to a workflow,
// with its users, site preferences, faults and error texts, written as the
// JSON the stand-in loads (docs/fixture-format.md). A suite owns each
// builder it makes, fills it for one case and hands text() (or document())
// to load(); suites that need defaults of their own wrap it thinly. For
// the test suites only.
#ifndef DUDIV_TESTS_SUPPORT_PLANT_FIXTURE_H_
#define DUDIV_TESTS_SUPPORT_PLANT_FIXTURE_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/staging_env.h"

namespace dudiv::testing {

// A preference's values, in order.
using values = std::vector<std::string>;

// A child line of a BOM view: the revision it shows and its occurrence's
// properties (none: no "props").
struct bom_line {
  std::string rev;
  nlohmann::json props = nlohmann::json::object();
};

// A revision of an item that zr3_lywl can name: its object_name and the
// props of its master forms, in relation order.
struct linked_rev {
  std::string name;
  std::vector<nlohmann::json> forms;
};

// Every text is UTF-8, as a fixture holds it; every `props` is an object's
// "props" (null reads as {}). An object's own call (object, item, revision,
// raw_object) writes it anew, so it comes before the calls that add to it
// (master_form, owner, bom_view).
class plant_fixture {
 public:
  using json = nlohmann::json;

  // Logged in as alice, the one user; the workflow's handlers are
  // `handlers` (what `dudiv run` runs, in order).
  explicit plant_fixture(std::vector<std::string> handlers = {});

  // ---- users ---------------------------------------------------------
  plant_fixture& users(std::vector<std::string> ids);
  plant_fixture& login(std::optional<std::string> id);  // nullopt: none

  // ---- objects, each under its key -------------------------------------
  plant_fixture& object(const std::string& key, const std::string& cls,
                        json props = json::object());
  // An object as written, of any shape the format has (or not).
  plant_fixture& raw_object(const std::string& key, json object);
  plant_fixture& item(const std::string& key, json props,
                      const std::string& cls = "Item");
  plant_fixture& revision(const std::string& key, const std::string& item,
                          json props, const std::string& cls = "PartRevision");
  // One more master form of `revision`, after those it has.
  plant_fixture& master_form(const std::string& revision,
                             const std::string& key, json props,
                             const std::string& cls = "PartRevisionMaster");
  // A user id, or nullopt for a null owner; without a call: no owner key.
  plant_fixture& owner(const std::string& key, std::optional<std::string> user);
  // One more BOM view revision of `revision`, its top line's properties
  // given or left out.
  plant_fixture& bom_view(const std::string& revision,
                          const std::vector<bom_line>& children,
                          const std::string& view_type = "view",
                          std::optional<json> top_line = std::nullopt);

  // Part K: item "K-item", revision "K" of class `cls` and, unless `form`
  // is nullopt, master form "K-form". Not attached.
  plant_fixture& part(const std::string& key, json item, json revision,
                      std::optional<json> form = json::object(),
                      const std::string& cls = "PartRevision");

  // ---- numbered targets: keys end in N, the count of them so far --------
  // A target revision "revN" of class `cls`, its item "itemN" and, unless
  // `form` is nullopt, one master form "formN".
  plant_fixture& target_part(json item, json revision,
                             std::optional<json> form = json::object(),
                             const std::string& cls = "PartRevision");
  // A target "otherN" of class `cls` that is no item revision; its
  // object_name is its key.
  plant_fixture& other_target(const std::string& cls);
  // A target routing revision "gyN" of class `cls`, its item "gy-itemN"
  // (class ZR3_GYLX) and its master forms "gyN-formK" (class
  // ZR3_GYLXRevisionMaster) in relation order; none: no master form.
  plant_fixture& routing(json item, json revision,
                         std::vector<json> forms = {json::object()},
                         const std::string& cls = "ZR3_GYLXRevision");
  // An item zr3_lywl can name: "item-ID" (item_id ID, object_name its key)
  // with its revisions "item-ID-revK" in order, the last the latest, and
  // their master forms "item-ID-revK-formJ".
  plant_fixture& linked_item(const std::string& item_id,
                             const std::vector<linked_rev>& revisions);

  // ---- the workflow ----------------------------------------------------
  plant_fixture& target(const std::string& key);
  plant_fixture& targets(std::vector<std::string> keys);  // in place of all
  plant_fixture& reference(const std::string& key);
  plant_fixture& task(const std::string& task);  // "root" (default) or "sub"
  plant_fixture& handlers(std::vector<std::string> names);

  // ---- site preferences --------------------------------------------------
  // The values; nullopt leaves the preference out.
  plant_fixture& preference(const std::string& name,
                            std::optional<values> list);
  // A value as written, of any shape (a refused one included).
  plant_fixture& raw_preference(const std::string& name, json value);
  plant_fixture& mapping(values list);          // DuDivMapping
  plant_fixture& bom_mapping(values list);      // DuDivBomMapping
  plant_fixture& routing_mapping(values list);  // DuDivRoutingMapping
  plant_fixture& mail_receivers(values list);   // DuDivMailReceiver
  // DuDivDbInfo: a test database's values as they are; nullopt leaves it
  // out.
  plant_fixture& db(std::optional<db_info> info);

  // ---- faults and error texts ------------------------------------------
  plant_fixture& fault(json fault);
  plant_fixture& error_text(int status, const std::string& text);

  json document() const;
  std::string text() const;

 private:
  std::string next_number() { return std::to_string(count_++); }

  int count_ = 0;
  std::optional<std::string> login_ = "alice";
  std::vector<std::string> users_ = {"alice"};
  json preferences_ = json::object();
  json objects_ = json::object();
  std::vector<std::string> targets_;
  std::vector<std::string> references_;
  std::string task_ = "root";
  std::vector<std::string> handlers_;
  json faults_ = json::array();
  json error_texts_ = json::object();
};

// Two parts P1 (with P2 below it in a BOM view) and P2, routing GY-1 of
// two operations, change notice GC-1, each a target owned by alice, who
// receives the mails: every transfer and notice has work, against `info`.
plant_fixture plant_of_every_handler(const db_info& info);

}  // namespace dudiv::testing

#endif  // DUDIV_TESTS_SUPPORT_PLANT_FIXTURE_H_
