# Writes OUT: the name tables file IN as a byte array behind app_name_table_text().
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE ${OUT} "// Generated from services/powerlog/names; do not edit.
#include <string_view>
namespace tobrin::services::powerlog {
namespace {
const unsigned char kTable[] = {${body}};
}  // namespace
std::string_view app_name_table_text() { return {reinterpret_cast<const char*>(kTable), sizeof kTable}; }
}  // namespace tobrin::services::powerlog
")
