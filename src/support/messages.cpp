/*
 * Implements the catalogue's lookups over the table built from messages.def. FixedParts splits a
 * template's text at its marks, and Fill puts Say's arguments in place of its {n} marks. Both scan
 * the text byte by byte.
 */
#include "support/messages.h"

namespace razere {
namespace {

// A mark {n}: a brace, one digit 1..9, a brace. Its length when `text` starts
// with one, else 0.
size_t ArgMarkAt(std::string_view text, size_t i) {
  if (i + 2 < text.size() && text[i] == '{' && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}') return 3;
  return 0;
}

// %d counts as a mark only for FixedParts; Fill checks ArgMarkAt alone, so it copies %d through
// unchanged.
size_t MarkAt(std::string_view text, size_t i) {
  if (size_t n = ArgMarkAt(text, i)) return n;
  if (text.substr(i, 2) == "%d") return 2;
  return 0;
}

}  // namespace

std::span<const MessageTemplate> AllMessages() { return message_detail::kTable; }

std::vector<std::string_view> FixedParts(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    if (size_t n = MarkAt(text, i)) {
      // Empty pieces are skipped: "{1}{2}" yields no parts, and "a{1}" yields just "a".
      if (i > start) parts.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

namespace message_detail {

std::string Fill(std::string_view text, std::span<const std::string> args) {
  std::string out;
  out.reserve(text.size() + 32);
  for (size_t i = 0; i < text.size();) {
    if (ArgMarkAt(text, i)) {
      // "{3}" gives k = 2, the third argument. A mark with no such argument falls through, and its
      // bytes are copied as text.
      size_t k = static_cast<size_t>(text[i + 1] - '1');
      if (k < args.size()) {
        out += args[k];
        i += 3;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace message_detail
}  // namespace razere
