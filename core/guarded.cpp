#include "core/guarded.h"

#include <exception>
#include <string>

#include "base/log.h"

namespace tobrin::core {

ApiResult guarded(std::string_view what, const std::function<ApiResult()>& body) {
  const std::string failed = std::string(what) + " failed unexpectedly";
  try {
    return body();
  } catch (const std::exception& e) {
    log::error(failed, {{"error", e.what()}});
    return error_result(Error(failed + ": " + e.what()));
  } catch (...) {
    log::error(failed, {{"error", "unknown exception"}});
    return error_result(Error(failed));
  }
}

}  // namespace tobrin::core
