#include "transfer/staging_row.h"

#include "staging/column_mapping.h"

namespace dudiv {

void staging_row::add(std::string_view value) {
  literals_.push_back(',');
  staging::append_sql_literal(value, &literals_);
  ++count_;
}

void staging_row::hold_back(std::string_view property,
                            std::string_view display_value) {
  if (held_ == nullptr)
    held_.reset(new held{std::string(property), std::string(display_value)});
}

void staging_row::value_list(std::int32_t batch_id, std::string* out) const {
  out->clear();
  staging::append_sql_literal(std::to_string(batch_id), out);
  out->push_back(',');
  staging::append_sql_literal(std::to_string(staging::kRowStatus), out);
  out->append(literals_);
  out->push_back(')');
}

}  // namespace dudiv
