/*
 * Keeps a fixture in flat record vectors and gives each entity a tag, a position in one table that
 * holds its kind and its index in the vector of that kind. A pool turns each distinct text into a
 * number, so equal texts can be compared as integers. Order matters: keys and item ids are found
 * once index_objects and index_items have run over the loaded records, and a fault that names an
 * object needs the key index first. BOM lines are made while reading, when expand appends the
 * children of a line.
 */
#include "model.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "names/names.h"
#include "status.h"

namespace dudiv::host {
namespace {

struct builtin_type {
  entity_kind kind;
  const char* name;  // type name and class name alike
};

// What TCTYPE_ask_object_type reads for things that are not fixture objects.
constexpr builtin_type kBuiltinTypes[] = {
    {entity_kind::user, "User"},
    {entity_kind::type, "ImanType"},
    {entity_kind::relation_type, "ImanRelation"},
    {entity_kind::task, "EPMTask"},
    {entity_kind::bom_view_revision, "PSBOMViewRevision"},
    {entity_kind::bom_view, "PSBOMView"},
    {entity_kind::view_type, "PSViewType"},
    {entity_kind::window, "BOMWindow"},
    {entity_kind::line, "BOMLine"},
    {entity_kind::envelope, "Envelope"},
};

// Arrays rather than pointers, so that sizeof gives the length at compile time. It counts the
// closing zero, hence the "- 1" at each use: sizeof kItemPrefix is 9 for 8 characters.
constexpr const char kItemPrefix[] = "bl_item_";
constexpr const char kRevisionPrefix[] = "bl_rev_";

// The comparison is strict, so a text that is just the prefix does not match and the part after
// the prefix is never empty.
bool starts_with(std::string_view text, const char* prefix,
                 std::size_t length) {
  return text.size() > length && text.compare(0, length, prefix) == 0;
}

// FNV-1a, for the pool and the index of keys alike.
std::size_t text_hash(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would widen to a negative number and flip the
    // upper bits of the hash; the cast keeps it in 0 to 255.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  // The tables pick a slot from the lowest bits, so the higher bits are folded down into them.
  return static_cast<std::size_t>(h ^ (h >> 29));
}

}  // namespace

// The order fixes the first tags: the root task gets 1, the sub-task 2, and the built-in types
// follow. The slot for fixture objects in builtin_types_ stays NULLTAG, because type_of reads
// their type from the record.
model_store::model_store() {
  entities_.emplace_back();  // tag 0 is NULLTAG
  root_task = add(entity_kind::task, 0);
  sub_task = add(entity_kind::task, 1);
  for (const builtin_type& builtin : kBuiltinTypes) {
    builtin_types_[static_cast<int>(builtin.kind)] =
        intern_type(builtin.name, builtin.name);
  }
  relation_types.push_back({names::kMasterFormRelation});
  master_form_relation = add(entity_kind::relation_type, 0);
}

// Stores the index without checking it, so the caller must pass the position of the record in the
// vector of that kind. The size check comes first, so a refused add leaves the table unchanged.
tag_t model_store::add(entity_kind kind, std::uint32_t index) {
  if (entities_.size() >= std::numeric_limits<tag_t>::max()) {
    throw std::length_error("the stand-in ran out of tags");
  }
  entities_.push_back({kind, index});
  return static_cast<tag_t>(entities_.size() - 1);
}

line_record* model_store::line(tag_t tag) {
  line_record* record = find(lines, entity_kind::line, tag);
  // Closing a window leaves its line records in place; this test is what makes their tags stop
  // resolving.
  if (record == nullptr || !windows[entity(record->window).index].open) {
    return nullptr;
  }
  return record;
}

tag_t model_store::type_of(tag_t tag) const {
  const entity_ref& e = entity(tag);
  if (e.kind == entity_kind::none) return NULLTAG;
  if (e.kind == entity_kind::object) return objects[e.index].type;
  return builtin_types_[static_cast<int>(e.kind)];
}

tag_t model_store::intern_type(const std::string& name,
                               const std::string& class_name) {
  auto found = type_by_name.find(name);
  if (found != type_by_name.end()) {
    // A name belongs to one class. Asking for it again with the same class gives the first tag,
    // with another class NULLTAG, and nothing is added in either case.
    return types[entity(found->second).index].class_name == class_name
               ? found->second
               : NULLTAG;
  }
  // The record goes in before the tag is made, so that size() - 1 is its index.
  types.push_back({name, class_name});
  tag_t tag =
      add(entity_kind::type, static_cast<std::uint32_t>(types.size() - 1));
  type_by_name.emplace(name, tag);
  return tag;
}

tag_t model_store::intern_view_type(const std::string& name) {
  auto found = view_type_by_name.find(name);
  if (found != view_type_by_name.end()) return found->second;
  view_types.push_back({name});
  tag_t tag = add(entity_kind::view_type,
                  static_cast<std::uint32_t>(view_types.size() - 1));
  view_type_by_name.emplace(name, tag);
  return tag;
}

const property_list* model_store::line_properties(
    const line_record& line) const {
  const bom_view_revision_record* bvr =
      bom_view_revision(line.bom_view_revision);
  // A line without a BOM view revision has no occurrence properties; find_property then goes
  // straight to the item and revision fallbacks.
  if (bvr == nullptr) return nullptr;
  if (line.child == line_record::kTopLine) return &bvr->top_line;
  return &bvr->children[static_cast<std::size_t>(line.child)].props;
}

// Puts the empty text in as number 0, which is what default-made records refer to. The table is
// still empty, so its home slot can be filled without probing.
text_pool::text_pool() {
  spans_.push_back({0, 0});
  slots_.assign(16, kNone);
  slots_[home("")] = kEmpty;
}

std::size_t text_pool::home(std::string_view text) const {
  // The mask stands in for a modulo and works because the slot count is a power of two: 16 slots
  // give the mask 15.
  return text_hash(text) & (slots_.size() - 1);
}

// Probes onward from the home slot until the text or a free slot turns up. A free slot proves
// absence because texts are never removed, and one is always reached because the table is at most
// half full.
text_id text_pool::find(std::string_view text) const {
  for (std::size_t at = home(text);; at = (at + 1) & (slots_.size() - 1)) {
    const text_id id = slots_[at];
    if (id == kNone) return kNone;
    if (view(id) == text) return id;
  }
}

text_id text_pool::intern(std::string_view text) {
  std::size_t at = home(text);
  for (;; at = (at + 1) & (slots_.size() - 1)) {
    const text_id id = slots_[at];
    if (id == kNone) break;
    if (view(id) == text) return id;
  }
  // Offsets and sizes are 32 bits wide, and a number must never equal kNone, the mark of a free
  // slot. Both limits are tested before anything is changed.
  if (bytes_.size() + text.size() >=
          std::numeric_limits<std::uint32_t>::max() ||
      spans_.size() >= kNone - 1) {
    throw std::length_error("the stand-in's texts outgrew its pool");
  }
  const text_id id = static_cast<text_id>(spans_.size());
  spans_.push_back({static_cast<std::uint32_t>(bytes_.size()),
                    static_cast<std::uint32_t>(text.size())});
  // Appending may move the buffer, so a string_view taken from view() must not be kept across an
  // intern of a new text.
  bytes_.append(text.data(), text.size());
  slots_[at] = id;
  // Keeps the table at most half full. With 16 slots, the ninth text, counting the empty one,
  // gives 18 > 16 and doubles the table to 32.
  if (2 * spans_.size() > slots_.size()) grow();
  return id;
}

// Home slots depend on the table size, so each number is placed anew. The texts are known to
// differ, so a free slot is enough and no text is compared. Numbers do not change.
void text_pool::grow() {
  std::vector<text_id> old(slots_.size() * 2, kNone);
  old.swap(slots_);
  for (text_id id : old) {
    if (id == kNone) continue;
    std::size_t at = home(view(id));
    while (slots_[at] != kNone) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = id;
  }
}

void text_pool::shrink_to_fit() {
  bytes_.shrink_to_fit();
  spans_.shrink_to_fit();
}

// A binary search, so the run must be sorted by the text of the names, not by their numbers. An
// empty run gives nullptr.
const property_record* model_store::find_in(const property_list& props,
                                            std::string_view name) const {
  const property_record* first = properties.data() + props.first;
  const property_record* last = first + props.count;
  const property_record* at = std::lower_bound(
      first, last, name, [this](const property_record& p, std::string_view n) {
        return text(p.name) < n;
      });
  // lower_bound stops at the first name not less than the wanted one, which may be a different
  // name, so equality is checked as well.
  return at != last && text(at->name) == name ? at : nullptr;
}

// The views point into the text pool, so they are to be used before another text is interned.
std::vector<std::string_view> model_store::display_of(
    const property_record& property) const {
  std::vector<std::string_view> out;
  out.reserve(property.display.count);
  for (std::uint32_t k = 0; k < property.display.count; ++k)
    out.push_back(text(display_values[property.display.first + k]));
  return out;
}

void model_store::index_objects() {
  // Leaves at least half the slots free, which ends each probe. For example, 100 objects need 202
  // slots and get 256.
  std::size_t size = 16;
  while (size < 2 * objects.size() + 2) size *= 2;
  key_slots_.assign(size, 0);
  for (std::size_t k = 0; k < objects.size(); ++k) {
    std::size_t at = text_hash(text(objects[k].key)) & (size - 1);
    while (key_slots_[at] != 0) at = (at + 1) & (size - 1);
    // Stored as index + 1, since 0 marks a free slot. If two objects share a key, the earlier one
    // lies first on the probe path and is the one found.
    key_slots_[at] = static_cast<std::uint32_t>(k + 1);
  }
}

void model_store::index_items() {
  std::vector<std::pair<text_id, tag_t>> items;
  for (const object_record& record : objects) {
    // An object with an item is a revision and is left out, even if it has an item_id of its own.
    if (record.item != NULLTAG) continue;
    const property_record* id = find_in(record.props, "item_id");
    if (id == nullptr || id->fail_status != 0 ||
        id->stored == text_pool::kEmpty)
      continue;
    items.emplace_back(id->stored, record.tag);
  }
  // Sorts by text number, not alphabetically; equal ids share one number, so they end up side by
  // side. The stable sort keeps fixture order among them.
  std::stable_sort(
      items.begin(), items.end(),
      [](const std::pair<text_id, tag_t>& a,
         const std::pair<text_id, tag_t>& b) { return a.first < b.first; });
  item_ids_.clear();
  item_tags_.clear();
  item_ids_.reserve(items.size());
  item_tags_.reserve(items.size());
  for (const auto& item : items) {
    item_ids_.push_back(item.first);
    item_tags_.push_back(item.second);
  }
}

tag_t model_store::object_by_key(std::string_view key) const {
  if (key_slots_.empty()) return NULLTAG;
  const std::size_t mask = key_slots_.size() - 1;
  for (std::size_t at = text_hash(key) & mask;; at = (at + 1) & mask) {
    const std::uint32_t slot = key_slots_[at];
    if (slot == 0) return NULLTAG;
    const object_record& record = objects[slot - 1];
    if (text(record.key) == key) return record.tag;
  }
}

tag_span model_store::items_by_id(std::string_view id) const {
  // Looks the id up without adding it: a text the pool does not hold cannot be the id of an item,
  // and the search can stop here.
  const text_id wanted = texts.find(id);
  if (wanted == text_pool::kNone) return {};
  auto found = std::equal_range(item_ids_.begin(), item_ids_.end(), wanted);
  const std::size_t first =
      static_cast<std::size_t>(found.first - item_ids_.begin());
  return {item_tags_.data() + first,
          static_cast<std::size_t>(found.second - found.first)};
}

// *status is written only when nullptr is returned. A caller must therefore test the pointer and
// not rely on the status after a hit.
const property_record* model_store::find_property(tag_t tag,
                                                  std::string_view name,
                                                  int* status) const {
  const entity_ref& e = entity(tag);
  const property_list* props = nullptr;
  if (e.kind == entity_kind::object) {
    props = &objects[e.index].props;
  } else if (e.kind == entity_kind::line) {
    const line_record& line = lines[e.index];
    if (!windows[entity(line.window).index].open) {
      *status = stand_in_status::kInvalidTag;
      return nullptr;
    }
    props = line_properties(line);
    // The occurrence's own value wins, even one that carries a fail_status: the fallbacks are then
    // not tried.
    if (props != nullptr) {
      if (const property_record* found = find_in(*props, name)) return found;
    }
    // What the occurrence does not set, the line reads from its item or
    // revision, as a BOM line shows bl_item_<p> and bl_rev_<p>.
    const object_record* revision = object(line.revision);
    const object_record* source = nullptr;
    std::string_view inner;
    // For example, bl_item_item_id becomes item_id, looked up on the item of the line's revision,
    // while bl_rev_item_id looks up item_id on the revision itself.
    if (starts_with(name, kItemPrefix, sizeof kItemPrefix - 1)) {
      source = revision != nullptr ? object(revision->item) : nullptr;
      inner = name.substr(sizeof kItemPrefix - 1);
    } else if (starts_with(name, kRevisionPrefix, sizeof kRevisionPrefix - 1)) {
      source = revision;
      inner = name.substr(sizeof kRevisionPrefix - 1);
    }
    if (source != nullptr) {
      if (const property_record* found = find_in(source->props, inner))
        return found;
    }
    *status = stand_in_status::kNoSuchProperty;
    return nullptr;
  } else if (e.kind == entity_kind::none) {
    *status = stand_in_status::kInvalidTag;
    return nullptr;
  }
  // Kinds such as users or tasks arrive here with props null and report a missing property, while
  // an unknown tag was reported as an invalid tag above.
  if (props != nullptr) {
    if (const property_record* found = find_in(*props, name)) return found;
  }
  *status = stand_in_status::kNoSuchProperty;
  return nullptr;
}

// The tag must be that of a line, as its kind is not checked. The result refers into `lines`, so
// expanding another line may leave it dangling. Works by index for the same reason: adding
// children can move the records.
const std::vector<tag_t>& model_store::expand(tag_t line_tag) {
  std::uint32_t index = entity(line_tag).index;
  if (lines[index].expanded) return lines[index].children;
  // Set before the search, so a line with no matching BOM view revision is not searched again and
  // keeps its empty list.
  lines[index].expanded = true;
  tag_t window = lines[index].window;
  tag_t view_type = windows[entity(window).index].view_type;
  const object_record* revision = object(lines[index].revision);
  const bom_view_revision_record* source = nullptr;
  tag_t source_tag = NULLTAG;
  if (revision != nullptr) {
    for (tag_t bvr : tags_of(revision->bom_view_revisions)) {
      const bom_view_revision_record* record = bom_view_revision(bvr);
      if (record->view_type == view_type) {
        source = record;
        source_tag = bvr;
        break;
      }
    }
  }
  if (source == nullptr) return lines[index].children;
  std::vector<tag_t> children;
  children.reserve(source->children.size());
  for (std::size_t k = 0; k < source->children.size(); ++k) {
    line_record child;
    child.window = window;
    child.revision = source->children[k].revision;
    // Together with the child index, this leads line_properties back to the occurrence under the
    // parent, not to a BOM of the child's own. The child's own structure is looked up when it is
    // expanded itself.
    child.bom_view_revision = source_tag;
    child.child = static_cast<int>(k);
    lines.push_back(std::move(child));
    children.push_back(
        add(entity_kind::line, static_cast<std::uint32_t>(lines.size() - 1)));
  }
  lines[index].children = std::move(children);
  return lines[index].children;
}

// An empty object, property or name in the fault means that any will match. The object key is
// resolved now, so the objects must already be indexed.
void model_store::add_fault(const injected_fault& fault) {
  fault_rule rule;
  if (!find_call(fault.call, &rule.call)) return;  // matches no call
  rule.any_object = fault.object.empty();
  if (!rule.any_object) {
    rule.object = object_by_key(fault.object);
  }
  rule.any_property = fault.property.empty();
  rule.property = fault.property;
  rule.any_name = fault.name.empty();
  rule.name = fault.name;
  rule.status = fault.status;
  faults.push_back(std::move(rule));
}

// Reduces a subject to the fixture object that a rule can name. A BOM view takes two steps,
// through its BOM view revision to the revision; other kinds give NULLTAG and match just the rules
// open to any object.
tag_t model_store::fault_subject(tag_t tag) const {
  const entity_ref& e = entity(tag);
  switch (e.kind) {
    case entity_kind::object:
      return tag;
    case entity_kind::line:
      return lines[e.index].revision;
    case entity_kind::bom_view_revision:
      return bom_view_revisions[e.index].revision;
    case entity_kind::bom_view:
      return fault_subject(bom_views[e.index].bom_view_revision);
    default:
      return NULLTAG;
  }
}

// Rules are tried in the order they were added and the first match decides, so a narrow rule has
// to be added before a broad one for the same call.
int model_store::match_fault(itk_call call, tag_t subject, const char* property,
                             const char* name) const {
  tag_t object = fault_subject(subject);
  for (const fault_rule& rule : faults) {
    if (rule.call != call) continue;
    if (!rule.any_object && (object == NULLTAG || rule.object != object)) {
      continue;
    }
    if (!rule.any_property &&
        (property == nullptr || rule.property != property)) {
      continue;
    }
    if (!rule.any_name && (name == nullptr || rule.name != name)) continue;
    return rule.status;
  }
  return 0;
}

// Returns a copy, so the key stays valid when the pool grows or the model is replaced. A tag that
// is not a fixture object gives an empty string.
std::string model_store::key_of(tag_t tag) const {
  const object_record* record = object(tag);
  return record != nullptr ? std::string(text(record->key)) : std::string();
}

}  // namespace dudiv::host
