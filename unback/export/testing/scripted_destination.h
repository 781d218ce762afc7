// The set-up of export tests that choose where exports go: English, UTC and
// a destination that answers from a queue (a path, "" for cancelled, or an
// error) and records every request. Test code only.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "unback/export/destination.h"
#include "testing/test_util/scripted_answer.h"
#include "unback/export/testing/english_utc_test.h"

namespace tobrin::unback::export_ {

class ScriptedDestination final : public Destination {
 public:
  using Answer = test_util::ScriptedAnswer;

  void answer(Answer a) {
    std::lock_guard lock(mu_);
    answers.push_back(std::move(a));
  }

  Result<std::string> file(const FileRequest& request) override {
    std::lock_guard lock(mu_);
    asked.push_back(request);
    return test_util::take_answer(answers);
  }

  std::deque<Answer> answers;
  std::vector<FileRequest> asked;

 private:
  std::mutex mu_;
};

// The catalogue message of a refused export, "" for any other outcome.
inline std::string refusal_of(const Result<Written>& r) {
  if (r) return "";
  const auto* refusal = r.error().find<CatalogueRefusal>();
  return refusal ? refusal->message_id : "";
}

// An export's outcome as the text a leak check scans: the written path as
// JSON, or the error; a failed export fails the test.
inline std::string written_text(const Result<Written>& r) {
  EXPECT_TRUE(r) << r.error().text();
  return r ? nlohmann::json(r->path).dump() : r.error().text();
}

class ScriptedExportTest : public EnglishUtcTest {
 protected:
  ScriptedDestination dest;
};

}  // namespace tobrin::unback::export_
