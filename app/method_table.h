// The bound-method table: every identifier the front end may call, the
// object and method it names, and the handler that answers it.
//
// Identifiers 0-181 are fixed (objects in bind order, methods of one object in
// the byte order of their names); from 182 on come methods added since, kept
// after them so that no fixed identifier moves. An identifier whose method has
// no handler in the table, or that has no method name at all, answers a failed
// envelope that says so: never success, never a crash.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_result.h"
#include "base/json_text.h"
#include "base/result.h"

namespace tobrin::app {

struct MethodId {
  int id;
  std::string_view object;
  std::string_view name;  // "" for an identifier without a method name
};

inline constexpr int kMethodCount = 184;

// All identifiers in order; method_ids()[i].id == i.
const std::array<MethodId, kMethodCount>& method_ids();
// The identifier of a named method, or -1.
int method_id(std::string_view name);

// A handler gets the decoded argument array (exactly its declared count) and
// returns the envelope; an error means the arguments did not fit (kMalformed).
using MethodHandler = std::function<Result<core::ApiResult>(const nlohmann::json& args)>;
// For the one method that answers no envelope at all (OpenFileExplorer): the
// handler gives the JSON answer itself.
using RawMethodHandler = std::function<Result<nlohmann::ordered_json>(const nlohmann::json& args)>;

class MethodTable {
 public:
  MethodTable();

  // Installs the handler of a named method taking `arity` arguments. Fails
  // for an unknown name.
  Result<void> bind(std::string_view name, int arity, MethodHandler handler);
  Result<void> bind_raw(std::string_view name, int arity, RawMethodHandler handler);
  bool is_bound(int id) const;

  // Answers one call: the envelope's JSON text, or a dispatch error — kNotFound for
  // an identifier outside 0-183, kMalformed for arguments that are not an
  // array of the method's length or do not fit its parameters.
  Result<JsonText> call(int id, const nlohmann::json& args) const;

 private:
  using TextHandler = std::function<Result<JsonText>(const nlohmann::json& args)>;
  struct Entry {
    int arity = 0;
    TextHandler handler;
  };
  Result<void> install(std::string_view name, int arity, TextHandler handler);
  std::array<Entry, kMethodCount> entries_;
};

// Argument decoding for handlers: JSON null reads as the zero value (as the
// front end's encoder sends an absent value); any other wrong type is kMalformed.
Result<std::string> arg_string(const nlohmann::json& args, std::size_t i);
Result<bool> arg_bool(const nlohmann::json& args, std::size_t i);
Result<std::vector<std::string>> arg_strings(const nlohmann::json& args, std::size_t i);
Result<std::int64_t> arg_int(const nlohmann::json& args, std::size_t i);
Result<std::vector<std::int64_t>> arg_ints(const nlohmann::json& args, std::size_t i);

// A guarded start that ended by an exception answers null, not an envelope.
nlohmann::ordered_json envelope_or_null(const std::optional<core::ApiResult>& r);

}  // namespace tobrin::app
