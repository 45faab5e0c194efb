// The page kit, run in a real WebKitGTK view under the virtual display: the
// page is served from the assistant pages' scheme with its "/lib/" files,
// and each test asks the page what it drew.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cairo.h>

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/ai/artifact/artifact.h"
#include "testing/display.h"
#include "testing/webkit.h"

namespace bexlune::ai::artifact {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The light theme shared by the tests, with no columns or rows, which each test adds as needed.
// The five named colours repeat entries of Vars because the page gets them twice, as CSS variables
// and in the data block, so change both together.
PageData Data() {
  PageData d;
  d.Title = "Test";
  d.Theme.Vars = {{"milk", "#ffffff"}, {"hide", "#1d1d1f"}, {"muted", "#6e6e73"}, {"line", "#e5e5ea"},
                  {"line-strong", "#c7c7cc"}, {"chrome", "#f5f5f7"}, {"select", "#0a84ff"}, {"danger", "#d70015"},
                  {"danger-soft", "#fde8ea"}, {"ok", "#248a3d"}, {"stripe", "#fafafa"}, {"raised", "#ffffff"},
                  {"faint", "#aeaeb2"}, {"select-soft", "#cfe5ff"}, {"on-select", "#ffffff"}};
  d.Theme.Milk = "#ffffff";
  d.Theme.Hide = "#1d1d1f";
  d.Theme.Muted = "#6e6e73";
  d.Theme.Line = "#e5e5ea";
  d.Theme.Chrome = "#f5f5f7";
  d.Theme.Chart = {"#0a84ff", "#ff9f0a", "#30d158", "#bf5af2", "#ff375f"};
  d.Theme.Sequential = {"#eff6ff", "#dbeafe", "#bfdbfe", "#93c5fd", "#60a5fa", "#3b82f6", "#1d4ed8"};
  return d;
}

// One web view in a window of its own, pumped on this thread.
class Browser {
 public:
  // Passes its own address to WebKit for the scheme and the load signal, so the object must stay
  // in place while the view lives. GTK is initialised before any widget is made, and the scheme is
  // registered before the first load asks for it.
  Browser() {
    gtk_init(nullptr, nullptr);
    // An ephemeral context keeps its data in memory, so no cache or storage carries over between
    // test runs.
    ctx_ = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(ctx_, "bexlune-artifact", &Browser::Serve, this, nullptr);
    // The context can be set only while the view is being constructed, hence g_object_new with the
    // property.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx_, nullptr));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, 700);
    // The container takes ownership of the view, which is why the destructor destroys only the
    // window.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The window has to be shown: waiting for charts relies on requestAnimationFrame, which
    // browsers hold back in a hidden page.
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&Browser::LoadChanged), this);
  }
  // After the window and the context are released, the pending events are run without blocking, so
  // that late callbacks come while this object still exists.
  ~Browser() {
    gtk_widget_destroy(window_);
    g_object_unref(ctx_);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Loads a page built around body and waits until it has loaded.
  void Load(const std::string& html) {
    // Both fields are set before the load starts: Serve reads page_ when the request arrives, and
    // a loaded_ left true from the page before would end the wait at once. The address is the same
    // for each load; only page_ changes.
    page_ = html;
    loaded_ = false;
    webkit_web_view_load_uri(view_, "bexlune-artifact://page/index.html");
    while (!loaded_) g_main_context_iteration(nullptr, TRUE);
  }

  // Runs the body of an async function in the page and gives its value as JSON.
  json Call(const std::string& body) {
    // A script error marks the test as failed and gives a JSON null instead of parsing an answer.
    // The test itself goes on.
    testing::PageAnswer a = testing::CallJS(view_, body, Pump);
    EXPECT_EQ(a.Error, "");
    return a.Error.empty() ? json::parse(a.JSON) : json();
  }

  // Saves the whole page as a PNG.
  bool Snapshot(const std::string& file) {
    // Takes the full document, not just the part that fits the 900 by 700 window.
    cairo_surface_t* surface = testing::Snapshot(view_, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, Pump);
    if (surface == nullptr) return false;
    // The result is kept in ok so that the surface is freed whether or not the write succeeds.
    bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
  }

 private:
  // Runs the main loop on this thread until done() holds, sleeping between events. WebKit's
  // answers arrive through that loop, so a plain blocking wait would not see them. There is no
  // time limit here, so true is the only result.
  static bool Pump(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
    return true;
  }
  // Answers requests for the scheme: "/index.html" gives the page set by Load, and other paths go
  // through the same Lib lookup as the application's pages. What Lib does not know fails as not
  // found, which the page sees as a failed load.
  static void Serve(WebKitURISchemeRequest* req, gpointer p) {
    auto* self = static_cast<Browser*>(p);
    std::string path = webkit_uri_scheme_request_get_path(req);
    GInputStream* stream = nullptr;
    gsize len = 0;
    std::string type;
    if (path == "/index.html") {
      len = self->page_.size();
      // The stream gets its own copy, freed with g_free, because WebKit may still be reading when
      // page_ is replaced by the next Load.
      stream = g_memory_input_stream_new_from_data(g_memdup2(self->page_.data(), len), static_cast<gssize>(len), g_free);
      type = "text/html; charset=utf-8";
    } else if (auto f = Lib(path)) {
      len = f->Bytes.size();
      // No copy and no free function here: the bytes are the embedded file, which this code does
      // not own.
      stream = g_memory_input_stream_new_from_data(f->Bytes.data(), static_cast<gssize>(len), nullptr);
      type = f->ContentType;
    } else {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(req, err);
      // WebKit keeps its own copy of the error, so this one is freed here.
      g_error_free(err);
      return;
    }
    webkit_uri_scheme_request_finish(req, stream, static_cast<gint64>(len), type.c_str());
    // The request holds its own reference to the stream; this drops the one from its creation.
    g_object_unref(stream);
  }
  static void LoadChanged(WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
    // The signal also fires for earlier stages such as started and committed, which must not end
    // the wait in Load.
    if (ev == WEBKIT_LOAD_FINISHED) static_cast<Browser*>(p)->loaded_ = true;
  }

  // The context is owned and released in the destructor. The view belongs to the window, so it
  // gets no unref of its own.
  WebKitWebContext* ctx_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::string page_;
  bool loaded_ = false;
};

