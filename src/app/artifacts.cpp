/*
 * Turns the result of a query in a chat reply into an HTML page and answers requests for such
 * pages under a URI scheme of its own. Pages are built from a block's code and the rows its
 * message already holds; no query is run here. ArtifactHost keeps built pages under generated
 * keys, and a second map says which key each owner shows now. A request is served only when the
 * host in its URI equals the key its owner holds. Both maps and the key counter are guarded by one
 * mutex.
 */
#include "app/artifacts.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/kept.h"
#include "app/logexport.h"
#include "base/text.h"

namespace bexlune::app {

namespace artifact = ai::artifact;

std::string artifactKind(driver::Kind k) {
  switch (k) {
    case driver::Kind::Int:
    case driver::Kind::Float:
    case driver::Kind::Decimal:
      return "number";
    case driver::Kind::Bool:
      return "bool";
    case driver::Kind::Time:
      return "time";
    default:
      return "text";
  }
}

Result<artifact::PageData> artifactData(ChatMessage& m, const ai::Block& b) {
  int n = b.From();
  // Zero stands for a fence without a from number, so it gets its own message instead of "no query
  // 0".
  if (n == 0) return Fail(Errorf("the artifact names no query: its fence needs from=N"));
  if (!m.Query(n).second) return Fail(Errorf("the reply has no query {}", n));
  std::shared_ptr<AIResult> r = m.Result(n);
  // Running is tested before Err and the rows, so a query still under way reads as not run, even
  // if it already holds some rows.
  if (!r || r->Running) return Fail(ErrArtifactNotRun);
  if (r->Err) return Fail(Wrapf(*r->Err, "query {} failed", n));
  artifact::PageData d;
  d.Title = b.Title();
  d.Columns.reserve(r->Columns.size());
  for (const driver::Column& c : r->Columns) d.Columns.push_back({c.Name, artifactKind(c.Kind)});
  d.Rows = r->Rows;
  return d;
}

namespace {

Result<std::string> build(ChatMessage& m, const ai::Block& b, const artifact::PageTheme& theme, bool standalone) {
  auto d = artifactData(m, b);
  if (!d) return Fail(d.error());
  d->Theme = theme;
  return standalone ? artifact::Standalone(b.Code, *d) : artifact::Page(b.Code, *d);
}

constexpr std::string_view kPlain = "text/plain; charset=utf-8";

ArtifactResponse failure(int status, std::string text) {
  ArtifactResponse r;
  r.Status = status;
  r.ContentType = std::string(kPlain);
  r.Text = std::move(text);
  return r;
}

}  // namespace

Result<std::string> ArtifactPage(ChatMessage& m, const ai::Block& b, const artifact::PageTheme& theme) {
  return build(m, b, theme, false);
}

Result<std::string> ArtifactExport(ChatMessage& m, const ai::Block& b, const artifact::PageTheme& theme) {
  return build(m, b, theme, true);
}

std::string_view ArtifactResponse::Body() const {
  // An empty File falls through to Text. The view owns nothing, so the response must outlive its
  // use.
  if (Page) return *Page;
  if (!File.empty()) return {reinterpret_cast<const char*>(File.data()), File.size()};
  return Text;
}

std::string_view ArtifactResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers)
    if (k == name) return v;
  return {};
}

std::optional<ArtifactAddress> parseArtifactURI(std::string_view uri) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos || !EqualFoldASCII(uri.substr(0, colon), ArtifactScheme)) return std::nullopt;
  std::string_view rest = uri.substr(colon + 1);
  // Cut before the host is split off, so a query right after the host does not become part of it:
  // after the scheme, "//a4-x?v=1" gives host "a4-x" and an empty path.
  if (size_t end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
  ArtifactAddress a;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    a.Host = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  a.Path = std::string(rest);
  return a;
}

std::string ArtifactHost::address(std::string_view key) { return fmt::format("{}://{}/", ArtifactScheme, key); }

