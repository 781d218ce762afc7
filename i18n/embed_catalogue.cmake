# Writes OUT: the two catalogue files as byte arrays behind the accessors
# declared in catalogue.h.
function(to_array file var)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  set(${var} "${body}" PARENT_SCOPE)
endfunction()
to_array(${EN} en)
to_array(${ZH} zh)
file(WRITE ${OUT} "// Generated from i18n/locales; do not edit.
#include \"i18n/catalogue.h\"
namespace tobrin::i18n {
namespace {
const unsigned char kEn[] = {${en}};
const unsigned char kZh[] = {${zh}};
}  // namespace
std::string_view embedded_catalogue_en() { return {reinterpret_cast<const char*>(kEn), sizeof kEn}; }
std::string_view embedded_catalogue_zh() { return {reinterpret_cast<const char*>(kZh), sizeof kZh}; }
}  // namespace tobrin::i18n
")
