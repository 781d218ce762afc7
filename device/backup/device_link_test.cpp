// The device-link layer on a socket pair: golden bytes of what the host
// writes, the message loop's dispatch, progress and final-message rules.
#include "device/backup/device_link.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "device/backup/backup_words.h"
#include "device/backup/testing/link_test_util.h"
#include "testing/test_util/hex.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::backup {
namespace {

using namespace testing;
namespace w = words;
using plist::Array;
using plist::Dictionary;
using plist::Value;
using test_util::hex;
namespace fs = std::filesystem;

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The framing's XML form (tab indentation, as every service message is written).
std::string xml_doc(std::string_view body) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist version=\"1.0\">\n") +
         std::string(body) + "</plist>";
}

TEST(DeviceLinkGolden, StatusResponsesCarryNegativeCodesUnsigned) {
  LinkPair p;
  ASSERT_TRUE(p.link->send_status_response(w::kStatusNotSupported, w::kOperationNotSupported, Value(Array{})));
  Bytes len = read_exact(*p.device, 4);
  Bytes body = read_exact(*p.device, load_be<std::uint32_t>(len.data()));
  EXPECT_EQ(as_text(body), xml_doc("\t<array>\n"
                                   "\t\t<string>DLMessageStatusResponse</string>\n"
                                   "\t\t<integer>18446744073709551615</integer>\n"
                                   "\t\t<string>Operation not supported</string>\n"
                                   "\t\t<array>\n\t\t</array>\n"
                                   "\t</array>\n"));
  EXPECT_EQ(load_be<std::uint32_t>(len.data()), body.size());
  std::string file = p.dir.file("status.plist");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(body.data()), body.size());
  EXPECT_TRUE(python_accepts(file, "import plistlib,sys; v=plistlib.load(open(sys.argv[1],'rb')); "
                                   "sys.exit(v != ['DLMessageStatusResponse', 2**64-1, 'Operation not supported', []])"));

  // -13, an empty text (the placeholder) and no payload (an empty array).
  ASSERT_TRUE(p.link->send_status_response(w::kStatusMultiStatus, ""));
  EXPECT_EQ(as_text(read_body(*p.device)), xml_doc("\t<array>\n"
                                                   "\t\t<string>DLMessageStatusResponse</string>\n"
                                                   "\t\t<integer>18446744073709551603</integer>\n"
                                                   "\t\t<string>___EmptyParameterString___</string>\n"
                                                   "\t\t<array>\n\t\t</array>\n"
                                                   "\t</array>\n"));
}

TEST(DeviceLinkGolden, VersionExchangeAnswersWithTwoPointOne) {
  LinkPair p;
  p.send(list({str(w::kVersionExchange), plist::make_int(300), plist::make_int(0)}));
  p.send(list({str(w::kDeviceReady)}));
  ASSERT_TRUE(p.link->version_exchange());
  EXPECT_EQ(as_text(read_body(*p.device)), xml_doc("\t<array>\n"
                                                   "\t\t<string>DLMessageVersionExchange</string>\n"
                                                   "\t\t<string>DLVersionsOk</string>\n"
                                                   "\t\t<real>2.1</real>\n"
                                                   "\t</array>\n"));
}

TEST(DeviceLinkGolden, VersionExchangeFailures) {
  {
    LinkPair p;  // any first message is taken; the second must be the ready message
    p.send(Value(Dictionary{}));
    p.send(list({str("DLMessageSomethingElse"), plist::make_int(7)}));
    auto r = p.link->version_exchange();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("device not ready: [\"DLMessageSomethingElse\", 7]"), std::string::npos);
  }
  {
    LinkPair p;
    p.device->close();
    auto r = p.link->version_exchange();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("read the device's versions"), std::string::npos);
    EXPECT_TRUE(r.error().is_end_of_stream());
  }
}

