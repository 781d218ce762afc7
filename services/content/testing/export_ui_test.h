// The set-up of export tests that answer the shell's dialogs: English, UTC
// and a scripted user-interface context. Test code only.
#pragma once

#include <memory>

#include "core/testing/scripted_ui.h"
#include "core/ui_context.h"
#include "unback/export/testing/english_utc_test.h"

namespace tobrin::services::content {

class ExportUiTest : public unback::export_::EnglishUtcTest {
 protected:
  void SetUp() override {
    EnglishUtcTest::SetUp();
    core::reset_ui_context_ForTesting();
    core::set_ui_context(ui);
  }
  void TearDown() override { core::reset_ui_context_ForTesting(); }

  std::shared_ptr<core::testing::ScriptedUi> ui = std::make_shared<core::testing::ScriptedUi>();
};

}  // namespace tobrin::services::content
