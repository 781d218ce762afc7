// The answers a test scripts for a dialog or an export destination: a path,
// "" for cancelled, or an error. Test code only.
#pragma once

#include <deque>
#include <string>
#include <utility>

#include "base/result.h"

namespace tobrin::test_util {

struct ScriptedAnswer {
  std::string path;   // "" = cancelled
  std::string error;  // non-empty: the request fails with it
};

// Takes the next answer; with none queued the request is cancelled. The
// caller holds whatever lock guards the queue.
inline Result<std::string> take_answer(std::deque<ScriptedAnswer>& answers) {
  if (answers.empty()) return std::string();
  ScriptedAnswer a = std::move(answers.front());
  answers.pop_front();
  if (!a.error.empty()) return fail(a.error);
  return a.path;
}

}  // namespace tobrin::test_util
