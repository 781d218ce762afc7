// Cell texts of coded, boolean, numeric and list-valued record fields, in
// the current language. Pure; never fail.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tobrin::unback::export_ {

// A labelled value of a contact (phone, e-mail, URL, address).
struct LabelledValue {
  std::string label;
  std::string value;
};

// What a message attachment's cell needs.
struct AttachmentRef {
  std::int64_t id = 0;
  std::string filename;
  bool is_image = false;
};

// A permission's authorization value: 0 denied, 2 allowed, 3 limited,
// 4 allowed once; "" for every other value.
std::string code_label(std::int64_t value);
// "m:ss" below an hour, else "h:mm:ss"; negative counts as 0.
std::string format_duration(std::int64_t seconds);
// Non-zero "Yes", zero "No".
std::string yes_no_label(std::int64_t flag);
// "label: value" lines (the value alone without a label), empty values
// dropped; `fold` turns every white-space run inside a value into one blank.
std::string join_labelled_lines(const std::vector<LabelledValue>& fields, bool fold);
// "Image: path" or "Attachment: name" lines; the copied path wins over the
// file name; the label alone when neither is there.
std::string join_localized_labels(const std::vector<AttachmentRef>& attachments,
                                  const std::map<std::int64_t, std::string>& copied);

}  // namespace tobrin::unback::export_
