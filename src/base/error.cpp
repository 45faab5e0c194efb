/*
 * Builds errors as handles to shared nodes and searches the causes linked below them. Copying an
 * Error copies only the pointer, so identity survives wrapping. Message and cause are stored
 * separately, so the text plays no part in a search.
 */
#include "base/error.h"

#include "base/text.h"

namespace bexlune {

Error::Error(std::string message) : node_(std::make_shared<Node>()) {
  node_->message = std::move(message);
}

Error Error::Sentinel(std::string message) { return Error(std::move(message)); }

Error Error::Wrapping(const Error& cause, std::string message) {
  Error e(std::move(message));
  e.node_->cause = std::make_shared<Error>(cause);
  return e;
}

// The first cause goes where a plain wrap keeps its one cause and the rest go to the extra list;
// an empty list gives an error with no cause.
Error Error::Joining(std::initializer_list<Error> causes, std::string message) {
  Error e(std::move(message));
  bool first = true;
  for (const Error& c : causes) {
    if (first) e.node_->cause = std::make_shared<Error>(c);
    else e.node_->more.push_back(c);
    first = false;
  }
  return e;
}

Error Error::Both(const Error& a, const Error& b) { return Joining({a, b}, a.Message() + ": " + b.Message()); }

Error Wrap(const Error& cause, std::string_view context) {
  std::string msg;
  msg.reserve(context.size() + 2 + cause.Message().size());
  msg.append(context).append(": ").append(cause.Message());
  return Error::Wrapping(cause, std::move(msg));
}

// The loop follows first causes and recursion takes the extra ones, so every branch can be
// reached.
bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->SameAs(target)) return true;
    for (const Error& more : e->MoreCauses())
      if (Is(more, target)) return true;
  }
  return false;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
          if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
          else out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = DecodeUTF8(s.substr(i), &cp);
    // Not valid UTF-8 here: one byte is escaped and decoding starts again at the next, so a stray
    // 0xff becomes \xff.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    // C1 controls, line/paragraph separators and the BOM are not printable.
    if ((cp >= 0x80 && cp < 0xa0) || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff || cp == 0xad) {
      if (cp < 0x10000) out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
      else out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

}  // namespace bexlune
