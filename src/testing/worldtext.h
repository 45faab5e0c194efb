#pragma once
// Texts in the world's scripts for tests of what is typed, pasted, stored
// and drawn: each must come back byte for byte.

#include <string_view>

namespace bexlune::testing {

struct WorldText {
  std::string_view Name;
  std::string_view Text;
  bool Valid = true;  // well-formed UTF-8
};

inline constexpr WorldText kWorldTexts[] = {
    {"emoji", "Emoji \U0001F600\U0001F389 Fan 10"},
    {"family", "\U0001F469\u200D\U0001F469\u200D\U0001F467 family"},
    {"flags", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EF\U0001F1F5"},
    {"cjk", "\u6771\u4eac\u90fd\u6e0b\u8c37\u533a \u3053\u3093\u306b\u3061\u306f"},
    {"hangul", "\ud55c\uad6d\uc5b4 \ud14c\uc2a4\ud2b8"},
    {"cyrillic", "\u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432"},
    {"greek", "\u0391\u03b8\u03ae\u03bd\u03b1 \u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"},
    {"vietnamese", "Tie\u0302\u0301ng Vie\u0323\u0302t co\u0301 da\u0302\u0301u"},
    {"thai", "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22 \u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e48\u0e30"},
    {"devanagari", "\u0915\u094d\u0937\u093f\u0924\u093f \u0928\u092e\u0938\u094d\u0924\u0947"},
    {"hebrew", "Order \u05e9\u05dc\u05d5\u05dd 42 done"},
    {"arabic", "Name: \u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 (ok)"},
    {"invalid", "bad \xff\xfe bytes \xc3 end", false},
    {"4-byte end", "ends with \U0001F680"},
};

}  // namespace bexlune::testing
