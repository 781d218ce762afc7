// Pictures an exported HTML document embeds as data URLs, written out as
// files of the export's media folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "unback/export/media_exporter.h"

namespace tobrin::unback::export_ {

// Every src="data:..." attribute whose data URL decodes is saved as
// <base><n><extension> (n from 1 per call) and replaced by its relative
// link; one data URL seen twice gives one file. Without an exporter the
// HTML comes back unchanged. A failed save fails the whole call.
Result<std::string> rewrite_html_image_sources(std::string_view html, MediaExporter* exporter,
                                               std::string_view subfolder, std::string_view base_name);

}  // namespace tobrin::unback::export_