TEST(DeviceLinkGolden, DownloadOfOneMebibyteFileIsOneChunkThenTheEndChunk) {
  LinkPair p;
  Bytes data(1048576);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  std::ofstream(p.dir.file("f"), std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  std::ofstream(p.dir.file("empty"), std::ios::binary);
  std::thread device([&] {
    p.send(list({str(w::kDownloadFiles), list({str("f"), str("empty")}), Value(Dictionary{}), plist::make_real(40)}));
    EXPECT_EQ(read_exact(*p.device, 5), hex("00000001 66"));       // name record "f"
    EXPECT_EQ(read_exact(*p.device, 5), hex("00100001 0c"));       // 1048577 = 1 + data, code 12
    EXPECT_EQ(read_exact(*p.device, data.size()), data);
    EXPECT_EQ(read_exact(*p.device, 5), hex("00000001 00"));       // file end
    EXPECT_EQ(read_exact(*p.device, 9), hex("00000005 656d707479 "));  // "empty"
    EXPECT_EQ(read_exact(*p.device, 5), hex("00000001 00"));       // nothing but the end chunk
    EXPECT_EQ(read_exact(*p.device, 4), hex("00000000"));          // end record
    auto st = read_array(*p.device);
    EXPECT_EQ(st.items.at(1).as<plist::Integer>().value, 0u);
    p.send(list({str(w::kProcessMessage), Value(Dictionary{})}));
  });
  std::vector<double> progress;
  auto r = p.link->run_loop([&](double v) { progress.push_back(v); });
  device.join();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->has_value());  // no Content
  EXPECT_EQ(progress, std::vector<double>{40});
}

TEST(DeviceLinkGolden, DownloadWithAMissingFileAnswersMultiStatus) {
  LinkPair p;
  std::ofstream(p.dir.file("here"), std::ios::binary) << "abc";
  std::thread device([&] {
    p.send(list({str(w::kDownloadFiles), list({str("gone"), str("here")})}));
    EXPECT_EQ(read_exact(*p.device, 8), hex("00000004 676f6e65"));
    Bytes h = read_exact(*p.device, 5);
    EXPECT_EQ(h[4], 6);
    std::string text = as_text(read_exact(*p.device, load_be<std::uint32_t>(h.data()) - 1));
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    EXPECT_EQ(read_exact(*p.device, 8), hex("00000004 68657265"));
    EXPECT_EQ(read_exact(*p.device, 8), hex("00000004 0c 616263"));
    EXPECT_EQ(read_exact(*p.device, 9), hex("00000001 00 00000000"));
    auto st = read_array(*p.device);
    EXPECT_EQ(st.items.at(1).as<plist::Integer>().value, w::kStatusMultiStatus);
    EXPECT_EQ(st.items.at(2).as<plist::String>().value, "Multi status");
    const auto& failures = st.items.at(3).as<Array>().items.at(0).as<Dictionary>();
    ASSERT_EQ(failures.size(), 1u);
    const auto& entry = failures.find("gone")->as<Dictionary>();
    EXPECT_EQ(entry.find(w::kFileErrorCodeKey)->as<plist::Integer>().as_signed(), -6);
    EXPECT_EQ(entry.find(w::kFileErrorString)->as<plist::String>().value, text);
    // Without a list: only the end record and status 0.
    p.send(list({str(w::kDownloadFiles)}));
    EXPECT_EQ(read_exact(*p.device, 4), hex("00000000"));
    EXPECT_EQ(read_array(*p.device).items.at(1).as<plist::Integer>().value, 0u);
    p.send(list({str(w::kProcessMessage), Value(Dictionary{})}));
  });
  auto r = p.link->run_loop(nullptr);
  device.join();
  ASSERT_TRUE(r) << r.error().text();
}

