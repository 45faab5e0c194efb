/*
 * Checks the way from an artifact block in a reply to a page on screen or on disk. A hand-made
 * reply and result go through artifactData and the two page builders, whose output is compared
 * with the page kit's own. The host tests each make their own ArtifactHost and take keys through
 * put, own, serve and drop, once with several threads serving at the same time. The last test
 * saves files through a whole App and waits for each completion before it looks at the disk. It
 * also lowers a limit of the whole process for a while, so it has to restore it before anything
 * else can fail.
 */
#include "app/assistant/artifacts.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "core/ai/artifact/artifact.h"

namespace bexlune::app {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace artifact = ai::artifact;

// A reply with a query, an artifact drawing from it and one naming nothing.
std::shared_ptr<ChatMessage> Reply() {
  auto m = std::make_shared<ChatMessage>();
  m->Role = "assistant";
  // The one SQL fence is query 1, so from=2 names a query the reply lacks. Tests pick the three
  // artifacts by position, 0 to 2, so their order here matters.
  m->Text =
      "```sql\nselect region, total, open, at from sales\n```\n"
      "```html artifact from=1 title=\"Sales <by> region\"\n<script>bx.mount(bx.table(bx.rowsSync))</script>\n```\n"
      "```html artifact from=2\nx\n```\n"
      "```html artifact\nx\n```\n";
  return m;
}

// Counts artifact blocks only, from 0, and passes over the SQL block. A missing one marks the test
// failed but does not stop it; the caller goes on with an empty block.
ai::Block ArtifactBlock(ChatMessage& m, int nth) {
  int seen = 0;
  for (const auto& b : m.Blocks())
    if (b.IsArtifact() && seen++ == nth) return b;
  ADD_FAILURE() << "no artifact " << nth;
  return {};
}

std::shared_ptr<AIResult> Sales() {
  auto r = std::make_shared<AIResult>();
  r->Query = 1;
  r->Columns = {{.Name = "region", .Kind = driver::Kind::Text},
                {.Name = "total", .Kind = driver::Kind::Decimal},
                {.Name = "open", .Kind = driver::Kind::Bool},
                {.Name = "at", .Kind = driver::Kind::Time}};
  // The second row holds the hard cases: text that would close a script element, and two NULLs.
  r->Rows = {{"North", "12.50", "t", "2026-01-01 00:00:00+00"}, {"</script><b>", std::nullopt, "f", std::nullopt}};
  return r;
}

TEST(Artifacts, KindsOfColumns) {
  struct Case {
    driver::Kind kind;
    const char* want;
  } cases[] = {{driver::Kind::Int, "number"},  {driver::Kind::Float, "number"}, {driver::Kind::Decimal, "number"},
               {driver::Kind::Bool, "bool"},   {driver::Kind::Time, "time"},    {driver::Kind::Text, "text"},
               {driver::Kind::JSON, "text"},   {driver::Kind::Bytes, "text"},   {driver::Kind::Other, "text"}};
  // The kind's name is printed with a mismatch, as the loop gives no other sign of which case
  // failed.
  for (const Case& c : cases) EXPECT_EQ(artifactKind(c.kind), c.want) << driver::String(c.kind);
}

TEST(Artifacts, PageDataFromTheNamedResult) {
  auto m = Reply();
  ai::Block page = ArtifactBlock(*m, 0);

  // Not run, then running: the one error the main window tells apart.
  auto d = artifactData(*m, page);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error() == ErrArtifactNotRun);
  // Results are put straight into the message under the query's number, so no connection is needed
  // to play a run.
  auto running = std::make_shared<AIResult>();
  running->Running = true;
  m->results[1] = running;
  d = artifactData(*m, page);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error() == ErrArtifactNotRun);

  // A failed query is not the same as one not run: the error names the query and repeats the
  // server's text.
  auto failed = std::make_shared<AIResult>();
  failed->Err = Errorf("relation \"sales\" does not exist");
  m->results[1] = failed;
  d = artifactData(*m, page);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "query 1 failed: relation \"sales\" does not exist");

  struct Case {
    int nth;
    const char* want;
  } errs[] = {{1, "the reply has no query 2"}, {2, "the artifact names no query: its fence needs from=N"}};
  // The page builders must refuse these blocks as well, not just artifactData, or a page would be
  // made with no data behind it.
  for (const Case& c : errs) {
    auto e = artifactData(*m, ArtifactBlock(*m, c.nth));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Message(), c.want);
    EXPECT_FALSE(ArtifactPage(*m, ArtifactBlock(*m, c.nth), {}));
    EXPECT_FALSE(ArtifactExport(*m, ArtifactBlock(*m, c.nth), {}));
  }

  m->results[1] = Sales();
  d = artifactData(*m, page);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->Title, "Sales <by> region");
  ASSERT_EQ(d->Columns.size(), 4u);
  EXPECT_EQ(d->Columns[1].Name, "total");
  EXPECT_EQ(d->Columns[1].Kind, "number");
  EXPECT_EQ(d->Columns[2].Kind, "bool");
  EXPECT_EQ(d->Columns[3].Kind, "time");
  // Cells arrive unchanged as text, with NULL still nullopt; only the column kinds are translated.
  EXPECT_EQ(d->Rows, Sales()->Rows);

  // Both forms carry the same data block, with the theme given.
  artifact::PageTheme theme;
  theme.Dark = true;
  auto in = ArtifactPage(*m, page, theme);
  auto out = ArtifactExport(*m, page, theme);
  ASSERT_TRUE(in && out);
  // artifactData leaves the theme out, so it is filled in before the comparison with pages that
  // were built with one.
  d->Theme = theme;
  EXPECT_EQ(*in, artifact::Page(page.Code, *d));
  EXPECT_EQ(*out, artifact::Standalone(page.Code, *d));
  // The in-app page loads the kit by a path on its own host, while the saved page must work
  // without the host and carries the integrity value of a public copy.
  EXPECT_THAT(*in, HasSubstr("/lib/bexlune.js"));
  EXPECT_THAT(*out, HasSubstr(artifact::CDNLibs().front().Integrity));
  // By HTML's rules a raw closing tag inside a script element ends it, so a cell with that text
  // must not reach the page as it is.
  EXPECT_THAT(*in, ::testing::Not(HasSubstr("</script><b>")));
}

