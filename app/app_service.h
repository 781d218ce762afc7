// AppService (bound methods 78-89): version information for the header and
// update prompts, the usage journal, the language switch and the self-update.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/api_result.h"
#include "app/method_table.h"
#include "app/server_client.h"
#include "platform/system.h"
#include "server/words.h"

namespace tobrin::app {

inline constexpr std::int64_t kVersionCode = server::words::kVersionCode;
inline constexpr std::string_view kVersionCodeText = server::words::kVersionText;

class AppService {
 public:
  explicit AppService(std::shared_ptr<ServerClient> server);

  // Takes the user's first preferred locale and makes its language current;
  // nothing changes when the locale is unknown.
  static void apply_system_language(const platform::EnvLookup& env);
  // Hands the configured server address to the client, starts its refresh
  // and logs where it talks to.
  void start_server_client();

  core::ApiResult check_update();       // 80
  core::ApiResult get_version_info();   // 85
  core::ApiResult log_event(std::string_view name, const nlohmann::json& detail);  // 86
  core::ApiResult set_language(std::string_view tag);  // 88
  core::ApiResult start_update();                      // 89

  nlohmann::ordered_json build_version_info() const;
  Result<void> bind(MethodTable& table);
  ServerClient& server() { return *server_; }

 private:
  std::shared_ptr<ServerClient> server_;
};

}  // namespace tobrin::app
