#include "device/services/springboard.h"

#include "device/services/plist_exchange.h"
#include "device/services/springboard_words.h"

namespace tobrin::device::services {

namespace sb = springboard;

Result<Bytes> SpringboardClient::get_icon_png_data(const Context& ctx, std::string_view bundle_id) {
  plist::Dictionary reply =
      TRY(request_reply(link_, ctx, "springboard",
                        dict({{sb::kCommand, plist::make_string(std::string(sb::kGetIconPNGData))},
                              {sb::kBundleId, plist::make_string(std::string(bundle_id))}})));
  const plist::Value* png = reply.find(sb::kPngData);
  const auto* data = png == nullptr ? nullptr : png->get_if<plist::Data>();
  if (data == nullptr) return fail("springboard: reply holds no icon data: " + describe(reply));
  return data->value;
}

}  // namespace tobrin::device::services
