#include "mapping/staging_row.h"

#include "mapping/statement.h"

namespace dudiv::mapping {

void staging_row::add(std::string_view value) {
  literals_.push_back(',');
  append_sql_literal(value, &literals_);
  ++count_;
}

void staging_row::compact() { literals_.shrink_to_fit(); }

void staging_row::hold_back(std::string_view property,
                            std::string_view display_value,
                            std::string_view revision) {
  if (held_ == nullptr)
    held_.reset(new held{std::string(property), std::string(display_value),
                         std::string(revision)});
}

void staging_row::value_list(std::int32_t batch_id, std::string* out) const {
  out->clear();
  append_sql_literal(std::to_string(batch_id), out);
  out->push_back(',');
  append_sql_literal(std::to_string(kRowStatus), out);
  out->append(literals_);
  out->push_back(')');
}

}  // namespace dudiv::mapping
