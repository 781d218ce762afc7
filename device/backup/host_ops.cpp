// The device's requests that keep the host tree in order: create, free
// space, move, remove, copy, list, and the declined purge.
#include <chrono>

#include "device/plist_fields.h"
#include "device/backup/backup_words.h"
#include "device/backup/device_link.h"

namespace tobrin::device::backup {

namespace w = words;
using plist::Array;
using plist::Dictionary;
using plist::Value;

namespace {

// A path argument that is not a string counts as the empty string.
std::string text_at(const Array& m, std::size_t i) {
  // A missing argument also reads as the empty string, which resolve() turns into the root itself,
  // so the handlers below test the argument count before they call this.
  if (i >= m.items.size()) return {};
  const auto* s = m.items[i].get_if<plist::String>();
  return s == nullptr ? std::string() : s->value;
}

// Kinds other than folder and link, such as a FIFO, are reported as regular files. The link branch
// can match because listed attributes are the entry's own, not those of a link's target.
std::string_view type_word(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return w::kFileTypeDirectory;
  if (S_ISLNK(st.st_mode)) return w::kFileTypeSymbolicLink;
  return w::kFileTypeRegular;
}

plist::Date mtime_of(const struct stat& st) {
  auto ns = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return plist::Date{std::chrono::sys_time<std::chrono::nanoseconds>(ns), 0};
}

}  // namespace

Result<void> DeviceLinkConn::handle_create_directory(const Array& m) {
  if (m.items.size() < 2) return send_status_response(w::kStatusOk, "");
  HostPath p = TRY(tree_.resolve(text_at(m, 1)));
  // The returned descriptor is dropped at once, as only the folder is wanted. An existing folder
  // is simply opened, so a repeated request succeeds as well.
  TRY(tree_.open_dir(p, Create::kYes));
  return send_status_response(w::kStatusOk, "");
}

Result<void> DeviceLinkConn::handle_free_disk_space(const Array&) {
  auto bytes = static_cast<std::int64_t>(tree_.free_space());
  return send_status_response(w::kStatusOk, "", plist::make_int(bytes));
}

Result<void> DeviceLinkConn::handle_move_items(const Array& m) {
  const auto* items = m.items.size() > 1 ? m.items[1].get_if<Dictionary>() : nullptr;
  if (items != nullptr) {
    // Moves run one by one in the dictionary's order. A failure leaves through TRY without a
    // status response, and the moves made before it stay in place.
    for (std::size_t i = 0; i < items->size(); ++i) {
      const auto* to_s = items->entries[i].value.get_if<plist::String>();
      HostPath from = TRY(tree_.resolve(items->entries[i].key));
      // A destination that is not a string becomes the root, which rename() refuses.
      HostPath to = TRY(tree_.resolve(to_s == nullptr ? std::string() : to_s->value));
      // Files the filter left out of a partial backup were never written.
      if (!upload_filter_.empty() && !tree_.exists(from)) continue;
      TRY(tree_.rename(from, to));
    }
  }
  return send_status_response(w::kStatusOk, "");
}

// Unlike a move, a failing item does not stop the loop: later items are still tried, and the first
// error is kept for the single answer.
Result<void> DeviceLinkConn::handle_remove_items(const Array& m) {
  const auto* items = m.items.size() > 1 ? m.items[1].get_if<Array>() : nullptr;
  std::optional<Error> first_failure;
  if (items != nullptr) {
    for (const auto& item : items->items) {
      const auto* s = item.get_if<plist::String>();
      if (s == nullptr || s->value.empty()) continue;
      auto p = tree_.resolve(s->value);
      // Paths such as "/" or "U/.." resolve to the root. They are passed over here because
      // remove_all() would refuse them and turn the whole answer into a failure.
      if (p && p->is_root()) continue;
      auto removed = p ? tree_.remove_all(*p) : Result<void>(fail(std::move(p).error()));
      if (!removed && !first_failure) first_failure = std::move(removed).error();
    }
  }
  // A removal that did not happen is not reported as done.
  if (first_failure) return send_status_response(w::kStatusFailed, first_failure->text());
  return send_status_response(w::kStatusOk, "");
}

Result<void> DeviceLinkConn::handle_copy_item(const Array& m) {
  if (m.items.size() < 3) return send_status_response(w::kStatusOk, "");
  HostPath from = TRY(tree_.resolve(text_at(m, 1)));
  HostPath to = TRY(tree_.resolve(text_at(m, 2)));
  if (!upload_filter_.empty() && !tree_.exists(from)) return send_status_response(w::kStatusOk, "");
  TRY(tree_.copy_tree(from, to));
  return send_status_response(w::kStatusOk, "");
}

// A refused path or an unreadable folder does not end the loop as it does for a move: the error is
// dropped and the device gets an empty dictionary with the OK status.
Result<void> DeviceLinkConn::handle_contents_of_directory(const Array& m) {
  Dictionary out;
  auto p = m.items.size() < 2 ? Result<HostPath>(fail("no path")) : tree_.resolve(text_at(m, 1));
  auto entries = p ? tree_.list(*p) : Result<std::vector<HostEntry>>(fail(std::move(p).error()));
  if (entries) {
    for (const auto& e : *entries) {
      Dictionary attrs;
      put(attrs, w::kFileType, type_word(e.st));
      put(attrs, w::kFileSize, plist::make_uint(static_cast<std::uint64_t>(e.st.st_size)));
      put(attrs, w::kFileModificationDate, Value(mtime_of(e.st)));
      out.add(e.name, Value(std::move(attrs)));
    }
  }
  return send_status_response(w::kStatusOk, "", Value(std::move(out)));
}

Result<void> DeviceLinkConn::handle_unsupported(const Array&) {
  return send_status_response(w::kStatusNotSupported, w::kOperationNotSupported, Value(Array{}));
}

}  // namespace tobrin::device::backup