// Shares one browser among all the tests of the suite, since starting a web process is slow. Tests
// stay apart because each loads a new document, which discards the scripts and state of the one
// before.
class KitPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {}
  void SetUp() override {
    // The display check comes before the browser is made, because gtk_init ends the process when
    // it cannot open a display.
    BEXLUNE_REQUIRE_DISPLAY();
    if (!browser_) browser_ = new Browser();
  }
  // Clearing the pointer lets SetUp build a new browser if the suite is run again in the same
  // process.
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }
  // Loads a page and waits until every chart card has drawn or failed.
  json Show(const std::string& script, const PageData& data = Data()) {
    // The script becomes the fragment of an in-app page, so it runs after the libraries, the data
    // block and the kit, with the root element already present.
    browser_->Load(Page("<script>" + script + "</script>", data));
    // Looks once per frame until each chart figure holds either an svg or an error. With no charts
    // on the page the test over an empty list is true, so it resolves at once.
    return browser_->Call(R"JS(
      await new Promise(function (resolve) {
        (function check() {
          var figs = document.querySelectorAll("figure.bx-chart");
          var ready = Array.prototype.every.call(figs, function (f) { return f.querySelector(".bx-plot svg, .bx-plot .bx-error"); });
          if (ready) resolve(); else requestAnimationFrame(check);
        })();
      });
      return true;)JS");
  }
  // Questions go to the page that Show loaded last, so Show has to be called first.
  json Ask(const std::string& body) { return browser_->Call(body); }

  static Browser* browser_;
};
Browser* KitPage::browser_ = nullptr;

