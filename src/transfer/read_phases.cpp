/*
 * Runs the transfers' reads for a listener. read_mapping_values() copies three preferences,
 * parse_mappings() turns them into mappings, phases_of() picks the phases from handler names, and
 * run_read_phases() takes the results over the targets. The phases share the target list and the
 * listener; the master-form relation is looked up once, for the item master and routing phases.
 */
#include "transfer/read_phases.h"

#include "itk/itk_support.h"
#include "log/append_log.h"
#include "names/names.h"
#include "transfer/transfer_reads.h"
#include "transfer/zr_erp_bom.h"

namespace dudiv::transfer {
namespace {

std::vector<std::string> values_of(const char* preference) {
  const itk::pref_values values = itk::ask_preference(preference);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(values.count));
  for (int k = 0; k < values.count; ++k) out.emplace_back(values.at(k));
  return out;
}

// The pointers borrow from `values`, which must stay alive and unchanged while they are used.
std::vector<const char*> pointers(const std::vector<std::string>& values) {
  std::vector<const char*> out;
  out.reserve(values.size());
  for (const std::string& value : values) out.push_back(value.c_str());
  return out;
}

}  // namespace

mapping_values read_mapping_values() {
  return {values_of(names::kMappingPreference),
          values_of(names::kBomMappingPreference),
          values_of(names::kRoutingMappingPreference)};
}

transfer_mappings parse_mappings(const mapping_values& values) {
  const std::vector<const char*> part = pointers(values.part);
  const std::vector<const char*> bom = pointers(values.bom);
  const std::vector<const char*> routing = pointers(values.routing);
  const int part_count = static_cast<int>(part.size());
  transfer_mappings mappings;
  mappings.part = mapping::parse_column_mapping(part_count, part.data());
  mappings.bom = mapping::parse_bom_mappings(
      part_count, part.data(), static_cast<int>(bom.size()), bom.data());
  mappings.routing = mapping::parse_routing_mapping(
      static_cast<int>(routing.size()), routing.data());
  return mappings;
}

// A flag once set stays set, so repeated handlers and their order make no difference; a name that
// matches none of the three adds nothing. An empty list leaves any() false.
read_phase_set phases_of(const std::vector<std::string>& handlers) {
  read_phase_set phases;
  for (const std::string& handler : handlers) {
    phases.item_master = phases.item_master || handler == names::kStockHandler;
    phases.bom = phases.bom || handler == names::kBomHandler;
    phases.routing = phases.routing || handler == names::kRoutingHandler;
  }
  return phases;
}

void run_read_phases(const std::vector<tag_t>& targets,
                     const transfer_mappings& mappings, const erp_codes& codes,
                     read_phase_set phases, read_phase_listener* listener) {
  // With no phase chosen, the relation is not looked up and `listener` is not touched.
  if (!phases.any()) return;
  // Starts as NULLTAG because the status of the lookup is not tested: if the call delivers
  // nothing, the phases still get a defined value.
  tag_t relation = NULLTAG;
  GRM_find_relation_type(names::kMasterFormRelation, &relation);
  log::append_log no_log;

  if (phases.item_master) {
    // This phase is handed every target unfiltered, unlike the two loops below.
    listener->phase_begins(read_phase::item_master);
    read_item_master_rows(targets.data(), static_cast<int>(targets.size()),
                          mappings.part, codes, relation, listener);
  }
  if (phases.bom) {
    listener->phase_begins(read_phase::bom);
    // One walk over all targets, as the transfer's, so that each revision
    // is read once.
    bom_walk walk(mappings.bom, no_log, codes);
    // Set before the first target, so that the listener hears the walk from its start.
    walk.listen(listener);
    for (tag_t target : targets) {
      if (itk::is_transfer_target(target)) walk.walk_target(target);
    }
  }
  if (phases.routing) {
    listener->phase_begins(read_phase::routing);
    routing_reader reader(mappings.routing, relation, no_log, listener);
    for (tag_t target : targets) {
      if (!is_routing_revision(target)) continue;
      // Announced before read_revision(), so that the listener can assign the reads that follow to
      // this revision.
      listener->routing_revision(target);
      const routing_values values = reader.read_revision(target);
      // An m_count of 0 makes no row, though the revision's values have been read by then.
      for (int row = 0; row < values.m_count; ++row) reader.row(values, row);
    }
  }
}

}  // namespace dudiv::transfer
