// Test tool for the Python oracle (oracle_test.py): our archiver, unarchiver
// and message reader behind JSON lines on stdin and stdout. Values travel in
// a tagged form that keeps every kind and width:
//   {"t": "u64", "v": "7"}, {"t": "f32", "v": 1.5}, {"t": "str", "v": "x"},
//   {"t": "bytes", "v": "<hex>"}, {"t": "list", "v": [...]},
//   {"t": "dict", "v": [[key, value], ...]}, {"t": "NSDate", "ms": "..."}, ...
// Requests: archive {value}, unarchive {hex}, read_messages {hex} (joins
// fragments as a channel does), encode_call {id, code, selector, args,
// expects}. Answers: {"ok": true, ...} or {"ok": false, "error": text}.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/io.h"
#include "base/strings.h"
#include "device/dtx/archive_decoder.h"
#include "device/dtx/archive_encoder.h"
#include "device/dtx/fragment.h"
#include "device/dtx/message.h"

namespace {

using namespace tobrin;
using namespace tobrin::device::dtx;
using nlohmann::json;

Bytes from_hex(const std::string& s) {
  Bytes out;
  // Takes two digits at a time and ignores a single digit left at the end. std::stoi throws on a
  // pair without hex digits, such as "zz", and main turns that into an error answer.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// Declared ahead because lists and dictionaries hold tagged values themselves: tagged, tagged_list
// and tagged_dict call one another, to the depth of the value.
json tagged(const Dynamic& v);

json tagged_list(const List& items) {
  json out = json::array();
  for (const auto& i : items) out.push_back(tagged(i));
  return out;
}

json tagged_dict(const Dict& d) {
  // Written as an array of pairs, not as a JSON object: nlohmann::json sorts object keys and holds
  // each key once, so the order of entries and any repeated key would be lost.
  json out = json::array();
  for (std::size_t i = 0; i < d.size(); ++i) out.push_back(json::array({d.keys()[i], tagged(d.values()[i])}));
  return out;
}

json tagged(const Dynamic& v) {
  using K = Dynamic::Kind;
  // Integers travel as decimal strings, so a 64-bit value does not depend on how the other side
  // reads JSON numbers; the tag gives the width back.
  switch (v.kind()) {
    case K::kAbsent: return {{"t", "absent"}};
    case K::kBool: return {{"t", "bool"}, {"v", v.as<bool>()}};
    case K::kInt32: return {{"t", "i32"}, {"v", std::to_string(v.as<std::int32_t>())}};
    case K::kInt64: return {{"t", "i64"}, {"v", std::to_string(v.as<std::int64_t>())}};
    case K::kUint32: return {{"t", "u32"}, {"v", std::to_string(v.as<std::uint32_t>())}};
    case K::kUint64: return {{"t", "u64"}, {"v", std::to_string(v.as<std::uint64_t>())}};
    // Widening a float to double is exact, so narrowing it again in untagged returns the same
    // value.
    case K::kFloat32: return {{"t", "f32"}, {"v", static_cast<double>(v.as<float>())}};
    case K::kFloat64: return {{"t", "f64"}, {"v", v.as<double>()}};
    case K::kString: return {{"t", "str"}, {"v", v.as<std::string>()}};
    case K::kBytes: return {{"t", "bytes"}, {"v", hex_lower(v.as<Bytes>())}};
    case K::kList: return {{"t", "list"}, {"v", tagged_list(v.as<List>())}};
    case K::kDict: return {{"t", "dict"}, {"v", tagged_dict(v.as<Dict>())}};
    case K::kUid: return {{"t", "uid"}, {"v", v.as<PlistUID>().value}};
    case K::kNSError: {
      const auto& e = v.as<NSError>();
      return {{"t", "NSError"}, {"code", std::to_string(e.ErrorCode)}, {"domain", e.Domain},
              {"info", tagged_dict(e.UserInfo)}, {"text", e.text()}};
    }
    case K::kNSDate: {
      using namespace std::chrono;
      // duration_cast drops what is below a millisecond, towards zero: 1.9 ms becomes 1 and -1.9
      // ms becomes -1.
      const auto ms = duration_cast<milliseconds>(v.as<NSDate>().Timestamp.time_since_epoch()).count();
      return {{"t", "NSDate"}, {"ms", std::to_string(ms)}, {"text", v.as<NSDate>().text()}};
    }
    case K::kNSUUID: return {{"t", "NSUUID"}, {"v", hex_lower(v.as<NSUUID>().bytes)}, {"text", v.as<NSUUID>().text()}};
    case K::kNSValue:
      return {{"t", "NSValue"}, {"special", std::to_string(v.as<NSValue>().NSSpecial)}, {"rect", v.as<NSValue>().NSRectval}};
    case K::kNSNull: return {{"t", "NSNull"}};
    case K::kTapMessage: return {{"t", "TapMessage"}, {"v", tagged_dict(v.as<TapMessage>().DTTapMessagePlist)}};
    case K::kClusterInfo:
      return {{"t", "ClusterInfo"}, {"id", std::to_string(v.as<ClusterInfo>().ClusterID)},
              {"flags", std::to_string(v.as<ClusterInfo>().ClusterFlags)}};
    case K::kXCTCapabilities:
      return {{"t", "XCTCapabilities"}, {"v", tagged_dict(v.as<XCTCapabilities>().CapabilitiesDictionary)}};
    // A kind without a case of its own is reported by its type name alone, without a value, so a
    // comparison sees which type came out but not its contents.
    default: return {{"t", std::string(v.type_name())}};
  }
}

std::vector<std::string> strings(const json& j) { return j.get<std::vector<std::string>>(); }

// Declared ahead for the same reason as tagged: the list and dictionary readers below call it for
// their elements.
Dynamic untagged(const json& j);

List untagged_list(const json& j) {
  List out;
  for (const auto& i : j) out.push_back(untagged(i));
  return out;
}

Dict untagged_dict(const json& j) {
  Dict d;
  // Expects the [key, value] pairs that tagged_dict writes and adds them in their order. A pair
  // that is too short or a key that is not a string throws, which ends the request with an error
  // answer.
  for (const auto& kv : j) d.add(kv.at(0).get<std::string>(), untagged(kv.at(1)));
  return d;
}

XCTTestIdentifierSet identifier_set(const json& j) {
  XCTTestIdentifierSet s;
  // Each identifier is an object with its string components under "c" and its number under "o",
  // the latter as a decimal string like the other 64-bit values.
  for (const auto& id : j) s.Identifiers.push_back({strings(id.at("c")), std::stoull(id.at("o").get<std::string>())});
  return s;
}

// Turns the tagged form back into a value, but is not the exact reverse of tagged: it also accepts
// types that exist only to be archived, such as XCTestConfiguration, and does not accept some that
// only come out of archives, such as NSValue or ClusterInfo. A missing member throws from at().
Dynamic untagged(const json& j) {
  const std::string t = j.at("t").get<std::string>();
  auto text = [&](const char* k) { return j.at(k).get<std::string>(); };
  if (t == "absent") return Dynamic();
  if (t == "bool") return Dynamic(j.at("v").get<bool>());
  if (t == "i32") return Dynamic(static_cast<std::int32_t>(std::stol(text("v"))));
  if (t == "i64") return Dynamic(static_cast<std::int64_t>(std::stoll(text("v"))));
  if (t == "u32") return Dynamic(static_cast<std::uint32_t>(std::stoul(text("v"))));
  if (t == "u64") return Dynamic(static_cast<std::uint64_t>(std::stoull(text("v"))));
  if (t == "f32") return Dynamic(static_cast<float>(j.at("v").get<double>()));
  if (t == "f64") return Dynamic(j.at("v").get<double>());
  if (t == "str") return Dynamic(text("v"));
  if (t == "bytes") return Dynamic(from_hex(text("v")));
  if (t == "list") return Dynamic(untagged_list(j.at("v")));
  if (t == "dict") return Dynamic(untagged_dict(j.at("v")));
  if (t == "uid") return Dynamic(PlistUID{j.at("v").get<std::uint64_t>()});
  if (t == "NSNull") return Dynamic(NSNull{});
  if (t == "NSUUID") return Dynamic(NSUUID{from_hex(text("v"))});
  if (t == "NSURL") return Dynamic(NSURL{text("v")});
  if (t == "ArchiveArray") return Dynamic(ArchiveArray{untagged_list(j.at("v"))});
  if (t == "ArchiveValueList") return Dynamic(ArchiveValueList{untagged_list(j.at("v"))});
  if (t == "ArchiveObjectList") return Dynamic(ArchiveObjectList{untagged_list(j.at("v"))});
  if (t == "ArchiveDictionary") return Dynamic(ArchiveDictionary{untagged_dict(j.at("v"))});
  if (t == "StringList") return Dynamic(StringList{strings(j.at("v"))});
  if (t == "XCTCapabilities") return Dynamic(XCTCapabilities{untagged_dict(j.at("v"))});
  if (t == "XCTTestIdentifier") return Dynamic(XCTTestIdentifier{strings(j.at("c")), std::stoull(text("o"))});
  if (t == "XCTTestIdentifierSet") return Dynamic(identifier_set(j.at("v")));
  if (t == "TestIdentifierSelection") {
    TestIdentifierSelection s;
    // Both members must be present. null leaves the field at its default, while an empty list
    // assigns an empty set, so a test can send either case.
    if (!j.at("run").is_null()) s.IdentifiersToRun = identifier_set(j.at("run"));
    if (!j.at("skip").is_null()) s.IdentifiersToSkip = identifier_set(j.at("skip"));
    return Dynamic(std::move(s));
  }
  if (t == "XCTestConfiguration") {
    XCTestConfiguration c;
    const Bytes id = from_hex(text("session"));
    // Copies 16 bytes at most, so a longer hex string cannot run past the identifier; after a
    // shorter one the remaining bytes keep their defaults.
    std::copy(id.begin(), id.begin() + std::min<std::size_t>(16, id.size()), c.SessionIdentifier.begin());
    c.ProductModuleName = text("module");
    c.TestBundleURL = text("bundle");
    c.TargetApplicationBundleID = text("target_id");
    c.TargetApplicationPath = text("target_path");
    c.InitializeForUITesting = j.at("ui").get<bool>();
    c.TestsToRun = strings(j.at("run"));
    c.TestsToSkip = strings(j.at("skip"));
    return Dynamic(std::move(c));
  }
  if (t == "NSDate") return Dynamic(NSDate{});  // refused by the archiver, as the tests expect
  if (t == "NSError") return Dynamic(NSError{});
  // Reaches the catch in main, so an unknown tag fails its own request and the tool goes on with
  // the next line.
  throw std::runtime_error("unknown tag " + t);
}

json message_json(const Message& m) {
  json aux = json::array();
  for (const auto& a : m.Auxiliary.arguments()) aux.push_back(tagged(a));
  return {{"id", m.Identifier},         {"ci", m.ConversationIndex}, {"code", m.ChannelCode},
          {"expects", m.ExpectsReply},  {"type", static_cast<std::uint32_t>(m.type())},
          {"aux", aux},                 {"aux_types", m.Auxiliary.value_types()},
          {"payload", tagged_list(m.Payload)}};
}

// Reads every message of the stream and joins fragments as a channel does:
// any order, only when every piece is there.
json read_messages(const Bytes& stream) {
  SpanReader reader(stream);
  json out = json::array();
  // One open assembly for each message identifier, so fragments of different messages may be
  // interleaved in the stream.
  std::map<std::uint32_t, FragmentAssembler> open;
  // The loop ends when no bytes are left, so a clean end never reaches read_message; an
  // end-of-input error below therefore means a message that was cut short.
  while (reader.rest().size() > 0) {
    auto m = read_message(reader);
    // Messages read before the error are sent along with it, so the caller can see how far the
    // stream was good.
    if (!m) return {{"ok", false}, {"error", m.error().text()}, {"messages", out}};
    if (!m->is_fragment()) {
      out.push_back(message_json(*m));
      continue;
    }
    if (m->is_first_fragment()) {
      // A new first fragment replaces an unfinished assembly with the same identifier; plain
      // insert would keep the old one and mix its pieces with the new ones.
      open.insert_or_assign(m->Identifier, FragmentAssembler(*m));
      continue;
    }
    auto it = open.find(m->Identifier);
    // A piece whose first fragment has not been seen is skipped, as there is no count or length to
    // join it by.
    if (it == open.end()) continue;
    const auto offer = it->second.add(std::move(*m));
    // A broken assembly is dropped, which makes `it` invalid; the next line leaves the iteration
    // for every result but kComplete, so `it` is not used again. Later pieces of that message then
    // find no assembly and are skipped.
    if (offer == FragmentAssembler::Offer::kBroken) open.erase(it);
    if (offer != FragmentAssembler::Offer::kComplete) continue;
    // The buffer has to be taken before the erase, which destroys the assembler that owns it.
    auto joined = decode_whole_message(it->second.take());
    open.erase(it);
    // A joined message that does not decode is left out of the answer without ending the run.
    // "joined" marks those that arrived in fragments.
    if (joined) {
      json j = message_json(*joined);
      j["joined"] = true;
      out.push_back(j);
    }
  }
  return {{"ok", true}, {"messages", out}};
}

json handle(const json& req) {
  const std::string op = req.at("op").get<std::string>();
  if (op == "archive") {
    auto bytes = archive(untagged(req.at("value")));
    if (!bytes) return {{"ok", false}, {"error", bytes.error().text()}};
    return {{"ok", true}, {"hex", hex_lower(*bytes)}};
  }
  if (op == "unarchive") {
    auto values = unarchive(from_hex(req.at("hex").get<std::string>()));
    if (!values) return {{"ok", false}, {"error", values.error().text()}};
    return {{"ok", true}, {"values", tagged_list(*values)}};
  }
  if (op == "read_messages") return read_messages(from_hex(req.at("hex").get<std::string>()));
  if (op == "encode_call") {
    PrimitiveDictionary aux;
    // A value the archiver refuses is not noticed here: the failure shows up when encode_message
    // writes the arguments, and is answered through the check after it.
    for (const auto& a : req.at("args")) aux.add_archived_object(untagged(a));
    const Bytes payload = MUST(archive(Dynamic(req.at("selector").get<std::string>())));
    // The conversation index is always 0, as for a new call. The channel code is read as signed,
    // so a request may pass -1, which goes on the wire as ffffffff.
    auto bytes = encode_message(req.at("id").get<std::uint32_t>(), 0, req.at("code").get<std::int64_t>(),
                                req.at("expects").get<bool>(), MessageType::kMethodInvocation, payload, aux);
    if (!bytes) return {{"ok", false}, {"error", bytes.error().text()}};
    return {{"ok", true}, {"hex", hex_lower(*bytes)}};
  }
  return {{"ok", false}, {"error", "unknown op " + op}};
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    json answer;
    // The try sits inside the loop, so bad JSON or a missing member costs one error answer and the
    // process stays up for the next request.
    try {
      answer = handle(json::parse(line));
    } catch (const std::exception& e) {
      answer = {{"ok", false}, {"error", std::string("tool: ") + e.what()}};
    }
    // The indent of -1 keeps the answer on one line, which the line-based exchange relies on.
    // Replacing invalid UTF-8 matters because device strings may hold any bytes and dump would
    // otherwise throw outside the try and end the tool. The flush is needed since the other side
    // waits for this line before it sends more.
    std::cout << answer.dump(-1, ' ', false, json::error_handler_t::replace) << "\n" << std::flush;
  }
  return 0;
}
