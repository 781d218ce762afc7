#include "unback/readers/personal/keychain_labels.h"

#include <unicode/uchar.h>

#include "base/utf8.h"
#include "i18n/catalogue.h"

namespace tobrin::unback::personal {
namespace {

struct Words {
  const char* en;
  const char* zh;
};

std::string pick(const Words& w) { return i18n::is_english() ? w.en : w.zh; }

// Keys of iCloud's protected cloud storage.
constexpr std::string_view kCloudKeyPrefix = "PCS ";
constexpr std::string_view kCloudKeyMarker = "ProtectedCloudStorage";
// Keys of the messaging identity service.
constexpr std::string_view kMessagingLabelMarker = "iMessage";
constexpr std::string_view kMessagingServiceMarker = "com.apple.ids";
// An archive in the typed-stream form.
constexpr std::string_view kArchiveSignature = "\x04\x0bstreamtyp";

constexpr Words kBinary{"binary", "二进制"};

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(next_code_point(s, i)))));
  return out;
}

std::string attribute(const KeychainAttributes& attributes, const char* key) {
  const auto it = attributes.find(key);
  return it == attributes.end() ? std::string() : keychain_trimmed_text(it->second);
}

std::string bracketed(const std::string& label) { return "[" + label + "]"; }

}  // namespace

std::string keychain_trimmed_text(ByteView bytes) {
  std::size_t n = bytes.size();
  while (n > 0 && bytes[n - 1] == 0) --n;
  return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

std::string keychain_kind_label(std::string_view class_name) {
  if (class_name == "genp") return pick({"Password", "密码"});
  if (class_name == "inet") return pick({"Internet Password", "网络密码"});
  if (class_name == "cert") return pick({"Certificate", "证书"});
  if (class_name == "keys") return pick({"Key", "密钥"});
  return std::string(class_name);
}

std::string keychain_class_label(std::uint32_t protection) {
  static constexpr Words kLabels[] = {
      {"When Unlocked", "解锁时"},
      {"After First Unlock", "首次解锁后"},
      {"Always", "始终"},
      {"When Unlocked, This Device Only", "解锁时（仅此设备）"},
      {"After First Unlock, This Device Only", "首次解锁后（仅此设备）"},
      {"Always, This Device Only", "始终（仅此设备）"},
  };
  if (protection < 6 || protection > 11) return "";
  return pick(kLabels[protection - 6]);
}

bool is_printable_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(text, i, cp);
    if (n == 0) return false;
    if ((cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) || cp == 0x7F) return false;
    i += n;
  }
  return true;
}

bool is_printable_bytes(ByteView bytes) {
  const std::string text = keychain_trimmed_text(bytes);
  return !text.empty() && is_printable_text(text);
}

std::string keychain_bytes_text(ByteView bytes) {
  if (bytes.empty()) return "";
  if (is_printable_bytes(bytes)) return keychain_trimmed_text(bytes);
  return bracketed(pick(kBinary));
}

std::string keychain_secret_text(std::string_view class_name, const KeychainAttributes& attributes, ByteView data) {
  const std::string label = attribute(attributes, "labl");
  const std::string service = attribute(attributes, "svce");
  if (label.starts_with(kCloudKeyPrefix) || label.find(kCloudKeyMarker) != std::string::npos)
    return pick({"iCloud protected key", "iCloud 受保护密钥"});
  if (label.find(kMessagingLabelMarker) != std::string::npos || service.find(kMessagingServiceMarker) != std::string::npos)
    return pick({"messaging key", "信息密钥"});
  if (class_name == "cert") return pick({"certificate", "证书"});
  if (class_name == "keys") return pick({"key", "密钥"});
  if (lower(label + service).find("token") != std::string::npos) return pick({"token", "令牌"});
  const std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
  if (raw.starts_with(kArchiveSignature)) return pick({"data", "数据"});
  if (!data.empty() && data[0] == 0x30) return pick({"DER-encoded data", "DER 编码数据"});
  return pick(kBinary);
}

std::string keychain_data_text(std::string_view class_name, const KeychainAttributes& attributes) {
  const auto it = attributes.find("v_Data");
  if (it == attributes.end() || it->second.empty()) return "";
  if (is_printable_bytes(it->second)) return keychain_trimmed_text(it->second);
  return bracketed(keychain_secret_text(class_name, attributes, it->second));
}

}  // namespace tobrin::unback::personal