TEST(ArtifactHost, KeysAddressesAndDrops) {
  ArtifactHost host;
  std::string a = host.put("<p>one");
  std::string b = host.put("<p>two");
  // The number counts the pages put into this host, so a new host begins at a1.
  EXPECT_THAT(a, MatchesRegex("a1-[0-9a-f]{8}"));
  EXPECT_THAT(b, MatchesRegex("a2-[0-9a-f]{8}"));
  // Skips the three characters of "a1-" and "a2-" to compare the hex parts alone, which must
  // differ too.
  EXPECT_NE(a.substr(3), b.substr(3));
  EXPECT_EQ(ArtifactHost::address(a), "bexlune-artifact://" + a + "/");

  // The host only compares page pointers, so the addresses of two ints will do as pages.
  int p1 = 0, p2 = 0;
  host.own(&p1, a);
  host.own(&p2, b);
  EXPECT_EQ(host.ownerKey(&p1), a);
  EXPECT_EQ(host.ownerKey(nullptr), "");
  // A drop with another page's object keeps that page's ownership.
  host.drop(b, &p1);
  // Page b is gone although p2 still claims its key: ownership and stored pages are separate, and
  // size counts the pages.
  EXPECT_EQ(host.ownerKey(&p2), b);
  EXPECT_EQ(host.size(), 1u);
  host.drop(a, &p1);
  EXPECT_EQ(host.ownerKey(&p1), "");
  EXPECT_EQ(host.size(), 0u);
}