TEST_F(KitPage, RowsAreConvertedByKind) {
  PageData d = Data();
  d.Theme.Dark = true;
  // The name "n" is used twice on purpose. A row object can hold one value per name, and the
  // expected numbers below are those of the last column, while bx.columns still counts 5.
  d.Columns = {{"n", "number"}, {"t", "time"}, {"b", "bool"}, {"s", "text"}, {"n", "number"}};
  d.Rows = {{"12.5", "2024-03-01 10:20:30.123456+02:00", "t", "x", "7"},
            {"abc", "2024-03-01", "0", std::nullopt, std::nullopt},
            {std::nullopt, "not a date", "1", "y", "8"}};
  Show("", d);
  json r = Ask(R"JS(
    var rows = await bx.rows;
    return rows.map(function (o) {
      return [o.n, o.t instanceof Date ? o.t.toISOString() : o.t, o.b, o.s];
    }).concat([[document.documentElement.classList.contains("bx-dark"), bx.columns.length]]);)JS");
  // In the first row the later "n" gives 7, not 12.5. The time keeps its clock reading, with the
  // "+02:00" offset dropped and the microseconds cut to milliseconds, and "t" becomes true. A time
  // that cannot be parsed stays a string, as "not a date" shows.
  EXPECT_EQ(r, json::parse(R"([
      [7, "2024-03-01T10:20:30.123Z", true, "x"],
      [null, "2024-03-01T00:00:00.000Z", false, null],
      [8, "not a date", true, "y"],
      [true, 5]])"));

  // A page without a data block still loads, with empty data.
  browser_->Load("<!doctype html><html><head><script>" +
                 std::string(reinterpret_cast<const char*>(Lib("/lib/bexlune.js")->Bytes.data()), Lib("/lib/bexlune.js")->Bytes.size()) +
                 "</script></head><body><div id=root></div></body></html>");
  // Without the data block the kit must fall back to empty rows, columns and theme. This page also
  // loads neither chart library, so the kit has to start without them.
  EXPECT_EQ(Ask("return [bx.rowsSync.length, bx.columns.length, Object.keys(bx.theme).length];"), json::parse("[0,0,0]"));
}

TEST_F(KitPage, Format) {
  Show("");
  // The dates are built with Date.UTC, so the expected text does not depend on the machine's time
  // zone.
  json r = Ask(R"JS(
    var d = new Date(Date.UTC(2024, 0, 2));
    var t = new Date(Date.UTC(2024, 0, 2, 3, 4));
    return [bx.format(1234.567), bx.format(1234.5, {decimals: 2}), bx.format(1500000, {compact: true}),
            bx.format(2000, {compact: true}), bx.format(999, {compact: true}), bx.format(2.5e9, {compact: true}),
            bx.format(null), bx.format(undefined), bx.format(d), bx.format(t), bx.format(12, {prefix: "$", suffix: "/mo"}),
            bx.format(Infinity), bx.format("x")];)JS");
  // Plain numbers are rounded to two decimals, while an explicit decimals: 2 also pads, giving
  // "1,234.50". Compact form starts at a thousand here: 999 stays as it is and 2000 becomes "2k".
  // A date at midnight prints without its time, and Infinity and strings come out as text.
  EXPECT_EQ(r, json::parse(R"(["1,234.57", "1,234.50", "1.5M", "2k", "999", "2.5B", "NULL", "NULL",
                               "2024-01-02", "2024-01-02 03:04", "$12/mo", "Infinity", "x"])"));
}

// The band labels a chart drew, read from its axis, and how it was laid out.
constexpr const char* kChartFacts = R"JS(
  return Array.prototype.map.call(document.querySelectorAll("figure.bx-chart"), function (f) {
    var err = f.querySelector(".bx-error");
    var ticks = function (axis) {
      return Array.prototype.map.call(f.querySelectorAll('[aria-label="' + axis + '-axis tick label"] text'),
                                      function (t) { return t.textContent; }).filter(function (t) { return t !== ""; });
    };
    return {orient: f.dataset.orient || "",
            sideBySide: f.querySelector('[aria-label="fx-axis tick label"], [aria-label="fy-axis tick label"]') !== null, error: err ? err.textContent : "",
            legend: Array.prototype.map.call(f.querySelectorAll(".bx-legend-item"), function (i) { return i.textContent; }),
            x: ticks("x").concat(ticks("fx")), y: ticks("y").concat(ticks("fy"))};
  });)JS";

