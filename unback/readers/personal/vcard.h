// Contacts as one vCard 3.0 file, one card per record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "unback/export/destination.h"
#include "unback/readers/personal/contacts.h"

namespace tobrin::unback::personal {

// Every line ends with CR LF; only the photo line is folded. `pictures` by
// avatar key. Phone, e-mail, URL and address lines carry their label as
// TYPE; an address its parts in their components.
std::string write_vcards_text(const std::vector<Contact>& contacts, const std::map<std::int64_t, Bytes>& pictures);

// "PHOTO;ENCODING=b;TYPE=PNG|JPEG:<base64>" folded; "" without bytes.
std::string vcard_photo_line(ByteView picture);
// At most 75 bytes a physical line: 75, then a space and 74 at a time.
std::string vcard_fold_line(std::string_view line);

// The selected contacts (all of them for a blank payload) with
// their pictures, to the destination.
Result<export_::Written> write_vcards(export_::Destination& to, const std::string& unback_path,
                                      std::string_view payload);

}  // namespace tobrin::unback::personal
