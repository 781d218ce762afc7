// How the instruments clients read device values: number conversions and a
// short description of a value they did not expect. No conversion is
// undefined: NaN, infinities and reals outside the target range are refused
// (to_uint64) or give 0 (as_int64).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device/dtx/dynamic.h"

namespace tobrin::device::instruments {

// Non-negative integers of any width, and non-negative finite reals below
// 2^64 truncated toward zero; nullopt for everything else.
std::optional<std::uint64_t> to_uint64(const dtx::Dynamic& v);
// Integers of any width (unsigned ones stay positive) and reals, negative
// ones too; nullopt for every other kind.
std::optional<double> to_float64(const dtx::Dynamic& v);
// to_uint64's bits read as signed; else a finite real in the signed range
// truncated toward zero; else 0.
std::int64_t as_int64(const dtx::Dynamic& v);

// "dictionary {a: 1}": the kind and the start of the value's text, for
// errors that name an unexpected value.
std::string describe(const dtx::Dynamic& v);

}  // namespace tobrin::device::instruments
