// The dynamic value the keyed archiver writes and reads, and that DTX
// messages carry: absent, scalars of exact widths, text, bytes, lists,
// text-keyed dictionaries, the property-list UID and the archived records.
//
// Every alternative is a type of its own, so a lookup by exact type (the
// encoder's registry) never confuses a UID with an unsigned integer or an
// unsigned 32-bit value with a 64-bit one. Large records are stored boxed so
// a value stays small; get_if/as see through the box.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/bytes.h"
#include "device/dtx/dict.h"
#include "device/dtx/records.h"
#include "plist/value.h"

namespace tobrin::device::dtx {

// A heap-held record with value semantics (copies copy the record).
template <class T>
class Boxed {
 public:
  Boxed(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Boxed(const Boxed& o) : p_(std::make_unique<T>(*o.p_)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  const T& get() const { return *p_; }
  T& get() { return *p_; }
  friend bool operator==(const Boxed& a, const Boxed& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;
};

using PlistUID = plist::Uid;

class Dynamic {
 public:
  // Alternatives in this order; kind() names them.
  enum class Kind {
    kAbsent, kBool, kInt32, kInt64, kUint32, kUint64, kFloat32, kFloat64, kString, kBytes,
    kList, kDict, kUid, kStringList, kNSError, kNSDate, kNSUUID, kNSURL, kNSValue, kNSNull,
    kArchiveArray, kArchiveValueList, kArchiveObjectList, kArchiveDictionary, kTapMessage,
    kClusterInfo, kXCTestConfiguration, kXCTCapabilities, kXCTTestIdentifier,
    kXCTTestIdentifierSet, kTestIdentifierSelection,
  };
  using Variant = std::variant<
      std::monostate, bool, std::int32_t, std::int64_t, std::uint32_t, std::uint64_t, float, double,
      std::string, Bytes, List, Dict, PlistUID, StringList, Boxed<NSError>, NSDate, NSUUID, NSURL,
      NSValue, NSNull, ArchiveArray, ArchiveValueList, ArchiveObjectList, ArchiveDictionary,
      TapMessage, ClusterInfo, Boxed<XCTestConfiguration>, XCTCapabilities, XCTTestIdentifier,
      XCTTestIdentifierSet, Boxed<TestIdentifierSelection>>;

 private:
  template <class T>
  static constexpr bool kBoxed = std::is_same_v<T, NSError> || std::is_same_v<T, XCTestConfiguration> ||
                                 std::is_same_v<T, TestIdentifierSelection>;
  template <class T>
  using stored_t = std::conditional_t<kBoxed<std::remove_cvref_t<T>>, Boxed<std::remove_cvref_t<T>>,
                                      std::remove_cvref_t<T>>;

 public:
  Dynamic() = default;  // absent
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Dynamic> &&
             std::is_constructible_v<Variant, std::in_place_type_t<stored_t<T>>, T>)
  Dynamic(T&& v) : v_(std::in_place_type<stored_t<T>>, std::forward<T>(v)) {}
  Dynamic(const char* s) : v_(std::in_place_type<std::string>, s) {}
  Dynamic(std::string_view s) : v_(std::in_place_type<std::string>, s) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool absent() const { return kind() == Kind::kAbsent; }
  // The type's name in error texts: "uint32", "PlistUID", "NSDate", ...
  std::string_view type_name() const;

  template <class T>
  bool is() const {
    return std::holds_alternative<stored_t<T>>(v_);
  }
  template <class T>
  const T* get_if() const {
    const auto* p = std::get_if<stored_t<T>>(&v_);
    if constexpr (std::is_same_v<stored_t<T>, T>) {
      return p;
    } else {
      return p ? &p->get() : nullptr;
    }
  }
  template <class T>
  T* get_if() {
    return const_cast<T*>(std::as_const(*this).get_if<T>());
  }
  // Precondition: is<T>().
  template <class T>
  const T& as() const {
    if constexpr (kBoxed<T>) {
      return std::get<Boxed<T>>(v_).get();
    } else {
      return std::get<T>(v_);
    }
  }

  const Variant& variant() const { return v_; }
  friend bool operator==(const Dynamic&, const Dynamic&) = default;

 private:
  Variant v_;
};

std::string_view kind_name(Dynamic::Kind kind);

}  // namespace tobrin::device::dtx