// A stream that hands out at most `most` bytes per read, so chunk headers
// and data split at every possible place.
class Trickle final : public Stream {
 public:
  Trickle(std::unique_ptr<Stream> inner, std::size_t most) : inner_(std::move(inner)), most_(most) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override { return inner_->read(buf.first(std::min(buf.size(), most_))); }
  Result<void> write(ByteView data) override { return inner_->write(data); }
  void close() override { inner_->close(); }
  void set_read_deadline(Clock::time_point t) override { inner_->set_read_deadline(t); }
  void set_write_deadline(Clock::time_point t) override { inner_->set_write_deadline(t); }

 private:
  std::unique_ptr<Stream> inner_;
  std::size_t most_;
};

TEST(DeviceLinkUpload, SameFilesWhereverTheReadsSplitTheChunks) {
  auto bytes = [](std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 8));
    return b;
  };
  const Bytes a1 = bytes(1, 1), a2 = bytes(5, 2), a3 = bytes(4096, 3), a4 = bytes(9000, 4), kept = bytes(3000, 5),
              fresh = bytes(700, 6);
  Bytes many;  // f: four chunks of data
  for (const Bytes* b : {&a1, &a2, &a3, &a4}) append(many, *b);
  for (std::size_t most : {std::size_t{1}, std::size_t{4}, std::size_t{5}, std::size_t{6}, std::size_t{4099},
                           std::size_t{1} << 20}) {
    test_util::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "U" / "bb");
    fs::create_directories(root / "earlier");
    std::ofstream(root / "earlier" / "x", std::ios::binary) << "old record";
    fs::create_hard_link(root / "earlier" / "x", root / "U" / "bb" / "linked");
    auto [host, device] = MUST(net::socket_pair());
    DeviceLinkConn link(std::make_unique<Trickle>(std::move(host), most), root, "U");
    std::thread peer([&, device = std::move(device)] {
      Bytes wire = device_frame(list({str(w::kUploadFiles), Value(Dictionary{})}));
      auto record = [&](std::string_view name) {
        append_be<std::uint32_t>(wire, static_cast<std::uint32_t>(name.size()));
        append(wire, name);
      };
      auto chunk = [&](std::uint8_t code, const Bytes& data) {
        append_be<std::uint32_t>(wire, static_cast<std::uint32_t>(data.size() + 1));
        wire.push_back(code);
        append(wire, data);
      };
      auto file = [&](std::string_view host_name, std::initializer_list<const Bytes*> data, std::uint8_t last) {
        record(std::string("HomeDomain-") + std::string(host_name));
        record(host_name);
        for (const Bytes* d : data) chunk(w::kChunkFileData, *d);
        Bytes text;
        if (last != w::kChunkSuccess) append(text, std::string_view("gone"));
        chunk(last, text);
      };
      file("U/aa/f", {&a1, &a2, &a3, &a4}, w::kChunkSuccess);
      file("U/aa/empty", {}, w::kChunkSuccess);
      file("U/bb/err", {&kept}, w::kChunkLocalError);
      file("U/bb/linked", {&fresh}, w::kChunkSuccess);
      append_be<std::uint32_t>(wire, 0);
      MUST(device->write(wire));
      auto st = read_array(*device);
      EXPECT_EQ(st.items.at(1).as<plist::Integer>().value, w::kStatusOk) << most;
      MUST(device->write(device_frame(list({str(w::kProcessMessage), Value(Dictionary{})}))));
    });
    auto r = link.run_loop(nullptr);
    peer.join();
    ASSERT_TRUE(r) << most << ": " << r.error().text();
    auto slurp = [](const fs::path& f) {
      std::ifstream in(f, std::ios::binary);
      return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(slurp(root / "U" / "aa" / "f"), many) << most;
    EXPECT_TRUE(fs::exists(root / "U" / "aa" / "empty")) << most;
    EXPECT_EQ(fs::file_size(root / "U" / "aa" / "empty"), 0u) << most;
    EXPECT_EQ(slurp(root / "U" / "bb" / "err"), kept) << most;
    EXPECT_EQ(slurp(root / "U" / "bb" / "linked"), fresh) << most;
    EXPECT_EQ(as_chars(slurp(root / "earlier" / "x")), "old record") << most;
    std::size_t entries = 0;  // no temporaries beside them
    for (const auto& d : {"aa", "bb"}) entries += std::distance(fs::directory_iterator(root / "U" / d), fs::directory_iterator());
    EXPECT_EQ(entries, 4u) << most;
  }
}

