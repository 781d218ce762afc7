// Test tool for the Python cross-check: one JSON job a line on stdin, one
// JSON answer a line on stdout. Bytes travel as lower-case hex; "none" is
// null.
//
//   {"op":"pbkdf2","hash":"sha1"|"sha256","password":h,"salt":h,"iterations":n,"length":n}
//   {"op":"unwrap","kek":h,"data":h}   {"op":"ctr","key":h,"data":h}   {"op":"cbc","key":h,"data":h}
//   {"op":"keychain","keys":{"<class>":h},"blob":h}
//   {"op":"load_keybag","record":path,"password":text}
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "unback/format/backup_crypto.h"
#include "unback/format/keybag.h"

namespace {

using namespace tobrin;
using namespace tobrin::unback::format;
using nlohmann::json;

Bytes unhex(const std::string& s) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

json maybe(const std::optional<Bytes>& b) { return b ? json(hex_lower(*b)) : json(nullptr); }

json run(const json& job) {
  const std::string op = job.at("op");
  if (op == "pbkdf2")  // the sliced form, which every unlock runs
    return hex_lower(MUST(pbkdf2_hmac(unhex(job.at("password")), unhex(job.at("salt")), job.at("iterations"),
                                      job.at("length"), job.at("hash") == "sha1" ? Pbkdf2Hash::kSha1 : Pbkdf2Hash::kSha256,
                                      Context::background())));
  if (op == "unwrap") return maybe(aes_unwrap_key(unhex(job.at("kek")), unhex(job.at("data"))));
  if (op == "ctr") return maybe(aes_ctr(unhex(job.at("key")), unhex(job.at("data"))));
  if (op == "cbc") return maybe(aes_cbc_decrypt(unhex(job.at("key")), unhex(job.at("data"))));
  if (op == "keychain") {
    ClassKeys keys;
    for (const auto& [cls, key] : job.at("keys").items()) keys[static_cast<std::uint32_t>(std::stoul(cls))] = unhex(key);
    auto item = class_key_unwrap(keys, unhex(job.at("blob")));
    if (!item) return nullptr;
    json out = json::object();
    for (const auto& [name, value] : *item) out[hex_lower(as_bytes(name))] = hex_lower(value);
    return out;
  }
  if (op == "load_keybag") {
    auto keys = load_keybag(job.at("record").get<std::string>(), job.at("password").get<std::string>());
    if (!keys) return nullptr;
    json out = json::object();
    for (const auto& [cls, key] : *keys) out[std::to_string(cls)] = hex_lower(key);
    return out;
  }
  throw std::runtime_error("unknown op " + op);
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) std::cout << run(json::parse(line)).dump() << '\n' << std::flush;
  return 0;
}
