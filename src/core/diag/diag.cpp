/*
 * Turns the diagnostics enumerations into their texts and hands out one shared sink that drops
 * what it is given.
 */
#include "core/diag/diag.h"

namespace bexlune::diag {

std::string_view String(EventKind k) {
  switch (k) {
    case EventKind::Dial: return "dial";
    case EventKind::TLS: return "tls";
    case EventKind::Login: return "login";
    case EventKind::Session: return "session";
    case EventKind::Server: return "server";
    case EventKind::Transport: return "transport";
    case EventKind::Reconnect: return "reconnect";
    case EventKind::Close: return "close";
  }
  return "?";
}

std::string_view String(SessionRole r) {
  switch (r) {
    case SessionRole::None: return "";
    case SessionRole::Browse: return "Browse";
    case SessionRole::Work: return "Work";
    case SessionRole::AI: return "AI";
  }
  return "?";
}

Sink& DiscardSink() {
  // Made on the first call and kept until the program ends, so the returned reference stays valid
  // for callers that store it.
  static Discard d;
  return d;
}

}  // namespace bexlune::diag
