#include "unback/xlsx/xml_text.h"

#include <array>
#include <cstdint>

#include "base/utf8.h"

namespace tobrin::unback::xlsx {
namespace {

// What an ASCII byte needs: nothing, an entity, or removal from cell texts.
enum class Ascii : std::uint8_t { kPlain, kMarkup, kControl };

constexpr std::array<Ascii, 128> make_ascii_table() {
  std::array<Ascii, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = Ascii::kControl;
  t['\t'] = t['\n'] = t['\r'] = Ascii::kPlain;
  t['"'] = t['&'] = t['\''] = t['<'] = t['>'] = Ascii::kMarkup;
  return t;
}
constexpr std::array<Ascii, 128> kAscii = make_ascii_table();

constexpr bool is_noncharacter(char32_t cp) { return cp == 0xFFFE || cp == 0xFFFF; }

std::string_view entity_of(char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    default: return "&gt;";
  }
}

struct Rules {
  bool strip;   // drop the code points XML cannot carry
  bool escape;  // write entities for the markup characters
};

// Appends text to out under the rules; returns false (and appends nothing)
// when the text needs no change at all, so callers can keep the original.
bool rewrite(std::string& out, std::string_view text, Rules rules, bool only_if_changed) {
  std::size_t i = 0;
  std::size_t plain_from = 0;
  bool changed = false;
  auto flush_plain = [&](std::size_t to) {
    if (!changed) return;
    out.append(text.data() + plain_from, to - plain_from);
  };
  auto begin_change = [&](std::size_t at) {
    if (!changed) {
      changed = true;
      out.append(text.data(), at);  // everything before the first change
    } else {
      flush_plain(at);
    }
  };
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      const Ascii kind = kAscii[b];
      if (kind == Ascii::kPlain || (kind == Ascii::kControl && !rules.strip) ||
          (kind == Ascii::kMarkup && !rules.escape)) {
        ++i;
        continue;
      }
      begin_change(i);
      if (kind == Ascii::kMarkup) out.append(entity_of(text[i]));
      plain_from = ++i;
      continue;
    }
    char32_t cp;
    if (std::size_t n = decode_utf8(text, i, cp)) {
      if (!(rules.strip && is_noncharacter(cp))) {
        i += n;
        continue;
      }
      begin_change(i);
      plain_from = i += n;
      continue;
    }
    begin_change(i);
    append_utf8(out, kReplacementCharacter);
    plain_from = i += ill_formed_utf8_length(text, i);
  }
  if (!changed) {
    if (only_if_changed) return false;
    out.append(text);
    return true;
  }
  flush_plain(text.size());
  return true;
}

std::string rewritten(std::string_view text, Rules rules) {
  std::string out;
  if (!rewrite(out, text, rules, true)) return std::string(text);
  return out;
}

}  // namespace

std::string xml_strip_invalid(std::string_view text) { return rewritten(text, {.strip = true, .escape = false}); }

std::string xml_escape(std::string_view text) { return rewritten(text, {.strip = false, .escape = true}); }

std::string xml_escape_cell(std::string_view text) { return rewritten(text, {.strip = true, .escape = true}); }

void append_xml_escaped(std::string& out, std::string_view text) {
  rewrite(out, text, {.strip = false, .escape = true}, false);
}

void append_xml_escaped_cell(std::string& out, std::string_view text) {
  rewrite(out, text, {.strip = true, .escape = true}, false);
}

std::size_t text_display_width(std::string_view text, std::size_t enough) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < text.size() && width <= enough) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++width;
      ++i;
      continue;
    }
    width += next_code_point(text, i) < 0x2E80 ? 1 : 2;
  }
  return width;
}

}  // namespace tobrin::unback::xlsx
