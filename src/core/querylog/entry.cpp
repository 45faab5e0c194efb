/*
 * Maps the source and status enumerations to their texts and back through two constant tables, and
 * shortens long error texts for the log. Both directions scan the same table, so a new enumerator
 * needs one row here to be written and read alike.
 */
#include "core/querylog/entry.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"

namespace bexlune::querylog {

namespace {

constexpr std::array<std::pair<Source, std::string_view>, 5> kSources = {{
    {Source::Editor, "editor"},
    {Source::Grid, "grid"},
    {Source::Structure, "structure"},
    {Source::AI, "ai"},
    {Source::Internal, "internal"},
}};

constexpr std::array<std::pair<EntryStatus, std::string_view>, 3> kStatuses = {{
    {EntryStatus::OK, "ok"},
    {EntryStatus::Error, "error"},
    {EntryStatus::Cancelled, "cancelled"},
}};

template <typename E, size_t N>
constexpr std::string_view textOf(const std::array<std::pair<E, std::string_view>, N>& table, E v) {
  for (const auto& [e, text] : table)
    if (e == v) return text;
  // The empty text doubles as the miss signal that Valid tests, so no table row may have an empty
  // text.
  return {};
}

template <typename E, size_t N>
constexpr E valueOf(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
  for (const auto& [e, t] : table)
    if (t == text) return e;
  return E::None;
}

}  // namespace

bool Valid(Source s) { return !textOf(kSources, s).empty(); }

std::string_view String(Source s) { return textOf(kSources, s); }
std::string_view String(EntryStatus s) { return textOf(kStatuses, s); }
Source ParseSource(std::string_view text) { return valueOf(kSources, text); }
EntryStatus ParseStatus(std::string_view text) { return valueOf(kStatuses, text); }

std::string LoggedError(std::string text) {
  // The size is read before the move, since the order in which call arguments are evaluated is not
  // fixed.
  const size_t total = text.size();
  return LoggedError(std::move(text), total);
}

std::string LoggedError(std::string head, size_t total) {
  if (total <= LoggedErrorBytes) return head;
  // Already cut once: its note stays the only one.
  if (total == head.size() && total < LoggedErrorBytes + 64 && head.ends_with(" bytes not logged)")) return head;
  // The cut may fall short of the limit: with a two-byte character starting at byte 4095, 4095
  // bytes are kept and the note counts from there.
  const size_t kept = TruncateUTF8(head, LoggedErrorBytes).size();
  head.resize(kept);
  head += fmt::format(" … ({} of {} bytes not logged)", total - kept, total);
  head.shrink_to_fit();
  return head;
}

}  // namespace bexlune::querylog
