// One entry of a record's field table, shared by the mappers that walk such
// tables (property lists, JSON): the key the field has outside the program,
// the member that holds it, and flags of the mapper.
#pragma once

#include <string_view>

namespace tobrin {

template <class R, class M>
struct FieldDef {
  std::string_view key;
  M R::*member;
  unsigned flags;
};

}  // namespace tobrin
