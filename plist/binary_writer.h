// Binary property-list writer. The entry point is write_binary() in
// plist/forms.h: it numbers every object (equal strings, integers of the same
// signedness, reals of the same width and bit pattern, dates and data with the
// same bytes share one object; containers, booleans and UIDs never do), then
// writes header, objects, offset table and trailer.
//
// Objects are encoded as they are numbered and held until the end, so the
// encoded document is in memory before any of it reaches the Writer; it then
// goes there in chunks of up to 64 KiB. A write error ends the document and
// is returned, and what reached the Writer stays there. The value
// is not modified (dictionaries are written in sorted key order without being
// sorted in place). A value nested deeper than kMaxNestingDepth is refused.
#pragma once

#include "plist/forms.h"

namespace tobrin::plist {

// The whole document in one buffer, sized up front (plist::encode's path).
Result<Bytes> encode_binary(const Value& root);

}  // namespace tobrin::plist