std::string ArtifactHost::put(std::string html) {
  auto page = std::make_shared<const std::string>(std::move(html));
  std::string random = newTabKey().substr(0, 8);
  std::lock_guard lock(mu_);
  // The counter rises under the lock, so keys differ even if two random parts are equal: a count
  // of 3 becomes 4 and gives "a4-" plus the random part.
  std::string key = fmt::format("a{}-{}", ++count_, random);
  pages_[key] = std::move(page);
  return key;
}

void ArtifactHost::drop(const std::string& key, Page page) {
  std::shared_ptr<const std::string> gone;  // freed outside the lock
  std::lock_guard lock(mu_);
  if (auto it = pages_.find(key); it != pages_.end()) {
    gone = std::move(it->second);
    pages_.erase(it);
  }
  // The owner entry goes only if it still names this key. After own(page, "a5-y"), a late
  // drop("a4-x", page) removes the old HTML but leaves the owner on "a5-y".
  if (page != nullptr)
    if (auto it = owners_.find(page); it != owners_.end() && it->second == key) owners_.erase(it);
}

void ArtifactHost::own(Page page, const std::string& key) {
  std::lock_guard lock(mu_);
  owners_[page] = key;
}

std::string ArtifactHost::ownerKey(Page page) const {
  if (page == nullptr) return {};
  std::lock_guard lock(mu_);
  auto it = owners_.find(page);
  return it == owners_.end() ? std::string() : it->second;
}

size_t ArtifactHost::size() const {
  std::lock_guard lock(mu_);
  return pages_.size();
}

ArtifactResponse ArtifactHost::serve(const ArtifactRequest& req, const OwnerOf& owner) const {
  auto addr = parseArtifactURI(req.URI);
  // Called before mu_ is taken, so the callback may use ownerKey, which locks mu_ itself. An empty
  // key is refused below, because an empty host never passes.
  std::string key = owner ? owner() : std::string();
  if (!addr || addr->Host.empty() || addr->Host != key || req.Method != "GET") return failure(403, "forbidden");

  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", std::string(artifact::InAppPolicy)},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
  };
  auto with = [&](ArtifactResponse r) {
    r.Headers = headers;
    return r;
  };
  const std::string& path = addr->Path;
  if (path.empty() || path == "/" || path == "/index.html") {
    std::shared_ptr<const std::string> page;
    {
      // The lock covers only the copy of the pointer; that copy keeps the HTML alive if drop
      // removes the entry meanwhile.
      std::lock_guard lock(mu_);
      if (auto it = pages_.find(key); it != pages_.end()) page = it->second;
    }
    if (page) {
      ArtifactResponse r;
      r.ContentType = "text/html; charset=utf-8";
      r.Page = std::move(page);
      return with(std::move(r));
    }
  } else if (path.size() > 4 && path.starts_with("/lib/")) {
    if (auto f = artifact::Lib(path)) {
      ArtifactResponse r;
      r.ContentType = f->ContentType;
      r.File = f->Bytes;
      return with(std::move(r));
    }
  }
  return with(failure(404, "404 page not found"));
}

ArtifactHost& artifactHost() {
  // Never deleted, so no destructor runs at exit while another thread may still be using the host.
  static ArtifactHost* host = new ArtifactHost();  // lives until the process ends
  return *host;
}

}  // namespace bexlune::app

namespace bexlune::app {

// ---- saving pages ----

void App::SaveText(std::string path, std::string text, std::function<void(std::optional<Error>)> done) {
  // The job owns path and text, since it can run after the caller has returned.
  DoRegistered<None>(
      [path = std::move(path), text = std::move(text)](const Context&) -> Outcome<None> {
        WriteOutcome out = exportFile(Context::Background(), path, [&](FileWriter& w) -> WriteOutcome {
          Status st = w.Write(text);
          return {static_cast<int64_t>(text.size()), st};
        });
        return out.Written;
      },
      [done = std::move(done)](None, std::optional<Error> err) {
        if (done) done(std::move(err));
      });
}

}  // namespace bexlune::app
