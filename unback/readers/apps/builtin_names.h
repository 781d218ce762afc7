// Display names of the device's built-in apps, for home-screen items that
// neither the layout nor a name list names, in the interface language
// (English, else Chinese) at the time of the call.
#pragma once

#include <string>
#include <string_view>

namespace tobrin::unback::apps {

// "" only for an empty or all-space identifier; an unknown identifier gives
// its last dot-separated part in its own case.
std::string builtin_app_display_name(std::string_view identifier);

}  // namespace tobrin::unback::apps
