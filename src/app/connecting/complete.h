#pragma once
// Completion items for the SQL editor of a query tab: every candidate for
// what the caret expects, from the connection's schema, the flavour's
// keywords and builtins, and what the statement itself declares. Matching
// the items against the word being typed and ranking them is the editor's
// work.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/driver/driver.h"
#include "editorlang/language.h"
#include "sqltext/complete.h"
#include "sqltext/lex.h"

namespace bexlune::app {

// The editor's completion item and its kinds: keyword, function (builtin
// and schema functions), field (columns), table (tables, views, WITH
// names), module (schemas), variable (aliases).
using CompletionItem = editorlang::CompletionItem;
using CompletionKind = editorlang::CompletionKind;

// The candidates at one caret: where the word being completed starts, and
// the items in their fixed order. The lists built once per completer are
// shared, not copied; only the items of the statement at the caret are
// made per call.
class Completions {
 public:
  int64_t Start = 0;

  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  const CompletionItem& operator[](size_t i) const;
  // Calls fn for every item in order.
  template <typename Fn>
  void Each(Fn&& fn) const {
    for (const Part& p : parts_)
      for (size_t i = p.from; i < p.to; ++i) fn((*list(p))[i]);
  }
  // A flat copy (tests, small lists).
  std::vector<CompletionItem> Items() const;

 private:
  friend class Completer;
  struct Part {
    const std::vector<CompletionItem>* shared;  // nullptr: own_
    size_t from, to;
  };
  const std::vector<CompletionItem>* list(const Part& p) const { return p.shared ? p.shared : &own_; }
  void addShared(const std::vector<CompletionItem>& l);
  void addOwn(size_t from);

  std::shared_ptr<const void> keep_;  // the completer's lists
  std::vector<CompletionItem> own_;
  std::vector<Part> parts_;
  size_t size_ = 0;
};

class Completer {
 public:
  // Builds the keyword, function, table and schema items once; schema may
  // be null while it is not loaded.
  Completer(std::string_view engine, std::shared_ptr<const driver::Schema> schema);

  // The candidates at byte offset caret of text.
  Completions Complete(std::string_view text, int64_t caret) const;

  sqltext::Flavor Flavor() const { return d_->flavor; }

 private:
  struct Data {
    sqltext::Flavor flavor = sqltext::FlavorPostgres;
    std::shared_ptr<const driver::Schema> schema;
    std::vector<std::string> inPath;
    std::vector<CompletionItem> keywords, functions, tables, schemas;
    // Tables by lower-cased name (indices into the schema's tables, in order).
    std::unordered_map<std::string, std::vector<uint32_t>> byName;
    // Per schema name, in order of first appearance: the table items after a
    // schema qualifier.
    std::vector<std::pair<std::string, std::vector<CompletionItem>>> bySchema;
  };

  bool inPath(std::string_view schema) const;
  std::string quote(std::string_view name) const;
  std::string qualified(std::string_view schema, std::string_view name) const;
  const driver::Table* find(const sqltext::Ident& schema, const sqltext::Ident& name) const;
  void columnsOf(const driver::Table& t, std::string_view prefix, std::vector<CompletionItem>& out) const;
  void qualifiedItems(const sqltext::CursorContext& ctx, Completions& out) const;

  std::shared_ptr<const Data> d_;
};

// The editor's completion source over a completer (the items flattened
// into the editor's list).
class CompleterSource final : public editorlang::CompletionSource {
 public:
  explicit CompleterSource(std::function<std::shared_ptr<const Completer>()> completer)
      : completer_(std::move(completer)) {}
  editorlang::Completions Complete(std::string_view text, size_t caret) override;
  bool StatementScoped() const override { return true; }

 private:
  std::function<std::shared_ptr<const Completer>()> completer_;
};

// The short row estimate beside a table: "1.2M rows", "12k rows", "999 rows".
std::string rowCount(int64_t n);

}  // namespace bexlune::app