TEST(ArtifactHost, ServesOnlyTheOwnersPageAndTheKit) {
  ArtifactHost host;
  std::string key = host.put("<!doctype html><p>page");
  std::string other = host.put("<!doctype html><p>other");
  // Dropped at once, while a case below still names it as the owner's key; that must give 404 and
  // not 403.
  std::string gone = host.put("gone");
  host.drop(gone);
  const std::string base = "bexlune-artifact://" + key;

  // The status tells two refusals apart. A request that is not a GET for the owner's own key in
  // the exact address form gets 403; one that passes but names nothing served gets 404. Dots
  // inside a kit path are resolved, so /lib/../lib/./plot.js is served, yet /lib/../index.html
  // does not lead back to the page.
  struct Case {
    std::string owner, method, uri;
    int status;
    std::string type;  // "" for text/plain
    std::string body;  // a prefix of the body
  } cases[] = {
      {key, "GET", base + "/", 200, "text/html; charset=utf-8", "<!doctype html><p>page"},
      {key, "GET", base, 200, "text/html; charset=utf-8", "<!doctype html><p>page"},
      {key, "GET", base + "/index.html", 200, "text/html; charset=utf-8", "<!doctype html><p>page"},
      {key, "GET", base + "/?x=1#top", 200, "text/html; charset=utf-8", "<!doctype html><p>page"},
      {key, "GET", "BEXLUNE-ARTIFACT://" + key + "/", 200, "text/html; charset=utf-8", "<!doctype"},
      {key, "GET", base + "/lib/bexlune.css", 200, "text/css; charset=utf-8", ""},
      {key, "GET", base + "/lib/d3.js", 200, "text/javascript; charset=utf-8", ""},
      {key, "GET", base + "/lib/../lib/./plot.js", 200, "text/javascript; charset=utf-8", ""},
      {key, "GET", base + "/lib/fonts/JetBrainsMono.ttf", 200, "font/ttf", ""},
      // Not a page path, not a kit file.
      {key, "GET", base + "/lib/nope.js", 404, "", "404 page not found"},
      {key, "GET", base + "/lib/", 404, "", "404 page not found"},
      {key, "GET", base + "/lib/../index.html", 404, "", "404 page not found"},
      {key, "GET", base + "/../" + other + "/", 404, "", "404 page not found"},
      {key, "GET", base + "//index.html", 404, "", "404 page not found"},
      {key, "GET", base + "/etc/passwd", 404, "", "404 page not found"},
      // A key that was dropped while its page still claims it.
      {gone, "GET", "bexlune-artifact://" + gone + "/", 404, "", "404 page not found"},
      // Another page's key, no page, another method, another origin.
      {key, "GET", "bexlune-artifact://" + other + "/", 403, "", "forbidden"},
      {other, "GET", base + "/", 403, "", "forbidden"},
      {"", "GET", base + "/", 403, "", "forbidden"},
      {"", "GET", "bexlune-artifact:///", 403, "", "forbidden"},
      {key, "POST", base + "/", 403, "", "forbidden"},
      {key, "HEAD", base + "/", 403, "", "forbidden"},
      {key, "GET", "http://" + key + "/", 403, "", "forbidden"},
      {key, "GET", base + ":80/", 403, "", "forbidden"},
      {key, "GET", "bexlune-artifact://user@" + key + "/", 403, "", "forbidden"},
      {key, "GET", "bexlune-artifact:" + key + "/", 403, "", "forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.uri + " from " + (c.owner.empty() ? "no page" : c.owner));
    ArtifactResponse r = host.serve({c.method, c.uri}, [&] { return c.owner; });
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.ContentType, c.type.empty() ? "text/plain; charset=utf-8" : c.type);
    EXPECT_TRUE(r.Body().starts_with(c.body)) << r.Body().substr(0, 80);
    // The kit cases give an empty prefix, which matches even an empty body, so the size is checked
    // apart.
    if (c.status == 200) {
      EXPECT_GT(r.Body().size(), 0u);
    }
    // A 403 carries no headers at all, while pages, kit files and 404 answers carry the same
    // policy headers.
    if (c.status == 403) {
      EXPECT_EQ(r.Body(), "forbidden");
      EXPECT_TRUE(r.Headers.empty());
    } else {
      EXPECT_EQ(r.Header("Content-Security-Policy"), artifact::InAppPolicy);
      EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(r.Header("Cache-Control"), "no-store");
    }
  }
  // The page's bytes stay with a response after the key is dropped.
  ArtifactResponse held = host.serve({"GET", base + "/"}, [&] { return key; });
  host.drop(key);
  EXPECT_EQ(held.Body(), "<!doctype html><p>page");
  // The owner still matches here, so a new request is answered 404 for the missing page and not
  // 403.
  EXPECT_EQ(host.serve({"GET", base + "/"}, [&] { return key; }).Status, 404);
}