TEST_F(KitPage, BarChartsOrderAndLayTheirBands) {
  // Four charts, told apart below by position. The months are pushed from December back to
  // January, so calendar order in the result cannot come from the input. The nine and eight letter
  // sets sit on both sides of the change in layout.
  Show(R"JS(
    var words = ["January", "February", "March"].map(function (m, i) { return {m: m, v: [5, 30, 10][i]}; });
    var months = [];
    for (var i = 12; i >= 1; i--) months.push({m: "2026-" + (i < 10 ? "0" : "") + i, v: i % 3 + 1});
    var nine = "abcdefghi".split("").map(function (c, i) { return {c: c, v: i + 1}; });
    var eight = "abcdefgh".split("").map(function (c, i) { return {c: c, v: i + 1}; });
    bx.mount(bx.bar(words, {x: "m", y: "v"}), bx.bar(months, {x: "m", y: "v"}),
             bx.bar(nine, {x: "c", y: "v"}), bx.bar(eight, {x: "c", y: "v"}));)JS");
  json f = Ask(kChartFacts);
  ASSERT_EQ(f.size(), 4u);
  // Month names written as words sort by value; periods keep the calendar.
  EXPECT_EQ(f[0]["x"], json::parse(R"(["February", "March", "January"])"));
  // Twelve months stay upright although nine letters do not, so it is not the number of bands
  // alone that turns a chart on its side.
  EXPECT_EQ(f[1]["orient"], "vertical");
  EXPECT_EQ(f[1]["x"].front(), "2026-01");
  EXPECT_EQ(f[1]["x"].back(), "2026-12");
  // Nine named bands lie down, and eight in the next check still stand.
  EXPECT_EQ(f[2]["orient"], "horizontal");
  EXPECT_EQ(f[3]["orient"], "vertical");
}

TEST_F(KitPage, SeriesAreFoldedAndStacksLimited) {
  // Each series has the same value at both labels, so the totals are a 100, b 2, c 80, d 4, e 60,
  // f 6 and g 40. Stacking is asked for with four series and with three, to test both sides of the
  // limit.
  Show(R"JS(
    var rows = [];
    ["a", "b", "c", "d", "e", "f", "g"].forEach(function (s, i) {
      ["x1", "x2"].forEach(function (x) { rows.push({x: x, s: s, v: [50, 1, 40, 2, 30, 3, 20][i]}); });
    });
    var four = rows.filter(function (r) { return "abcd".indexOf(r.s) >= 0; });
    var three = rows.filter(function (r) { return "abc".indexOf(r.s) >= 0; });
    bx.mount(bx.bar(rows, {x: "x", y: "v", series: "s"}), bx.bar(four, {x: "x", y: "v", series: "s", stack: true}),
             bx.bar(three, {x: "x", y: "v", series: "s", stack: true}));)JS");
  json f = Ask(kChartFacts);
  ASSERT_EQ(f.size(), 3u);
  // The four largest totals keep their names; b, d and f, 12 in all, are folded into "Other".
  EXPECT_EQ(f[0]["legend"], json::parse(R"(["a", "c", "e", "g", "Other"])"));
  EXPECT_EQ(f[2]["sideBySide"], false);
  EXPECT_EQ(f[2]["legend"].size(), 3u);
  // Four series asked to stack stand side by side (one facet per label);
  // three stack.
  EXPECT_EQ(f[1]["legend"].size(), 4u);
  EXPECT_EQ(f[1]["sideBySide"], true);
  // Series that were not asked to stack stand side by side as well, here five groups after
  // folding.
  EXPECT_EQ(f[0]["sideBySide"], true);
}

TEST_F(KitPage, HourlyPointsAmongDaysGiveFullDates) {
  PageData d = Data();
  d.Columns = {{"t", "time"}, {"v", "number"}};
  // Three plain days and one point at 01:00. The labels must stay full dates, with the time added
  // only to the point that is not at midnight, so that the two bars of 2 May can be told apart.
  d.Rows = {{"2024-05-01", "1"}, {"2024-05-02", "2"}, {"2024-05-02 01:00", "3"}, {"2024-05-03", "4"}};
  Show("bx.mount(bx.bar(bx.rowsSync, {x: 't', y: 'v'}))", d);
  json f = Ask(kChartFacts);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0]["x"], json::parse(R"(["2024-05-01", "2024-05-02", "2024-05-02 01:00", "2024-05-03"])"));
}