TEST(DeviceLinkLoop, SkipsNonListsAndDeclinesUnknownRequests) {
  LinkPair p;
  std::thread device([&] {
    p.send(Value(Dictionary{}));
    p.send(str("just a string"));
    p.send(Value(Array{}));
    p.send(list({plist::make_int(5), str("x")}));  // no name: looked up under ""
    auto a = read_array(*p.device);
    EXPECT_EQ(a.items.at(1).as<plist::Integer>().value, w::kStatusNotSupported);
    EXPECT_EQ(a.items.at(2).as<plist::String>().value, w::kOperationNotSupported);
    EXPECT_TRUE(a.items.at(3).as<Array>().items.empty());
    p.send(list({str(w::kPurgeDiskSpace)}));
    a = read_array(*p.device);
    EXPECT_EQ(a.items.at(1).as<plist::Integer>().value, w::kStatusNotSupported);
    Dictionary fin;
    fin.add(std::string(w::kErrorCode), plist::make_int(0));
    fin.add(std::string(w::kContent), str("done"));
    p.send(list({str(w::kProcessMessage), Value(fin)}));
  });
  auto r = p.link->run_loop(nullptr);
  device.join();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->as<plist::String>().value, "done");
}

TEST(DeviceLinkLoop, FinalMessageCodes) {
  struct Case {
    const char* name;
    std::optional<Value> code;  // nullopt: no ErrorCode
    bool filter;
    const char* error;  // nullptr: success
  };
  std::vector<Case> cases = {
      {"zero", plist::make_int(0), false, nullptr},
      {"missing", std::nullopt, false, nullptr},
      {"a real counts as 0", plist::make_real(5), false, nullptr},
      {"a text counts as 0", str("207"), false, nullptr},
      {"205 in a full backup", plist::make_int(205), false, "MBErrorDomain_205: went wrong"},
      {"205 in a partial backup", plist::make_int(205), true, nullptr},
      {"207 in a partial backup", plist::make_uint(207), true, "MBErrorDomain_207: went wrong"},
      {"negative, eight bytes", plist::make_int(-1), false, "MBErrorDomain_-1: went wrong"},
      {"unsigned 64-bit, bit for bit", plist::make_uint(18446744073709551603ull), false, "MBErrorDomain_-13: went wrong"},
      {"unsigned 32-bit", plist::make_uint(4294967295ull), false, "MBErrorDomain_4294967295: went wrong"},
  };
  for (const auto& c : cases) {
    LinkPair p;
    if (c.filter) p.link->set_upload_filter({"Domain"});
    Dictionary fin;
    if (c.code) fin.add(std::string(w::kErrorCode), *c.code);
    fin.add(std::string(w::kErrorDescription), str("went wrong"));
    p.send(list({str(w::kProcessMessage), Value(fin)}));
    auto r = p.link->run_loop(nullptr);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), std::string("device link: device error ") + c.error) << c.name;
    }
  }
  LinkPair p;  // element 1 not a dictionary
  p.send(list({str(w::kProcessMessage), Value(Array{})}));
  auto r = p.link->run_loop(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "device link: final message holds no dictionary");
}

TEST(DeviceLinkLoop, AClosedConnectionEndsTheLoopWithEndOfStream) {
  LinkPair p;
  p.device->close();
  auto r = p.link->run_loop(nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_end_of_stream());
}

