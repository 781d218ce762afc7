#include "unback/wechat/contact_blob.h"

#include "base/utf8.h"
#include "unback/common/protobuf.h"
#include "unback/wechat/paths.h"
#include "unback/wechat/patterns.h"
#include "unback/wechat/wechat_words.h"

namespace tobrin::unback::wechat {
namespace {

std::string field_text(const ContactBlob& b, std::uint64_t number) {
  auto it = b.texts.find(number);
  return it == b.texts.end() ? std::string() : it->second;
}
std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }

}  // namespace

ContactBlob parse_wechat_contact_blob(ByteView blob) {
  ContactBlob out;
  common::for_each_proto_field(blob, [&](const common::ProtoField& f) {
    if (f.wire == common::ProtoWire::kVarint) out.varints.emplace(f.number, f.varint);
    if (f.wire == common::ProtoWire::kLengthDelimited) out.texts.emplace(f.number, std::string(as_chars(f.payload)));
    return true;
  });
  return out;
}

ContactNames contact_name_fields(ByteView name_blob) {
  const auto b = parse_wechat_contact_blob(name_blob);
  return {trimmed(field_text(b, 1)), trimmed(field_text(b, 2)), trimmed(field_text(b, 3))};
}

std::string contact_phones(ByteView phone_blob) {
  const auto text = field_text(parse_wechat_contact_blob(phone_blob), 11);
  std::string out;
  for (const auto& m : patterns().phone.all_matches(text)) {
    if (!out.empty()) out += ", ";
    out += m.whole;
  }
  return out;
}

std::string contact_head_img_url(ByteView image_blob) {
  const auto b = parse_wechat_contact_blob(image_blob);
  for (std::uint64_t number : {2, 3}) {
    auto url = trimmed(field_text(b, number));
    if (url.starts_with("http")) return url;
  }
  return {};
}

std::string read_wechat_head_img_url(std::string_view account_dir, std::string_view user_name) {
  std::string url;
  query_contact_db(account_dir, words::kHeadImageQuery, user_name, [&](sqlite::Statement& st) {
    url = contact_head_img_url(st.column_blob(0));
    return false;
  });
  return url;
}

}  // namespace tobrin::unback::wechat