TEST_F(KitPage, TablesControlsAndFailures) {
  // Sets up independent cases on one page: a table longer than its limit with a null name in each
  // even row, a segmented control that records its changes, a chart given a column that does not
  // exist, and an error thrown from a timer after the page was built.
  Show(R"JS(
    var rows = [];
    for (var i = 0; i < 250; i++) rows.push({id: i, name: i % 2 ? "n" + i : null});
    window.changes = [];
    window.seg = bx.segmented(["a", "b", "c"], {value: "b", onChange: function (v, i) { changes.push([v, i]); }});
    bx.mount(bx.table(rows), seg, bx.bar([{a: 1, v: 2}], {x: "nope", y: "v"}));
    setTimeout(function () { throw new Error("boom"); }, 0);)JS");
  // Waits for a timer first, so that the one throwing "boom" has run. The control is then set from
  // code, once to "c" and once to an unknown value, before keys are sent to its chosen button:
  // ArrowLeft, then End twice.
  json r = Ask(R"JS(
    await new Promise(function (resolve) { setTimeout(resolve, 0); });
    seg.value = "c";
    seg.value = "zzz";
    var afterCode = changes.length;
    var chosen = seg.querySelector('[aria-checked="true"]');
    chosen.dispatchEvent(new KeyboardEvent("keydown", {key: "ArrowLeft", bubbles: true}));
    chosen = seg.querySelector('[aria-checked="true"]');
    chosen.dispatchEvent(new KeyboardEvent("keydown", {key: "End", bubbles: true}));
    chosen.dispatchEvent(new KeyboardEvent("keydown", {key: "End", bubbles: true}));
    return {
      rows: document.querySelectorAll(".bx-table tbody tr").length,
      nulls: document.querySelectorAll(".bx-table .bx-null").length,
      more: Array.prototype.map.call(document.querySelectorAll("p.bx-note"), function (p) { return p.textContent; }),
      afterCode: afterCode, changes: changes, value: seg.value,
      tab: Array.prototype.map.call(seg.querySelectorAll("button"), function (b) { return b.tabIndex; }),
      chart: document.querySelector("figure.bx-chart .bx-error").textContent,
      failures: Array.prototype.map.call(document.querySelectorAll("#root > .bx-error"), function (e) { return e.textContent; }),
    };)JS");
  EXPECT_EQ(r["rows"], 200);
  // The first 200 rows have ids 0 to 199, and the 100 even ones have no name.
  EXPECT_EQ(r["nulls"], 100);
  EXPECT_EQ(r["more"], json::parse(R"(["The first 200 of 250 rows."])"));
  // Setting the value from code must not call onChange; only the user's own input does.
  EXPECT_EQ(r["afterCode"], 0);
  // ArrowLeft moves from "c" to "b", which also shows that "zzz" was ignored, and End moves to
  // "c". The second End finds "c" already chosen and reports nothing.
  EXPECT_EQ(r["changes"], json::parse(R"([["b", 1], ["c", 2]])"));
  EXPECT_EQ(r["value"], "c");
  // Only the chosen button takes part in tab order, so Tab enters the group once and the arrow
  // keys move within it.
  EXPECT_EQ(r["tab"], json::parse("[-1, -1, 0]"));
  // A bad column fails inside its own chart card, and the message lists the columns that the rows
  // do have.
  EXPECT_EQ(r["chart"], "This chart failed: no column \"nope\" for x. The rows have a, v");
  // The selector takes only direct children of the root, so the chart's own error, which sits
  // inside its figure, is not counted here.
  EXPECT_EQ(r["failures"], json::parse(R"(["This artifact failed: boom"])"));
}

// Starts from the light data and keeps its series colours. Vars is replaced as a whole, not
// merged, so each variable has to be listed again; a name left out here would be missing from the
// dark page.
PageData DarkData() {
  PageData d = Data();
  d.Theme.Dark = true;
  d.Theme.Vars = {{"milk", "#1c1c1e"}, {"hide", "#f2f2f7"}, {"muted", "#98989f"}, {"line", "#38383a"},
                  {"line-strong", "#48484a"}, {"chrome", "#2c2c2e"}, {"select", "#0a84ff"}, {"danger", "#ff6961"},
                  {"danger-soft", "#3a1d1d"}, {"ok", "#32d74b"}, {"stripe", "#222224"}, {"raised", "#2c2c2e"},
                  {"faint", "#636366"}, {"select-soft", "#1d3b5e"}, {"on-select", "#ffffff"}};
  d.Theme.Milk = "#1c1c1e";
  d.Theme.Hide = "#f2f2f7";
  d.Theme.Muted = "#98989f";
  d.Theme.Line = "#38383a";
  d.Theme.Chrome = "#2c2c2e";
  // Runs from dark to light, the reverse of the light theme, so that low values stay near the page
  // background in both.
  d.Theme.Sequential = {"#14243a", "#17335a", "#1a437a", "#1d539a", "#3b74c4", "#6a9be0", "#a9c8f5"};
  return d;
}

