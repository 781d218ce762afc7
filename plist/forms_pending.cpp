// Stand-ins for form entry points that are not built yet; plist/CMakeLists.txt
// defines TOBRIN_PLIST_PENDING_<NAME> for each one no other source defines.
#include "plist/errors.h"
#include "plist/forms.h"

namespace tobrin::plist {

namespace {
[[maybe_unused]] Error pending(const char* what) { return Error(std::string(what) + ": not built yet"); }
}  // namespace

#ifdef TOBRIN_PLIST_PENDING_READ_XML
Result<XmlDocument> read_xml(ByteView) { return fail(format_mismatch_error("XML", pending("XML reader"))); }
#endif
#ifdef TOBRIN_PLIST_PENDING_WRITE_XML
Result<void> write_xml(const Value&, Writer&, XmlStyle, std::string_view, std::string_view) {
  return fail(pending("XML writer"));
}
#endif
#ifdef TOBRIN_PLIST_PENDING_READ_TEXT
Result<TextDocument> read_text(ByteView) { return fail(malformed_error("text", pending("text reader"))); }
#endif
#ifdef TOBRIN_PLIST_PENDING_WRITE_TEXT
Result<void> write_text(const Value&, Writer&, Format, std::string_view) { return fail(pending("text writer")); }
#endif

}  // namespace tobrin::plist

#ifdef TOBRIN_PLIST_PENDING_PARSE_TEXT_DATE
namespace tobrin::plist::detail {
Result<Date> parse_text_date(std::string_view text);
Result<Date> parse_text_date(std::string_view) { return fail(pending("text date parser")); }
}  // namespace tobrin::plist::detail
#endif
