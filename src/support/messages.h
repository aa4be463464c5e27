// The catalogue of what the program says: every text shown to the operator
// (messages, questions, warnings, status texts, refusals and usage errors of
// the command line) is one named template in messages.def. Code that shows a
// text names its template; no operator text is spelled anywhere else.
//
// A template's variable parts are marked in its text:
//   {1} .. {9}  filled by Say() with its arguments, in the order given;
//   %d          left for the progress routine (ShowStatusText), which fills
//               the first two with the position and the maximum.
// Everything between the marks is the template's fixed text, byte for byte
// what the operator sees (UTF-8 here; the front ends convert at their edge).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace razere {

enum class Msg : uint16_t {
#define RAZERE_MESSAGE(name, text) name,
#include "support/messages.def"
#undef RAZERE_MESSAGE
};

struct MessageTemplate {
  Msg id;
  std::string_view name;  // the enumerator's name, for tests and the manual
  std::string_view text;  // with its marks
};

namespace message_detail {
inline constexpr MessageTemplate kTable[] = {
#define RAZERE_MESSAGE(name, text) {Msg::name, #name, text},
#include "support/messages.def"
#undef RAZERE_MESSAGE
};
}  // namespace message_detail

// Every template in catalogue order.
std::span<const MessageTemplate> AllMessages();

// The template's text with its marks, unfilled. Constant, so that a constant
// of the code (a stage's status texts, a picker's title) is defined from the
// table. The view is of a string literal: data() ends with a NUL.
constexpr std::string_view MessageText(Msg id) { return message_detail::kTable[static_cast<size_t>(id)].text; }

// The fixed parts of a text: the pieces between its marks ({n} and %d), empty
// pieces left out.
std::vector<std::string_view> FixedParts(std::string_view text);

namespace message_detail {
inline std::string ArgText(std::string_view s) { return std::string(s); }
inline std::string ArgText(const char* s) { return std::string(s); }
inline std::string ArgText(const std::string& s) { return s; }
template <class T>
  requires std::is_integral_v<T>
std::string ArgText(T v) {
  return std::to_string(v);
}
std::string Fill(std::string_view text, std::span<const std::string> args);
}  // namespace message_detail

// The template's text with {1}.. replaced by the arguments (strings or
// integers in decimal). A mark without its argument stays as it is; %d stays.
template <class... Args>
std::string Say(Msg id, const Args&... args) {
  const std::string texts[sizeof...(Args) + 1] = {message_detail::ArgText(args)..., std::string()};
  return message_detail::Fill(MessageText(id), std::span<const std::string>(texts, sizeof...(Args)));
}

}  // namespace razere
