/*
 * Picks out dataset references for the relation rule by class name alone.
 */
#include "rules/rule_reads.h"

#include <string>

#include "itk/itk_support.h"

namespace dudiv::rules {

bool is_dataset(tag_t object) {
  const std::string class_name = itk::ask_class_name(object);
  // A substring is enough, so a class named "MyDataset" also passes.
  return itk::contains(class_name, "Dataset") ||
         itk::contains(class_name, "dataset");
}

}  // namespace dudiv::rules
