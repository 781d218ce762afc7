#include "i18n/message_format.h"

#include <cctype>

namespace tobrin::i18n {
namespace {

std::string arg_text(const FormatArg& a) {
  if (const auto* s = std::get_if<std::string>(&a)) return *s;
  return std::to_string(std::get<std::int64_t>(a));
}

struct Verb {
  int index = -1;   // explicit 0-based argument index, or -1
  char verb = 0;    // 0 when the format ended inside the verb
  std::size_t end;  // position after the verb
};

// Parses the verb that starts after the '%' at `pos`.
Verb parse_verb(std::string_view f, std::size_t pos) {
  Verb v;
  v.end = pos;
  if (pos < f.size() && f[pos] == '[') {
    std::size_t i = pos + 1;
    int n = 0;
    bool digits = false;
    while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])) && n < 1000) {
      n = n * 10 + (f[i] - '0');
      digits = true;
      ++i;
    }
    if (digits && i < f.size() && f[i] == ']' && n >= 1) {
      v.index = n - 1;
      pos = i + 1;
    }
  }
  if (pos < f.size()) {
    v.verb = f[pos];
    v.end = pos + 1;
  } else {
    v.end = pos;
  }
  return v;
}

}  // namespace

std::string format_message(std::string_view f, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(f.size() + 16);
  std::size_t next = 0;
  std::size_t used_max = 0;  // one past the highest argument consumed
  for (std::size_t i = 0; i < f.size();) {
    char c = f[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    Verb v = parse_verb(f, i + 1);
    i = v.end;
    if (v.verb == 0) {
      out += "%!(NOVERB)";
      continue;
    }
    if (v.verb != 's' && v.verb != 'd') {
      out += "%!";
      out += v.verb;
      out += "(bad verb)";
      continue;
    }
    std::size_t idx = v.index >= 0 ? static_cast<std::size_t>(v.index) : next;
    next = idx + 1;
    if (idx >= args.size()) {
      out += "%!";
      out += v.verb;
      out += "(MISSING)";
      continue;
    }
    if (next > used_max) used_max = next;
    const FormatArg& a = args[idx];
    if (v.verb == 'd' && std::holds_alternative<std::string>(a)) {
      out += "%!d(string=" + std::get<std::string>(a) + ")";
    } else {
      out += arg_text(a);
    }
  }
  if (used_max < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = used_max; k < args.size(); ++k) {
      if (k > used_max) out += ", ";
      out += arg_text(args[k]);
    }
    out += ")";
  }
  return out;
}

std::vector<std::string> format_verbs(std::string_view f) {
  std::vector<std::string> verbs;
  for (std::size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      ++i;
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {
      i += 2;
      continue;
    }
    Verb v = parse_verb(f, i + 1);
    verbs.emplace_back(f.substr(i + 1, v.end - i - 1));
    i = v.end;
  }
  return verbs;
}

}  // namespace tobrin::i18n
