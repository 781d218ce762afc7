// A dictionary key: immutable-ish text of any bytes (NUL included) in 24
// bytes, up to 23 of them held inline and longer ones in one heap block, so a
// dictionary entry fills one cache line and the usual keys never allocate.
#pragma once

#include <compare>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace tobrin::plist {

class Key {
 public:
  static constexpr std::size_t kInline = 23;

  Key() noexcept { clear_inline(); }
  Key(std::string_view s) { init(s); }
  Key(const std::string& s) { init(s); }
  Key(const char* s) { init(std::string_view(s)); }
  Key(const Key& o) {
    if (o.on_heap()) {
      init(o.view());
    } else {
      std::memcpy(b_, o.b_, sizeof b_);
    }
  }
  Key(Key&& o) noexcept {
    std::memcpy(b_, o.b_, sizeof b_);
    o.clear_inline();
  }
  Key& operator=(const Key& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  Key& operator=(Key&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(b_, o.b_, sizeof b_);
      o.clear_inline();
    }
    return *this;
  }
  Key& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  Key& operator=(const std::string& s) { return *this = std::string_view(s); }
  Key& operator=(const char* s) { return *this = std::string_view(s); }
  ~Key() { release(); }

  // `s` may lie inside this key's own text.
  void assign(std::string_view s) {
    Key fresh(s);
    *this = std::move(fresh);
  }

  const char* data() const noexcept { return on_heap() ? heap_data() : b_; }
  // NUL-terminated.
  const char* c_str() const noexcept { return data(); }
  std::size_t size() const noexcept { return on_heap() ? heap_size() : kInline - static_cast<unsigned char>(b_[kInline]); }
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }
  std::string str() const { return std::string(view()); }

  // Byte order (unsigned), as std::string compares.
  friend bool operator==(const Key& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Key& a, std::string_view b) noexcept { return a.view() <=> b; }

 private:
  // b_[kInline] is kInline - size for inline text (so a full 23-byte text
  // ends in the NUL it needs) and kHeapTag for a heap block, whose pointer
  // and size take the first 16 bytes.
  static constexpr unsigned char kHeapTag = 0xFF;

  bool on_heap() const noexcept { return static_cast<unsigned char>(b_[kInline]) == kHeapTag; }
  const char* heap_data() const noexcept {
    const char* p;
    std::memcpy(&p, b_, sizeof p);
    return p;
  }
  std::size_t heap_size() const noexcept {
    std::size_t n;
    std::memcpy(&n, b_ + sizeof(char*), sizeof n);
    return n;
  }
  void clear_inline() noexcept {
    b_[0] = '\0';
    b_[kInline] = static_cast<char>(kInline);
  }
  void init(std::string_view s) {
    const std::size_t n = s.size();
    if (n <= kInline) {
      std::memcpy(b_, s.data(), n);
      b_[n] = '\0';
      b_[kInline] = static_cast<char>(kInline - n);
      return;
    }
    char* p = new char[n + 1];
    std::memcpy(p, s.data(), n);
    p[n] = '\0';
    std::memcpy(b_, &p, sizeof p);
    std::memcpy(b_ + sizeof p, &n, sizeof n);
    b_[kInline] = static_cast<char>(kHeapTag);
  }
  void release() noexcept {
    if (on_heap()) delete[] heap_data();
  }

  alignas(8) char b_[kInline + 1];
};

static_assert(sizeof(Key) == 24);

}  // namespace tobrin::plist
