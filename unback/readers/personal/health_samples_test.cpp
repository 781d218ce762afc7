#include "unback/readers/personal/health_samples.h"

#include <cstring>
#include <random>

#include "testing/test_util/read_result.h"
#include "unback/readers/personal/testing/health_test_env.h"

namespace tobrin::unback::personal {
namespace {

using test_util::error_text;
using test_util::records_json;

constexpr std::int64_t k2001 = 978307200;

Bytes hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 3) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes voltage_blob(int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    out.push_back(0x1D);
    const float v = static_cast<float>(i);
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

std::string blob_sql(const Bytes& b) {
  std::string s = "X'";
  for (auto c : b) s += fmt::format("{:02X}", c);
  return s + "'";
}

TEST(EcgVoltages, GoldenBlobsDecodeAsWritten) {
  struct Case {
    const char* blob;
    std::vector<float> want;
  };
  const Case cases[] = {
      {"1D 00 00 80 3F 1D 00 00 00 BF ", {1.0f, -0.5f}},
      {"0A 0A 1D 00 00 80 3F 1D 00 00 00 BF ", {1.0f, -0.5f}},
      {"1D 00 00 80 3F 1D 00 00 ", {1.0f}},
      {"08 96 01 1D 00 00 80 3E ", {0.25f}},
      {"25 00 00 80 3F ", {}},
      {"1D 00 00 80 3F 0B 1D 00 00 80 3F ", {1.0f}},
      {"0A 05 1D 00 00 80 3F 1D 00 00 80 3E ", {1.0f}},
      {"0A 14 1D 00 00 80 3F 1D 00 00 80 3E ", {}},
      {"09 01 02 03 04 05 06 07 08 1D 00 00 80 3F ", {1.0f}},           // 8-byte field skipped
      {"12 02 AA BB 1D 00 00 80 3F ", {1.0f}},                          // length-delimited skipped
      {"08 FF FF FF FF FF FF FF FF FF 01 1D 00 00 80 3F ", {1.0f}},     // ten-byte varint
      {"08 FF FF FF FF FF FF FF FF FF 02 1D 00 00 80 3F ", {}},         // tenth byte above 1
      {"1D 00 00 80 3F 08 80 ", {1.0f}},                                // varint cut off
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_float32_samples(hex(c.blob)), c.want) << c.blob;
}

TEST(EcgVoltages, TracesAreThinnedToTwelveHundredPoints) {
  std::vector<float> values(3000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  const auto thin = thin_trace(values);
  ASSERT_EQ(thin.size(), 1200u);
  EXPECT_EQ((std::vector<float>(thin.begin(), thin.begin() + 4)), (std::vector<float>{0, 2, 5, 7}));
  EXPECT_EQ(thin.back(), 2997);
  values.resize(1200);
  EXPECT_EQ(thin_trace(values), values);
  values.push_back(1200);
  const auto one_more = thin_trace(values);
  ASSERT_EQ(one_more.size(), 1200u);
  EXPECT_EQ(one_more.back(), 1199);
}

TEST(EcgVoltages, RandomlyDamagedBlobsStayWithinTheirBytes) {
  std::mt19937 rng(141);
  const Bytes good = hex("0A 14 1D 00 00 80 3F 08 96 01 12 03 01 02 03 09 01 02 03 04 05 06 07 08 1D 00 00 80 3E ");
  for (int round = 0; round < 5000; ++round) {
    Bytes b = good;
    const int edits = 1 + round % 6;
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0: b[rng() % b.size()] = static_cast<std::uint8_t>(rng()); break;
        case 1: b.resize(rng() % (b.size() + 1)); break;
        case 2: b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng() % (b.size() + 1)), static_cast<std::uint8_t>(rng())); break;
        default: b.push_back(static_cast<std::uint8_t>(0x80 | rng())); break;
      }
      if (b.empty()) b.push_back(0x0A);
    }
    const auto values = decode_float32_samples(b);
    EXPECT_LE(values.size(), b.size() / 5) << round;
  }
}

TEST(EcgVoltages, ClassificationLabelsInBothLanguages) {
  ASSERT_TRUE(i18n::load_message_bundle());
  ASSERT_TRUE(i18n::select_language("en-US"));
  std::set<std::string> own;
  for (int code = 3; code <= 8; ++code) own.insert(ecg_classification_label(code));
  EXPECT_EQ(own.size(), 6u);
  EXPECT_EQ(ecg_classification_label(3), "Sinus rhythm");
  for (int code : {0, 1, 2, 9, -1}) EXPECT_EQ(ecg_classification_label(code), "Unclassified") << code;
  ASSERT_TRUE(i18n::select_language("zh-CN"));
  EXPECT_EQ(ecg_classification_label(4), "心房颤动");
  EXPECT_EQ(ecg_classification_label(0), "未分类");
}

class HealthSamplesTest : public HealthTest {
 protected:
  std::vector<HealthSample> read(std::int64_t type, std::int64_t start, std::int64_t end) {
    return MUST(read_health_samples(tree(), type, start, end));
  }
};

TEST_F(HealthSamplesTest, NoHealthFolderGivesEmptyListsForBoth) {
  // A failed read has no list (null).
  for (const auto& data : {records_json(read_health_samples(tree(), 5, 0, 1)), records_json(read_ecg_records(tree()))})
    EXPECT_EQ(data.dump(), "[]");
}