TEST(DeviceLinkTables, ProgressFromMessage) {
  struct Case {
    std::string_view name;
    Value message;
    std::optional<double> want;
  };
  Value d{Dictionary{}};
  std::vector<Case> cases = {
      {w::kUploadFiles, list({str(w::kUploadFiles), d, plist::make_real(50)}), 50},
      {w::kMoveItems, list({str(w::kMoveItems), d, str("x"), plist::make_real(75.5)}), 75.5},
      {w::kRemoveFiles, list({str(w::kRemoveFiles), plist::make_real(0), plist::make_real(100)}), 100},
      {w::kDownloadFiles, list({str(w::kDownloadFiles), plist::make_real(150)}), std::nullopt},
      {w::kDownloadFiles, list({str(w::kDownloadFiles), d, d, plist::make_int(50)}), std::nullopt},
      {w::kUploadFiles, list({str(w::kUploadFiles), plist::make_real(-3), plist::make_real(std::nan(""))}), std::nullopt},
      // Index 3 for the others: a real at 2 is found only by the scan.
      {w::kDownloadFiles, list({str(w::kDownloadFiles), d, plist::make_real(10), plist::make_real(20)}), 20},
      {w::kUploadFiles, list({str(w::kUploadFiles), d, plist::make_real(10), plist::make_real(20)}), 10},
  };
  for (const auto& c : cases) {
    auto got = progress_from_message(c.name, c.message.as<Array>());
    EXPECT_EQ(got, c.want) << c.name << " " << describe_value(c.message);
  }
}

TEST(DeviceLinkTables, SummarizeCutsLongValuesAndHidesPasswords) {
  Dictionary secret;
  secret.add("Password", str("hunter2"));
  secret.add("Other", str("shown"));
  Array nine;
  for (int i = 0; i < 9; ++i) nine.items.push_back(plist::make_int(i));
  Array m{{str("DLMessageX"), str(std::string(201, 'a')), plist::make_data(Bytes(10)), Value(nine), Value(secret),
           plist::make_int(3)}};
  std::string text = describe_value(Value(summarize_link_message(m)));
  EXPECT_NE(text.find(std::string(200, 'a') + "...(201 bytes)"), std::string::npos);
  EXPECT_EQ(text.find(std::string(201, 'a')), std::string::npos);
  EXPECT_NE(text.find("<data 10 bytes>"), std::string::npos);
  EXPECT_NE(text.find("<list of 9: 0 1 2 3 4 5 6 7 ...>"), std::string::npos);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_NE(text.find("Password: <hidden>"), std::string::npos);
  EXPECT_NE(text.find("shown"), std::string::npos);
}

TEST(DeviceLinkTables, UploadFilter) {
  struct Case {
    std::vector<std::string> filter;
    std::string device_name, host_name;
    bool want;
  };
  std::vector<Case> cases = {
      {{}, "anything", "x/y", true},
      {{"AppDomain-com.x"}, "AppDomain-com.x-Library/a", "U/ab/abcd", true},
      {{"AppDomain-com.x"}, "HomeDomain-Library/a", "U/ab/abcd", false},
      {{"", "AppDomain-com.x"}, "HomeDomain-Library/a", "U/ab/abcd", false},  // empty strings match nothing
      {{"AppDomain-com.x"}, "whatever", "U/Manifest.db", true},
      {{"AppDomain-com.x"}, "whatever", "U/Info.plist", true},
      {{"AppDomain-com.x"}, "whatever", "Status.plist", true},
      {{"AppDomain-com.x"}, "whatever", "U/Manifest.plist", true},
      {{"AppDomain-com.x"}, "whatever", "U/Manifest.db-wal", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(upload_filter_accepts(c.filter, c.device_name, c.host_name), c.want) << c.device_name << " " << c.host_name;
}

TEST(DeviceLinkTables, ErrorChunk) { EXPECT_EQ(build_error_chunk("bad"), hex("00000004 06 626164")); }

}  // namespace
}  // namespace tobrin::device::backup