TEST(ArtifactHost, ServesWhileTheUIThreadPutsAndDrops) {
  ArtifactHost host;
  int page = 0;
  std::string key = host.put("page first");
  host.own(&page, key);
  std::atomic<bool> stop = false;
  std::vector<std::jthread> servers;
  std::atomic<int> served = 0;
  for (int i = 0; i < 3; i++) {
    servers.emplace_back([&] {
      // The key may be dropped between reading it and serving it. A 404 is therefore fine, and
      // only the body of a 200 is checked.
      while (!stop) {
        std::string k = host.ownerKey(&page);
        ArtifactResponse r = host.serve({"GET", ArtifactHost::address(k)}, [&] { return k; });
        if (r.Status == 200) {
          EXPECT_TRUE(r.Body().starts_with("page ")) << r.Body();
          ++served;
        }
      }
    });
  }
  // Runs at least 2000 rounds and goes on until one page was served, so the test cannot pass
  // without a real overlap. Each round owns the new key before it drops the old one, so the page's
  // key is always a held one.
  for (int i = 0; i < 2000 || served.load() == 0; i++) {
    std::string next = host.put("page " + std::to_string(i));
    host.own(&page, next);
    host.drop(key);
    key = next;
  }
  // Must be set before the clear: destroying a jthread joins it, and these loops watch only this
  // flag.
  stop = true;
  servers.clear();
  // Each round put one page and dropped one, which leaves the last.
  EXPECT_EQ(host.size(), 1u);
}


TEST(SaveText, ReplacesTheFileOwnerOnlyAndKeepsItWholeOnFailure) {
  testutil::AppFixture f;
  std::string path = f.dir.Path() + "/page.html";
  {
    std::ofstream old(path);
    old << "old page";
  }
  ::chmod(path.c_str(), 0644);

  // The outer optional tells whether the callback came, the inner one whether it brought an error.
  std::optional<std::optional<Error>> got;
  f.app->SaveText(path, "<!doctype html>new", [&](std::optional<Error> err) { got = std::move(err); });
  ASSERT_TRUE(f.Until([&] { return got.has_value(); }));
  EXPECT_FALSE(*got) << (*got)->Message();
  EXPECT_EQ(testing::FileText(path), "<!doctype html>new");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The old file was 0644, so the mode shows that the save does not take over the old permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The file system refuses the write midway (a file-size limit): the old
  // page stays, and no temporary file is left beside it.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
  // Only the soft limit is lowered, to 4096 bytes against a text of 307200, so it can be raised
  // again.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  got.reset();
  f.app->SaveText(path, std::string(300 * 1024, 'x'), [&](std::optional<Error> err) { got = std::move(err); });
  bool done = f.Until([&] { return got.has_value(); });
  // Restored before the outcome is asserted: a failed ASSERT leaves the test at once and would
  // keep the limit for every test after it.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  ASSERT_TRUE(done);
  ASSERT_TRUE(*got);
  EXPECT_THAT((*got)->Message(), HasSubstr("page.html"));
  EXPECT_EQ(testing::FileText(path), "<!doctype html>new");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(f.dir.Path())) files += e.path().filename() != "bexlune.db" &&
                                                                                  !e.path().filename().string().starts_with("bexlune.db");
  // Database files are left out of the count, so the one file left is page.html; a leftover
  // temporary file would make it two.
  EXPECT_EQ(files, 1);

  // A folder that does not exist; and the App waits for a save on Close.
  got.reset();
  f.app->SaveText(f.dir.Path() + "/missing/page.html", "x", [&](std::optional<Error> err) { got = std::move(err); });
  ASSERT_TRUE(f.Until([&] { return got.has_value(); }));
  EXPECT_TRUE(*got);
  // No callback is given, so the file is read right after Close, which must have waited for the
  // write.
  f.app->SaveText(f.dir.Path() + "/last.html", "last");
  ASSERT_TRUE(f.app->Close(Context::Background()));
  EXPECT_EQ(testing::FileText(f.dir.Path() + "/last.html"), "last");
}

}  // namespace
}  // namespace bexlune::app