TEST_F(HealthSamplesTest, TheWindowIsGivenOnTheDatabasesTimeBase) {
  samples(quantity_sql(1, -1.5, 0, 4242, 1) + quantity_sql(2, -0.5, 10, 4242, 0) + quantity_sql(3, 0.9, 0, 4242, -3) +
          quantity_sql(4, 86400.0, 86460.5, 4242, 2) + quantity_sql(5, 86401.0, 86402, 4242, 3) +
          quantity_sql(6, 10, 20, 5, 3));
  const auto got = read(4242, k2001 - 1, k2001 + 86401);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(to_json_record(got[0]).dump(), R"({"Time":978307200,"Value":0.0,"DurationSec":10.5,"Stage":0})");
  EXPECT_EQ(to_json_record(got[1]).dump(), R"({"Time":978307200,"Value":-3.0,"DurationSec":0.0,"Stage":0})");
  EXPECT_EQ(got[2].Time, k2001 + 86400);
  EXPECT_EQ(got[2].DurationSec, 60.5);
  EXPECT_EQ(read(4242, k2001, k2001 + 86400).size(), 1u);  // only 0.9 starts in [0, 86400)
}

TEST_F(HealthSamplesTest, AveragesDropReadingsOfZero) {
  std::string sql;
  int id = 1;
  for (std::int64_t type : {5, 3, 4242}) {
    sql += quantity_sql(id++, 100, 110, type, 0);
    sql += quantity_sql(id++, 200, 210, type, -3);
    sql += quantity_sql(id++, 300, 310, type, 0.1);
  }
  sql += category_sql(id, 400, 500, 63, 0) + category_sql(id + 1, 500, 600, 63, 2);
  samples(sql);
  const auto hr = read(5, k2001, k2001 + 1000);
  ASSERT_EQ(hr.size(), 1u);
  EXPECT_EQ(hr[0].Value, 0.1);
  EXPECT_EQ(read(3, k2001, k2001 + 1000).size(), 1u);
  EXPECT_EQ(read(4242, k2001, k2001 + 1000).size(), 3u) << "an unlisted type has no mode that drops them";
  const auto sleep = read(63, k2001, k2001 + 1000);
  ASSERT_EQ(sleep.size(), 2u);
  EXPECT_EQ(sleep[0].Stage, 0);
  EXPECT_EQ(sleep[1].Stage, 2);
  EXPECT_EQ(sleep[1].DurationSec, 100);
}

TEST_F(HealthSamplesTest, SumSamplesKeepTheBetterSourcePerSlot) {
  sources("INSERT INTO source_order VALUES(7, 2, 0), (7, 1, 1);");
  samples("INSERT INTO data_provenances(ROWID, source_id) VALUES(11, 1), (12, 2);" + quantity_sql(1, 3000, 3100, 7, 50, 11) +
          quantity_sql(2, 3050, 3060, 7, 20, 12) + quantity_sql(3, 600, 650, 7, 0, 11));
  const auto got = read(7, k2001, k2001 + 86400);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Value, 0);  // a sum keeps every surviving value
  EXPECT_EQ(got[1].Value, 20);
}

TEST_F(HealthSamplesTest, EcgRecordsCarryTheirTraceAndRates) {
  std::string sql = "INSERT INTO samples VALUES(1, 100, 130, 144); INSERT INTO ecg_samples VALUES(1, 71.6, " +
                    blob_sql(voltage_blob(3000)) + ", 3);";
  sql += "INSERT INTO samples VALUES(2, 200, 200, 144); INSERT INTO ecg_samples VALUES(2, 60, NULL, 9);";
  sql += "INSERT INTO samples VALUES(3, 300, 290, 144); INSERT INTO ecg_samples VALUES(3, 60, " +
         blob_sql(hex("1D 00 00 80 3F ")) + ", 5);";
  sql += "INSERT INTO samples VALUES(4, 400, 410, 144); INSERT INTO ecg_samples VALUES(4, NULL, NULL, 5);";
  samples(sql);
  const auto r = read_ecg_records(tree());
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(records_json(r).size(), 3u);  // a NULL heart rate makes a row unreadable
  const auto first = records_json(r)[0];
  EXPECT_EQ(first["Time"], k2001 + 100);
  EXPECT_EQ(first["Classification"], "Sinus rhythm");
  EXPECT_EQ(first["AverageHeartRate"], 71.6);
  EXPECT_EQ(first["DurationSec"], 30.0);
  EXPECT_EQ(first["SampleCount"], 3000);
  EXPECT_EQ(first["SamplingHz"], 100.0);
  ASSERT_EQ(first["Voltages"].size(), 1200u);
  EXPECT_EQ(first["Voltages"][3], 7.0);
  EXPECT_EQ(records_json(r)[1].dump(),
            R"({"Time":978307400,"Classification":"Unclassified","AverageHeartRate":60.0,"DurationSec":0.0,)"
            R"("SampleCount":0,"SamplingHz":0.0,"Voltages":[]})");
  EXPECT_EQ(records_json(r)[2]["DurationSec"], 0.0);
  EXPECT_EQ(records_json(r)[2]["SamplingHz"], 0.0);
  EXPECT_EQ(records_json(r)[2]["Voltages"], nlohmann::ordered_json::array({1.0}));
}

// Electrocardiograms came with a later system: a database without their table has none;
// one without its samples table cannot be read.
TEST_F(HealthSamplesTest, OnlyTheEcgTableIsOptional) {
  make_db(in_tree(kSampleDb), "CREATE TABLE other(x);");
  EXPECT_EQ(records_json(read_ecg_records(tree())).dump(), "[]");
  const auto samples = read_health_samples(tree(), 5, 0, 1);
  EXPECT_FALSE(samples);
  EXPECT_NE(error_text(samples).find("no such table: samples"), std::string::npos) << error_text(samples);
}

}  // namespace
}  // namespace tobrin::unback::personal