// A page with most of the kit, saved in both themes for looking at.
TEST_F(KitPage, ShowcaseScreenshots) {
  // The same script serves both themes, so the two images differ only in colour. Its nine products
  // are enough to lay the bar chart on its side, and the table includes a null in the row for the
  // beans.
  const char* script = R"JS(
    var months = ["2026-01", "2026-02", "2026-03", "2026-04", "2026-05", "2026-06"];
    var sales = [];
    months.forEach(function (m, i) {
      sales.push({month: m, region: "North", revenue: 1200 + i * 180, orders: 40 + i * 3});
      sales.push({month: m, region: "South", revenue: 900 + (i % 3) * 240, orders: 31 + i});
    });
    var products = ["Espresso machine", "Grinder", "Kettle", "Milk frother", "Scale", "Filters", "Mugs", "Beans 1 kg", "Descaler"]
      .map(function (p, i) { return {product: p, units: [420, 310, 280, 190, 150, 120, 90, 60, 30][i]}; });
    var steps = [{step: "Visited", n: 12000}, {step: "Added to cart", n: 3100}, {step: "Checked out", n: 1250}, {step: "Paid", n: 1190}];
    var heat = [];
    ["Mon", "Tue", "Wed", "Thu", "Fri"].forEach(function (d, i) {
      ["9", "12", "15", "18"].forEach(function (h, j) { heat.push({day: d, hour: h, orders: (i + 1) * (j + 2) % 9 + 1}); });
    });
    var rows = products.map(function (p, i) { return {product: p.product, units: p.units, price: [899, 249, 79, 59, 35, 9.5, 12, 24, 15][i], discontinued: i === 7 ? null : i % 4 === 0}; });
    bx.mount(
      bx.page("Store overview", "First half of 2026"),
      bx.stats([{label: "Revenue", value: 25320, delta: 0.124, deltaLabel: "vs last half"},
                {label: "Orders", value: 452, delta: -0.031}, {label: "Return rate", value: "2.1%", note: "steady"}]),
      bx.grid(2,
        bx.line(sales, {title: "Revenue by month", x: "month", y: "revenue", series: "region", format: {prefix: "$"}}),
        bx.bar(products, {title: "Units by product", x: "product", y: "units"}),
        bx.combo(sales.filter(function (r) { return r.region === "North"; }), {title: "North: revenue and orders", x: "month", bar: "revenue", line: "orders"}),
        bx.funnel(steps, {title: "Checkout", step: "step", value: "n"}),
        bx.heatmap(heat, {title: "Orders by hour", x: "hour", y: "day", fill: "orders"}),
        bx.card("Controls", bx.controls(bx.segmented(["Day", "Week", "Month"], {value: "Week", label: "Period"}),
                                        bx.select(["All", "North", "South", "East", "West"], {label: "Region"}),
                                        bx.toggle("Compare", {value: true}), bx.button("Export", {primary: true})),
                bx.controls(bx.badge("ok", "ok"), bx.badge("failed", "danger"), bx.badge("new", "info"), bx.note("Badges")))),
      bx.card("Products", bx.table(rows)));
  )JS";
  // The name goes into the file name, giving artifact_showcase_light.png and
  // artifact_showcase_dark.png in the working directory.
  for (auto [data, name] : {std::pair{Data(), "light"}, std::pair{DarkData(), "dark"}}) {
    Show(script, data);
    // The images are not compared with anything; the test checks that nothing on the page reports
    // an error and that the file is written. Show has already waited for the charts, so the
    // snapshot contains them.
    EXPECT_EQ(Ask("return document.querySelectorAll('.bx-error').length;"), 0);
    EXPECT_TRUE(browser_->Snapshot(std::string("artifact_showcase_") + name + ".png"));
  }
}

}  // namespace
}  // namespace bexlune::ai::artifact
