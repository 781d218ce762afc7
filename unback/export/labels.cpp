#include "unback/export/labels.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "i18n/catalogue.h"

namespace tobrin::unback::export_ {
namespace {

std::string fold_space(std::string_view s) {
  std::string out;
  bool in_space = false;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, i, cp);
    if (n != 0 && is_unicode_space(cp)) {
      if (!in_space) out += ' ';
      in_space = true;
      i += n;
      continue;
    }
    in_space = false;
    const std::size_t len = n != 0 ? n : ill_formed_utf8_length(s, i);
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

void add_line(std::string& out, std::string_view label, std::string_view value) {
  if (!out.empty()) out += '\n';
  if (label.empty()) {
    out += value;
  } else {
    out += label;
    if (!value.empty()) {
      out += ": ";
      out += value;
    }
  }
}

}  // namespace

std::string code_label(std::int64_t value) {
  switch (value) {
    case 0: return i18n::localize("export_tcc_denied");
    case 2: return i18n::localize("export_tcc_allowed");
    case 3: return i18n::localize("export_tcc_limited");
    case 4: return i18n::localize("export_tcc_once");
    default: return "";
  }
}

std::string format_duration(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = seconds % 3600 / 60;
  const std::int64_t secs = seconds % 60;
  if (hours == 0) return fmt::format("{}:{:02d}", minutes, secs);
  return fmt::format("{}:{:02d}:{:02d}", hours, minutes, secs);
}

std::string yes_no_label(std::int64_t flag) { return i18n::localize(flag != 0 ? "export_yes" : "export_no"); }

std::string join_labelled_lines(const std::vector<LabelledValue>& fields, bool fold) {
  std::string out;
  bool any = false;
  for (const auto& f : fields) {
    std::string value(trim_unicode_space(f.value));
    if (value.empty()) continue;
    if (fold) value = fold_space(value);
    const std::string_view label = trim_unicode_space(f.label);
    if (any) out += '\n';
    any = true;
    if (!label.empty()) {
      out += label;
      out += ": ";
    }
    out += value;
  }
  return out;
}

std::string join_localized_labels(const std::vector<AttachmentRef>& attachments,
                                  const std::map<std::int64_t, std::string>& copied) {
  std::string out;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const auto& a = attachments[i];
    const std::string label = i18n::localize(a.is_image ? "export_image" : "export_attachment");
    const auto it = copied.find(a.id);
    std::string_view value = it != copied.end() ? trim_unicode_space(it->second) : std::string_view();
    if (value.empty()) value = trim_unicode_space(a.filename);
    if (i) out += '\n';
    std::string line;
    add_line(line, label, value);
    out += line;
  }
  return out;
}

}  // namespace tobrin::unback::export_
