// The page kit: reads the page's data block and offers the page one global,
// bx, with headings, cards, tiles, tables, controls and charts in the
// application's look. Charts are drawn with Observable Plot (global Plot)
// and D3 (global d3), loaded beside this file.
(function () {
  "use strict";

  var MAX_SERIES = 5;
  var MAX_STACK = 3;
  var ROW = 24;
  var UI_FONT = '"Instrument Sans", -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif';

  // ---- failures that nothing catches ----------------------------------

  function failBox(message) {
    var root = document.getElementById("root") || document.body;
    if (!root) return;
    var box = document.createElement("div");
    box.className = "bx-error";
    box.textContent = "This artifact failed: " + message;
    root.appendChild(box);
  }
  window.addEventListener("error", function (e) {
    var msg = e && e.message ? String(e.message) : String(e && e.error);
    if (msg.indexOf("ResizeObserver loop") >= 0) return;
    failBox(e && e.error && e.error.message ? e.error.message : msg);
  });
  window.addEventListener("unhandledrejection", function (e) {
    var r = e ? e.reason : undefined;
    failBox(r && r.message ? r.message : String(r));
  });
  document.addEventListener("contextmenu", function (e) {
    var sel = window.getSelection ? window.getSelection() : null;
    if (!sel || sel.isCollapsed || String(sel) === "") e.preventDefault();
  });
  document.addEventListener("dragstart", function (e) { e.preventDefault(); });

  // ---- the data -------------------------------------------------------

  var data = null;
  try {
    var block = document.getElementById("bx-data");
    data = block ? JSON.parse(block.textContent) : null;
  } catch (e) {
    data = null;
  }
  if (!data || typeof data !== "object" || Array.isArray(data)) data = {};
  if (!Array.isArray(data.columns)) data.columns = [];
  if (!Array.isArray(data.rows)) data.rows = [];
  if (!data.theme || typeof data.theme !== "object") data.theme = {};
  var theme = data.theme;
  if (theme.dark) document.documentElement.classList.add("bx-dark");

  var columnKinds = {};
  data.columns.forEach(function (c) { if (c && c.name != null) columnKinds[c.name] = c.kind; });

  function parseNumber(t) {
    if (typeof t !== "string" || t.trim() === "") return null;
    var n = Number(t);
    return isNaN(n) ? null : n;
  }

  // The server's wall clock is read as UTC, whatever zone it carried.
  var TIME_RE = /^(\d{4}-\d{2}-\d{2})(?:T(\d{2}:\d{2}(?::\d{2})?)(?:\.(\d+))?(?:Z|[+-]\d{2}(?::?\d{2})?)?)?$/i;
  function parseTime(text) {
    var t = String(text).trim().replace(" ", "T");
    var m = TIME_RE.exec(t);
    if (!m) return text;
    var iso = m[1];
    if (m[2]) {
      iso += "T" + m[2] + (m[2].length === 5 ? ":00" : "");
      if (m[3]) iso += "." + (m[3] + "00").slice(0, 3);
      iso += "Z";
    } else {
      iso += "T00:00:00Z";
    }
    var d = new Date(iso);
    return isNaN(d.getTime()) ? text : d;
  }

  function convert(kind, v) {
    if (v === null || v === undefined) return null;
    switch (kind) {
      case "number": { var n = parseNumber(v); return n === null ? v : n; }
      case "time": return parseTime(v);
      case "bool": { var b = String(v).toLowerCase(); return b === "t" || b === "true" || b === "1"; }
      default: return v;
    }
  }

  var rowObjects = data.rows.map(function (row) {
    var o = {};
    data.columns.forEach(function (c, i) {
      o[c.name] = convert(c.kind, Array.isArray(row) && i < row.length ? row[i] : null);
    });
    return o;
  });

  function copyRows() { return rowObjects.map(function (r) { return Object.assign({}, r); }); }

  function kindOf(rows, col) {
    if (Object.prototype.hasOwnProperty.call(columnKinds, col)) return columnKinds[col];
    for (var i = 0; i < rows.length; i++) {
      var v = rows[i] ? rows[i][col] : null;
      if (v === null || v === undefined) continue;
      if (typeof v === "number") return "number";
      if (v instanceof Date) return "time";
      if (typeof v === "boolean") return "bool";
      return "text";
    }
    return "text";
  }

  // ---- numbers and labels --------------------------------------------

  function grouped(v, decimals) {
    var o = decimals == null ? { maximumFractionDigits: 2 } : { minimumFractionDigits: decimals, maximumFractionDigits: decimals };
    return v.toLocaleString("en-US", o);
  }
  function compactText(v) {
    var a = Math.abs(v);
    var steps = [[1e9, "B"], [1e6, "M"], [1e3, "k"]];
    for (var i = 0; i < steps.length; i++) {
      if (a >= steps[i][0]) return (v / steps[i][0]).toFixed(1).replace(/\.0$/, "") + steps[i][1];
    }
    return grouped(v);
  }
  function two(n) { return (n < 10 ? "0" : "") + n; }
  function dateText(d) {
    if (isNaN(d.getTime())) return String(d);
    var s = d.getUTCFullYear() + "-" + two(d.getUTCMonth() + 1) + "-" + two(d.getUTCDate());
    if (d.getUTCHours() || d.getUTCMinutes() || d.getUTCSeconds() || d.getUTCMilliseconds())
      s += " " + two(d.getUTCHours()) + ":" + two(d.getUTCMinutes());
    return s;
  }
  function format(value, options) {
    var o = options || {};
    if (value === null || value === undefined) return "NULL";
    var s;
    if (typeof value === "number") {
      if (!isFinite(value)) s = String(value);
      else if (o.compact) s = compactText(value);
      else if (o.decimals != null) s = grouped(value, o.decimals);
      else s = grouped(value);
    } else if (value instanceof Date) {
      s = dateText(value);
    } else {
      s = String(value);
    }
    return (o.prefix || "") + s + (o.suffix || "");
  }
  // Axis and mark labels: compact from 10,000, never a fixed count of decimals.
  function axisFormat(o) {
    o = o || {};
    return function (v) {
      if (typeof v !== "number" || !isFinite(v)) return format(v);
      var s = Math.abs(v) >= 10000 ? compactText(v) : grouped(v);
      return (o.prefix || "") + s + (o.suffix || "");
    };
  }
  function share(f) {
    var p = Math.abs(f) * 100;
    if (p === 0) return "0%";
    if (p < 0.1) return "<0.1%";
    if (p < 10) return p.toFixed(1).replace(/\.0$/, "") + "%";
    return Math.round(p) + "%";
  }
  function label(v) {
    if (v === null || v === undefined) return "NULL";
    if (v instanceof Date) return dateText(v);
    return String(v);
  }
  function isNum(v) {
    if (typeof v === "number") return isFinite(v);
    if (typeof v === "string") { var n = parseNumber(v); return n !== null && isFinite(n); }
    return false;
  }
  function toNum(v) { return typeof v === "number" ? v : Number(v); }

  var measureCtx = null;
  function textWidth(text, size) {
    if (!measureCtx) measureCtx = document.createElement("canvas").getContext("2d");
    measureCtx.font = (size || 11) + "px " + UI_FONT;
    return measureCtx.measureText(String(text)).width;
  }
  function widest(labels, size) {
    var w = 0;
    labels.forEach(function (l) { w = Math.max(w, textWidth(l, size)); });
    return w;
  }
  function cut(text, room, size) {
    text = String(text);
    if (textWidth(text, size) <= room) return text;
    var chars = Array.from(text);
    while (chars.length > 1 && textWidth(chars.join("") + "\u2026", size) > room) chars.pop();
    return chars.join("") + "\u2026";
  }

  // ---- elements -------------------------------------------------------

  function append(node, child) {
    if (child === null || child === undefined || child === false) return;
    if (Array.isArray(child)) { child.forEach(function (c) { append(node, c); }); return; }
    node.appendChild(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  function el(tag, props) {
    var node = document.createElement(tag);
    var p = props || {};
    Object.keys(p).forEach(function (k) {
      var v = p[k];
      if (k === "class") node.className = v == null ? "" : String(v);
      else if (k === "style" && v && typeof v === "object") Object.assign(node.style, v);
      else if (k === "text") node.textContent = v == null ? "" : String(v);
      else if (k.slice(0, 2) === "on" && typeof v === "function") node.addEventListener(k.slice(2).toLowerCase(), v);
      else if (v !== false && v !== null && v !== undefined) node.setAttribute(k, v === true ? "" : String(v));
    });
    for (var i = 2; i < arguments.length; i++) append(node, arguments[i]);
    return node;
  }
  function rest(args, from) { return Array.prototype.slice.call(args, from); }

  function mount() {
    var root = document.getElementById("root");
    append(root, rest(arguments, 0));
  }
  function page(title, subtitle) {
    return el("header", { class: "bx-page-head" }, el("h1", { text: title }), subtitle ? el("p", { text: subtitle }) : null);
  }
  function card(titleOrOptions) {
    var o = titleOrOptions && typeof titleOrOptions === "object" && !(titleOrOptions instanceof Node) ? titleOrOptions : { title: titleOrOptions };
    return el("section", { class: "bx-card" }, o.title ? el("h2", { text: o.title }) : null,
      o.subtitle ? el("p", { class: "bx-sub", text: o.subtitle }) : null, rest(arguments, 1));
  }
  function row() { return el("div", { class: "bx-row" }, rest(arguments, 0)); }
  function grid(n) {
    var cols = typeof n === "number" && n > 0 ? n : 2;
    var children = typeof n === "number" || n === undefined || n === null ? rest(arguments, 1) : rest(arguments, 0);
    return el("div", { class: "bx-grid", style: { gridTemplateColumns: "repeat(auto-fit, minmax(max(260px, calc((100% - " + (cols - 1) * 12 + "px) / " + cols + ")), 1fr))" } }, children);
  }
  function slot() {
    var node = el("div", { class: "bx-slot" }, rest(arguments, 0));
    node.set = function () {
      while (node.firstChild) node.removeChild(node.firstChild);
      append(node, rest(arguments, 0));
    };
    return node;
  }
  function stat(lbl, value, noteOrOptions) {
    var o = noteOrOptions && typeof noteOrOptions === "object" ? noteOrOptions : { note: noteOrOptions };
    var text = typeof value === "number" ? format(value, o.format || o) : value === null || value === undefined ? "NULL" : String(value);
    var parts = [el("div", { class: "bx-stat-label", text: lbl }), el("div", { class: "bx-stat-value bx-value", title: text, text: text })];
    if (typeof o.delta === "number" && isFinite(o.delta)) {
      var up = o.delta > 0, down = o.delta < 0;
      var good = o.invert ? down : up, bad = o.invert ? up : down;
      parts.push(el("div", { class: "bx-stat-delta" + (good ? " bx-good" : bad ? " bx-bad" : "") },
        (up ? "\u2191 " : down ? "\u2193 " : "") + share(o.delta), o.deltaLabel ? el("span", { class: "bx-stat-note", text: " " + o.deltaLabel }) : null));
    }
    if (o.note) parts.push(el("div", { class: "bx-stat-note bx-note", text: o.note }));
    return el("div", { class: "bx-stat" }, parts);
  }
  function stats(items) {
    return el("div", { class: "bx-stats" }, (items || []).map(function (it) { return stat(it.label, it.value, it); }));
  }
  function badge(text, tone) { return el("span", { class: "bx-badge" + (tone ? " bx-" + tone : ""), text: text }); }
  function note(text) { return el("p", { class: "bx-note", text: text }); }

  function table(rows, options) {
    var o = options || {};
    rows = rows || [];
    var cols = o.columns || (rows.length ? Object.keys(rows[0]) : data.columns.map(function (c) { return c.name; }));
    var labels = o.labels || {};
    var formats = o.format || {};
    var limit = o.limit || 200;
    var numeric = {};
    cols.forEach(function (c) { numeric[c] = kindOf(rows, c) === "number"; });
    var head = el("tr", null, cols.map(function (c) { return el("th", { class: numeric[c] ? "bx-num" : null, text: labels[c] || c }); }));
    var body = rows.slice(0, limit).map(function (r) {
      return el("tr", null, cols.map(function (c) {
        var v = r ? r[c] : null;
        if (v === null || v === undefined) return el("td", { class: numeric[c] ? "bx-num" : null }, el("span", { class: "bx-null", text: "NULL" }));
        var t = format(v, formats[c]);
        return el("td", { class: numeric[c] ? "bx-num" : null, title: t, text: t });
      }));
    });
    var wrap = el("div", { class: "bx-table" }, el("table", null, el("thead", null, head), el("tbody", null, body)));
    if (rows.length <= limit) return wrap;
    return el("div", null, wrap, el("p", { class: "bx-note", text: "The first " + grouped(limit) + " of " + grouped(rows.length) + " rows." }));
  }

  // ---- chart data ------------------------------------------------------

  function needs(o, name) { if (o[name] === undefined || o[name] === null || o[name] === "") throw new Error("the chart needs " + name); }
  function column(rows, col, option) {
    if (!rows.length) return;
    var first = rows[0] || {};
    if (!Object.prototype.hasOwnProperty.call(first, col))
      throw new Error("no column \"" + col + "\" for " + option + ". The rows have " + Object.keys(first).join(", "));
  }

  // Records of x, a number and a series, summed per x and series, with the
  // series folded to at most MAX_SERIES.
  function records(rows, o) {
    needs(o, "x");
    var ys = o.y === undefined || o.y === null ? [] : Array.isArray(o.y) ? o.y : [o.y];
    if (!ys.length) throw new Error("the chart needs y");
    column(rows, o.x, "x");
    ys.forEach(function (y) { column(rows, y, "y"); });
    if (o.series) column(rows, o.series, "series");
    if (ys.length > 1 && o.series) throw new Error("give y several measures or a series, not both");
    var byKey = new Map();
    var recs = [];
    rows.forEach(function (r) {
      ys.forEach(function (y) {
        var v = r[y];
        if (!isNum(v)) return;
        var s = o.series ? label(r[o.series]) : ys.length > 1 ? y : "";
        var xv = r[o.x];
        var key = label(xv) + "\u0000" + s;
        var rec = byKey.get(key);
        if (rec) { rec.y += toNum(v); return; }
        rec = { x: xv, xl: label(xv), y: toNum(v), s: s };
        byKey.set(key, rec);
        recs.push(rec);
      });
    });
    return fold(recs, true);
  }
  function fold(recs, sum) {
    var order = [];
    var totals = new Map();
    recs.forEach(function (r) {
      if (!totals.has(r.s)) { totals.set(r.s, 0); order.push(r.s); }
      totals.set(r.s, totals.get(r.s) + Math.abs(r.y));
    });
    var series = order;
    if (order.length > MAX_SERIES) {
      var keep = order.slice().sort(function (a, b) { return totals.get(b) - totals.get(a) || order.indexOf(a) - order.indexOf(b); }).slice(0, MAX_SERIES - 1);
      var kept = new Set(keep);
      series = order.filter(function (s) { return kept.has(s); }).concat(["Other"]);
      var out = [];
      var other = new Map();
      recs.forEach(function (r) {
        if (kept.has(r.s)) { out.push(r); return; }
        if (!sum) { out.push(Object.assign({}, r, { s: "Other" })); return; }
        var o = other.get(r.xl);
        if (o) { o.y += r.y; return; }
        o = Object.assign({}, r, { s: "Other" });
        other.set(r.xl, o);
        out.push(o);
      });
      recs = out;
    }
    return { recs: recs, series: series, multi: series.length > 1 || (series.length === 1 && series[0] !== "") };
  }

  var PERIOD_RES = [
    /^\d{4}(?:[-/.](?:\d{1,2}|q[1-4]|w\d{1,2})(?:[-/.]\d{1,2})?)?(?:[ t]\d{1,2}(?::\d{2})?)?$/i,
    /^q[1-4][ -]?\d{4}$/i,
    /^w?\d{1,2}[ -]?\d{4}$/i,
    /^-?(?:\d+\.?\d*|\.\d+)$/,
  ];
  function periodLike(l) { return PERIOD_RES.some(function (re) { return re.test(l); }); }
  var PLAIN_NUMBER = /^-?(?:\d+\.?\d*|\.\d+)$/;

  var MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
  function timeStep(dates) {
    var sorted = dates.map(function (d) { return d.getTime(); }).sort(function (a, b) { return a - b; });
    var gap = Infinity;
    for (var i = 1; i < sorted.length; i++) { var g = sorted[i] - sorted[i - 1]; if (g > 0 && g < gap) gap = g; }
    var h = 3600e3, day = 24 * h;
    if (gap >= 360 * day && gap <= 367 * day) return "year";
    if (gap >= 28 * day && gap <= 31 * day) return "month";
    if (gap === 7 * day) return "week";
    if (gap >= 23 * h && gap <= 25 * h) return "day";
    if (gap === h) return "hour";
    return "none";
  }
  function timeLabels(dates) {
    var step = timeStep(dates);
    var labels = dates.map(function (d, i) {
      switch (step) {
        case "year": return String(d.getUTCFullYear());
        case "month": return MONTHS[d.getUTCMonth()] + (i === 0 || d.getUTCMonth() === 0 ? " " + d.getUTCFullYear() : "");
        case "week": case "day": return MONTHS[d.getUTCMonth()] + " " + d.getUTCDate();
        case "hour": return two(d.getUTCHours()) + ":" + two(d.getUTCMinutes());
        default: return dateText(d);
      }
    });
    if (new Set(labels).size !== labels.length) labels = dates.map(dateText);
    return labels;
  }

  // The band of labels: distinct x values with their totals, ordered.
  function band(recs, kind, o, totalSort) {
    var keys = [];
    var byKey = new Map();
    recs.forEach(function (r) {
      var b = byKey.get(r.xl);
      if (!b) { b = { key: r.xl, x: r.x, total: 0, index: keys.length }; byKey.set(r.xl, b); keys.push(b); }
      b.total += r.y;
    });
    var ordered = false;
    if (kind === "time" && keys.length && keys.every(function (b) { return b.x instanceof Date; })) {
      keys.sort(function (a, b) { return a.x - b.x; });
      var tl = timeLabels(keys.map(function (b) { return b.x; }));
      keys.forEach(function (b, i) { b.label = tl[i]; });
      return { items: keys, ordered: true };
    }
    if (kind === "number" && keys.every(function (b) { return typeof b.x === "number"; })) {
      keys.sort(function (a, b) { return a.x - b.x; });
      ordered = true;
    } else if (keys.length && keys.every(function (b) { return periodLike(b.key); })) {
      ordered = true;
      if (keys.every(function (b) { return PLAIN_NUMBER.test(b.key); })) keys.sort(function (a, b) { return Number(a.key) - Number(b.key); });
      else if (keys.every(function (b) { return /^\d{4}/.test(b.key); })) keys.sort(function (a, b) { return a.key < b.key ? -1 : a.key > b.key ? 1 : 0; });
    } else if (totalSort && o.sort !== false) {
      keys.sort(function (a, b) { return b.total - a.total || a.index - b.index; });
    }
    keys.forEach(function (b) { b.label = b.key; });
    return { items: keys, ordered: ordered };
  }

  // Which labels of a band stay visible so that none collide.
  function thinEvery(labels, room) {
    var w = widest(labels, 11) + 10;
    var fit = Math.max(1, Math.floor(room / w));
    return Math.ceil(labels.length / fit) || 1;
  }
  function niceDomain(lo, hi) {
    if (lo === hi) hi = lo + 1;
    return d3.scaleLinear().domain([lo, hi]).nice(5).domain();
  }
  function axisWidth(domain, fmt) {
    var ticks = d3.scaleLinear().domain(domain).ticks(5).map(fmt);
    return Math.max(32, widest(ticks, 11) + 12);
  }

  // ---- plots and chart cards -----------------------------------------

  function rootWidth() {
    var root = document.getElementById("root");
    var w = root ? root.clientWidth : 0;
    return w ? Math.max(240, w) : 640;
  }
  function colors() { return Array.isArray(theme.chart) && theme.chart.length ? theme.chart : ["#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#76b7b2"]; }

  function plot(options) {
    var o = Object.assign({}, options);
    var style = Object.assign({
      background: "transparent", color: theme.hide, fontFamily: UI_FONT, fontSize: "11px",
      fontVariantNumeric: "tabular-nums", overflow: "visible",
    }, o.style || {});
    var x = Object.assign({ tickSize: 0, labelArrow: "none" }, o.x || {});
    var y = Object.assign({ tickSize: 0, labelArrow: "none", grid: true }, o.y || {});
    var color = Object.assign({ range: colors() }, o.color || {});
    var spec = Object.assign({ width: rootWidth(), height: 260, marginLeft: 44 }, o, { style: style, x: x, y: y, color: color });
    var svg = Plot.plot(spec);
    svg.querySelectorAll('[aria-label$="grid"]').forEach(function (g) {
      g.setAttribute("stroke", theme.line || "currentColor");
      g.setAttribute("stroke-opacity", "1");
    });
    svg.querySelectorAll('[aria-label$="tick label"], [aria-label$="label"]').forEach(function (g) {
      if (/grid/.test(g.getAttribute("aria-label"))) return;
      g.setAttribute("fill", theme.muted || "currentColor");
    });
    return svg;
  }

  function legend(series, shape) {
    var c = colors();
    return el("div", { class: "bx-legend" }, series.map(function (s, i) {
      return el("span", { class: "bx-legend-item" }, el("i", { class: "bx-swatch bx-swatch-" + shape, style: { background: c[i % c.length] } }), s === "" ? "value" : s);
    }));
  }

  // A figure whose plot is drawn when its box has a width, and again when
  // the width changes by 2 px or more, on the next animation frame.
  function chartCard(o, shape, prepare, draw) {
    var box = el("div", { class: "bx-plot" });
    var fig = el("figure", { class: "bx-card bx-chart" }, o.title ? el("h2", { text: o.title }) : null,
      o.subtitle ? el("p", { class: "bx-sub", text: o.subtitle }) : null);
    var prepared = null, failure = null;
    try { prepared = prepare(); } catch (e) { failure = e; }
    if (prepared && prepared.series && prepared.series.length >= 2) append(fig, legend(prepared.series, shape));
    append(fig, box);
    function fail(e) {
      box.textContent = "";
      append(box, el("div", { class: "bx-error", text: "This chart failed: " + (e && e.message ? e.message : String(e)) }));
    }
    if (failure) { fail(failure); return fig; }
    var drawnAt = -1, pending = false;
    function render() {
      pending = false;
      var w = box.clientWidth;
      if (!w || Math.abs(w - drawnAt) < 2) return;
      drawnAt = w;
      try {
        var svg = draw(prepared, Math.max(200, w));
        box.textContent = "";
        box.appendChild(svg);
        if (svg.dataset && prepared.orient) fig.dataset.orient = prepared.orient;
      } catch (e) {
        fail(e);
      }
    }
    function schedule() { if (!pending) { pending = true; requestAnimationFrame(render); } }
    if (typeof ResizeObserver !== "undefined") new ResizeObserver(function () { schedule(); }).observe(box);
    schedule();
    return fig;
  }

  function chartOptions(o) { return o || {}; }

  function bar(rows, options) {
    var o = chartOptions(options);
    rows = rows || [];
    return chartCard(o, "bar", function () {
      var r = records(rows, o);
      var ys = Array.isArray(o.y) ? o.y : [o.y];
      r.measure = o.yLabel || (ys.length === 1 ? ys[0] : null);
      r.stack = !!o.stack && r.multi && ys.length === 1 && r.series.length <= MAX_STACK;
      r.band = band(r.recs, kindOf(rows, o.x), o, true);
      var labels = r.band.items.map(function (b) { return b.label; });
      var w0 = rootWidth();
      r.horizontal = o.horizontal !== undefined ? !!o.horizontal
        : !r.band.ordered && (labels.length > 8 || widest(labels, 11) + 8 > (w0 - 60) / Math.max(1, labels.length));
      r.orient = r.horizontal ? "horizontal" : "vertical";
      return r;
    }, function (r, width) {
      var fmt = axisFormat(o.format);
      var labels = r.band.items.map(function (b) { return b.label; });
      var labelOf = new Map(r.band.items.map(function (b) { return [b.key, b.label]; }));
      var recs = r.recs.map(function (x) { return Object.assign({}, x, { l: labelOf.get(x.xl) }); });
      var lo = 0, hi = 0;
      if (r.stack) {
        var pos = new Map(), neg = new Map();
        recs.forEach(function (x) { var m = x.y >= 0 ? pos : neg; m.set(x.l, (m.get(x.l) || 0) + x.y); });
        pos.forEach(function (v) { hi = Math.max(hi, v); });
        neg.forEach(function (v) { lo = Math.min(lo, v); });
      } else {
        recs.forEach(function (x) { lo = Math.min(lo, x.y); hi = Math.max(hi, x.y); });
      }
      var domain = niceDomain(lo, hi);
      var side = r.multi && !r.stack;
      var showValues = o.labels !== false && !r.multi && labels.length <= (r.horizontal ? 40 : width / 48);
      var tip = {
        title: function (d) {
          return (r.multi ? d.s + "\n" : "") + d.l + "\n" + (r.measure || "value") + ": " + format(d.y, o.format);
        },
      };
      var c = colors();
      var fill = r.multi ? "s" : function () { return c[0]; };
      var marks = [];
      var spec;
      if (r.horizontal) {
        var room = Math.min(widest(labels, 11) + 10, 0.42 * width);
        var valueLabels = showValues ? recs.map(function (d) { return format(d.y, o.format); }) : [];
        var per = side ? r.series.length * 12 + 10 : ROW;
        var height = o.height || Math.max(80, labels.length * per + 30);
        if (side) {
          marks.push(Plot.barX(recs, { x: "y", y: "s", fy: "l", fill: fill, rx: 2, tip: tip }));
        } else {
          marks.push(Plot.barX(recs, { x: "y", y: "l", fill: fill, rx: r.stack ? 0 : 2, tip: tip }));
        }
        if (showValues) marks.push(Plot.text(recs, { x: "y", y: "l", text: function (d) { return format(d.y, o.format); }, dx: 4, textAnchor: "start", fill: theme.muted, fontSize: 10.5 }));
        marks.push(Plot.ruleX([0], { stroke: theme["line-strong"] || theme.line }));
        spec = {
          width: width, height: height, marginLeft: room, marginTop: 4, marginBottom: r.measure ? 34 : 24,
          marginRight: showValues ? widest(valueLabels, 10.5) + 10 : 16,
          x: { domain: domain, ticks: Math.max(2, Math.floor(width / 80)), tickFormat: fmt, label: r.measure, grid: true },
          y: { domain: side ? r.series : labels, label: null, grid: false, tickFormat: function (l) { return cut(l, room - 10, 11); } },
          fy: side ? { domain: labels, label: null, tickFormat: function (l) { return cut(l, room - 10, 11); } } : undefined,
          marks: marks.concat(o.marks || []),
        };
        if (side) { spec.y = { axis: null, domain: r.series }; spec.fy.axis = "left"; }
      } else {
        var every = thinEvery(labels, width - axisWidth(domain, fmt));
        var pad = labels.length < 8 ? (8 - labels.length) * 0.35 : 0.1;
        if (side) {
          marks.push(Plot.barY(recs, { x: "s", y: "y", fx: "l", fill: fill, rx: 2, tip: tip }));
        } else {
          marks.push(Plot.barY(recs, { x: "l", y: "y", fill: fill, rx: r.stack ? 0 : 2, tip: tip }));
        }
        if (showValues) {
          var valueText = function (d) { return format(d.y, o.format); };
          var textStyle = { x: "l", y: "y", text: valueText, fill: theme.muted, fontSize: 10.5 };
          marks.push(Plot.text(recs.filter(function (d) { return d.y >= 0; }), Object.assign({ dy: -4, lineAnchor: "bottom" }, textStyle)));
          marks.push(Plot.text(recs.filter(function (d) { return d.y < 0; }), Object.assign({ dy: 4, lineAnchor: "top" }, textStyle)));
        }
        marks.push(Plot.ruleY([0], { stroke: theme["line-strong"] || theme.line }));
        var tickFormat = function (l) { var i = labels.indexOf(l); return i % every === 0 ? l : ""; };
        spec = {
          width: width, height: o.height || 260, marginLeft: axisWidth(domain, fmt), marginTop: r.measure ? 22 : 12,
          x: side ? { axis: null, domain: r.series } : { domain: labels, label: null, padding: 0.2, paddingOuter: pad, tickFormat: tickFormat },
          fx: side ? { domain: labels, label: null, paddingOuter: pad, tickFormat: tickFormat } : undefined,
          y: { domain: domain, label: r.measure, tickFormat: fmt },
          marks: marks.filter(Boolean).concat(o.marks || []),
        };
      }
      if (r.multi) spec.color = { domain: r.series, range: colors() };
      return plot(spec);
    });
  }

  function lineOrArea(rows, options, area) {
    var o = chartOptions(options);
    rows = rows || [];
    return chartCard(o, area ? "bar" : "line", function () {
      var r = records(rows, o);
      var ys = Array.isArray(o.y) ? o.y : [o.y];
      r.measure = o.yLabel || (ys.length === 1 ? ys[0] : null);
      r.kind = kindOf(rows, o.x);
      r.continuous = (r.kind === "time" && r.recs.every(function (d) { return d.x instanceof Date; })) ||
        (r.kind === "number" && r.recs.every(function (d) { return typeof d.x === "number"; }));
      r.stack = area && !!o.stack && r.multi && ys.length === 1 && r.series.length <= MAX_STACK;
      if (r.continuous) r.recs.sort(function (a, b) { return a.x - b.x; });
      else r.band = band(r.recs, r.kind, o, false);
      return r;
    }, function (r, width) {
      var fmt = axisFormat(o.format);
      var lo = area ? 0 : Infinity, hi = area ? 0 : -Infinity;
      if (r.stack) {
        var sums = new Map();
        r.recs.forEach(function (d) { sums.set(d.xl, (sums.get(d.xl) || 0) + d.y); });
        sums.forEach(function (v) { lo = Math.min(lo, v); hi = Math.max(hi, v); });
      } else {
        r.recs.forEach(function (d) { lo = Math.min(lo, d.y); hi = Math.max(hi, d.y); });
      }
      var domain = r.recs.length ? niceDomain(lo, hi) : [0, 1];
      var c = colors();
      var xKey = r.continuous ? "x" : "xl";
      var stroke = r.multi ? "s" : function () { return c[0]; };
      var marks = [];
      var perSeries = r.recs.length / Math.max(1, r.series.length);
      if (r.stack) {
        marks.push(Plot.areaY(r.recs, { x: xKey, y: "y", fill: "s", fillOpacity: 0.85, curve: "linear" }));
      } else {
        if (area && !r.multi) marks.push(Plot.areaY(r.recs, { x: xKey, y: "y", fill: c[0], fillOpacity: 0.14 }));
        marks.push(Plot.lineY(r.recs, { x: xKey, y: "y", z: "s", stroke: stroke, strokeWidth: 2 }));
        if (perSeries <= width / 20) marks.push(Plot.dot(r.recs, { x: xKey, y: "y", r: 2.5, stroke: stroke, fill: theme.milk || "white" }));
      }
      if (domain[0] <= 0 && domain[1] >= 0) marks.push(Plot.ruleY([0], { stroke: theme["line-strong"] || theme.line }));
      marks.push(Plot.ruleX(r.recs, Plot.pointerX({ x: xKey, stroke: theme.muted })));
      marks.push(Plot.tip(r.recs, Plot.pointerX({
        x: xKey, y: "y",
        title: function (d) { return (r.multi ? d.s + "\n" : "") + label(d.x) + "\n" + (r.measure || "value") + ": " + format(d.y, o.format); },
      })));
      var x;
      if (r.continuous) {
        x = { type: r.kind === "time" ? "utc" : "linear", ticks: Math.max(2, Math.floor(width / 80)), label: o.xLabel || o.x,
              tickFormat: o.xFormat ? axisFormat(o.xFormat) : undefined };
      } else {
        var labels = r.band.items.map(function (b) { return b.label; });
        var every = thinEvery(labels, width - axisWidth(domain, fmt) - 16);
        x = { type: "point", domain: labels, label: o.xLabel || null, tickFormat: function (l) { return labels.indexOf(l) % every === 0 ? l : ""; } };
      }
      var spec = {
        width: width, height: o.height || 260, marginRight: 16, marginLeft: axisWidth(domain, fmt), marginTop: r.measure ? 22 : 12,
        x: x, y: { domain: domain, label: r.measure, tickFormat: fmt }, marks: marks.concat(o.marks || []),
      };
      if (r.multi) spec.color = { domain: r.series, range: colors() };
      return plot(spec);
    });
  }
  function line(rows, options) { return lineOrArea(rows, options, false); }
  function area(rows, options) { return lineOrArea(rows, options, true); }

  function combo(rows, options) {
    var o = chartOptions(options);
    rows = rows || [];
    return chartCard(o, "bar", function () {
      needs(o, "x"); needs(o, "bar"); needs(o, "line");
      column(rows, o.x, "x"); column(rows, o.bar, "bar"); column(rows, o.line, "line");
      var recs = [];
      rows.forEach(function (r) {
        var b = isNum(r[o.bar]) ? toNum(r[o.bar]) : null, l = isNum(r[o.line]) ? toNum(r[o.line]) : null;
        if (b === null && l === null) return;
        recs.push({ x: r[o.x], xl: label(r[o.x]), y: b || 0, b: b, l: l, s: "" });
      });
      var bd = band(recs, kindOf(rows, o.x), o, false);
      return { recs: recs, band: bd, series: [o.barLabel || o.bar, o.lineLabel || o.line] };
    }, function (r, width) {
      var c = colors();
      var labels = r.band.items.map(function (b) { return b.label; });
      var labelOf = new Map(r.band.items.map(function (b) { return [b.key, b.label]; }));
      var recs = r.recs.map(function (d) { return Object.assign({}, d, { lab: labelOf.get(d.xl) }); });
      var bLo = 0, bHi = 0, lLo = 0, lHi = 0;
      recs.forEach(function (d) {
        if (d.b !== null) { bLo = Math.min(bLo, d.b); bHi = Math.max(bHi, d.b); }
        if (d.l !== null) { lLo = Math.min(lLo, d.l); lHi = Math.max(lHi, d.l); }
      });
      var left = niceDomain(bLo, bHi), right = niceDomain(lLo, lHi);
      var toLeft = function (v) { return left[0] + (v - right[0]) * (left[1] - left[0]) / (right[1] - right[0]); };
      var bf = axisFormat(o.barFormat), lf = axisFormat(o.lineFormat);
      var room = Math.min(110, 0.3 * width);
      var cutLabels = labels.map(function (l) { return cut(l, room, 11); });
      var leftW = axisWidth(left, bf);
      var bandW = (width - leftW - axisWidth(right, lf)) / Math.max(1, labels.length);
      var turn = !r.band.ordered && widest(cutLabels, 11) + 10 > bandW;
      var every = turn ? Math.ceil(16 / Math.max(1, bandW)) : thinEvery(cutLabels, width - leftW);
      var rightTicks = d3.scaleLinear().domain(right).ticks(5);
      var marks = [
        Plot.barY(recs.filter(function (d) { return d.b !== null; }), { x: "lab", y: "b", fill: c[0], rx: 2 }),
        Plot.ruleY([0], { stroke: theme["line-strong"] || theme.line }),
        Plot.lineY(recs.filter(function (d) { return d.l !== null; }), { x: "lab", y: function (d) { return toLeft(d.l); }, stroke: c[1 % c.length], strokeWidth: 2 }),
      ];
      if (bandW >= 12) marks.push(Plot.dot(recs.filter(function (d) { return d.l !== null; }), { x: "lab", y: function (d) { return toLeft(d.l); }, r: 3, fill: c[1 % c.length] }));
      // Two value axes: an explicit axis mark replaces the implicit one, so
      // both are drawn here.
      marks.push(Plot.axisY({ anchor: "left", ticks: 5, tickSize: 0, labelArrow: "none", label: o.barLabel || o.bar, tickFormat: bf }));
      marks.push(Plot.axisY(rightTicks.map(toLeft), { anchor: "right", tickSize: 0, labelArrow: "none", label: o.lineLabel || o.line,
        tickFormat: function (v, i) { return lf(rightTicks[i]); } }));
      marks.push(Plot.tip(recs, Plot.pointerX({ x: "lab", y: "y", title: function (d) {
        return d.lab + "\n" + (o.barLabel || o.bar) + ": " + format(d.b, o.barFormat) + "\n" + (o.lineLabel || o.line) + ": " + format(d.l, o.lineFormat);
      } })));
      var firstW = turn ? textWidth(cutLabels[0] || "", 11) * 0.82 : 0;
      return plot({
        width: width, height: o.height || 280, marginLeft: Math.max(leftW, firstW), marginRight: axisWidth(right, lf), marginTop: 22,
        marginBottom: turn ? widest(cutLabels, 11) * 0.57 + 18 : 26,
        x: { domain: labels, label: null, tickRotate: turn ? -35 : 0, padding: 0.2,
             tickFormat: function (l) { var i = labels.indexOf(l); return i % every === 0 ? cutLabels[i] : ""; } },
        y: { domain: left, ticks: 5, label: o.barLabel || o.bar, tickFormat: bf },
        marks: marks.concat(o.marks || []),
      });
    });
  }

  function funnel(rows, options) {
    var o = chartOptions(options);
    rows = rows || [];
    return chartCard(o, "bar", function () {
      needs(o, "step"); needs(o, "value");
      column(rows, o.step, "step"); column(rows, o.value, "value");
      var recs = [];
      rows.forEach(function (r) { if (isNum(r[o.value])) recs.push({ l: label(r[o.step]), y: toNum(r[o.value]) }); });
      recs.forEach(function (d, i) {
        d.text = format(d.y, { decimals: 0 });
        if (i > 0 && recs[i - 1].y !== 0) d.text += " \u00b7 " + share(d.y / recs[i - 1].y);
      });
      return { recs: recs, series: [] };
    }, function (r, width) {
      var c = colors();
      var labels = r.recs.map(function (d) { return d.l; });
      var room = Math.min(widest(labels, 11) + 10, 0.38 * width);
      var hi = 0;
      r.recs.forEach(function (d) { hi = Math.max(hi, d.y); });
      return plot({
        width: width, height: o.height || r.recs.length * 30 + 12, marginLeft: room, marginRight: widest(r.recs.map(function (d) { return d.text; }), 10.5) + 10,
        marginTop: 4, marginBottom: 4,
        x: { axis: null, domain: [0, hi || 1] }, y: { domain: labels, label: null, grid: false, tickFormat: function (l) { return cut(l, room - 10, 11); } },
        marks: [
          Plot.barX(r.recs, { x: "y", y: "l", fill: c[0], rx: 2 }),
          Plot.text(r.recs, { x: "y", y: "l", text: "text", dx: 4, textAnchor: "start", fill: theme.muted, fontSize: 10.5 }),
        ],
      });
    });
  }

  function dot(rows, options) {
    var o = chartOptions(options);
    rows = rows || [];
    return chartCard(o, "dot", function () {
      needs(o, "x"); needs(o, "y");
      column(rows, o.x, "x"); column(rows, o.y, "y");
      if (o.series) column(rows, o.series, "series");
      if (o.label) column(rows, o.label, "label");
      var kind = kindOf(rows, o.x);
      var recs = [];
      rows.forEach(function (r) {
        var xv = r[o.x];
        var xok = kind === "time" ? xv instanceof Date : isNum(xv);
        if (!xok || !isNum(r[o.y])) return;
        recs.push({ x: kind === "time" ? xv : toNum(xv), xl: label(xv), y: toNum(r[o.y]), s: o.series ? label(r[o.series]) : "", lab: o.label ? label(r[o.label]) : "" });
      });
      var f = fold(recs, false);
      f.kind = kind;
      return f;
    }, function (r, width) {
      var fmt = axisFormat(o.format);
      var lo = 0, hi = 0;
      r.recs.forEach(function (d) { lo = Math.min(lo, d.y); hi = Math.max(hi, d.y); });
      var domain = niceDomain(lo, hi);
      var c = colors();
      var marks = [Plot.dot(r.recs, { x: "x", y: "y", r: o.r || 4, fill: r.multi ? "s" : c[0], stroke: theme.milk || "white", strokeWidth: 0.75,
        tip: { title: function (d) { return (d.lab ? d.lab + "\n" : "") + (o.xLabel || o.x) + ": " + format(d.x) + "\n" + (o.yLabel || o.y) + ": " + format(d.y, o.format); } } })];
      if (o.label && r.recs.length <= 10 && r.recs.length <= width / 60)
        marks.push(Plot.text(r.recs, { x: "x", y: "y", text: "lab", dx: 8, textAnchor: "start", fill: theme.muted, fontSize: 10.5 }));
      var spec = {
        width: width, height: o.height || 280, marginLeft: axisWidth(domain, fmt), marginTop: 22, marginRight: 16,
        x: { type: r.kind === "time" ? "utc" : "linear", label: o.xLabel || o.x, tickFormat: o.xFormat ? axisFormat(o.xFormat) : undefined, ticks: Math.max(2, Math.floor(width / 80)) },
        y: { domain: domain, label: o.yLabel || o.y, tickFormat: fmt },
        marks: marks.concat(o.marks || []),
      };
      if (r.multi) spec.color = { domain: r.series, range: colors() };
      return plot(spec);
    });
  }

  function histogram(rows, options) {
    var o = chartOptions(options);
    rows = rows || [];
    return chartCard(o, "bar", function () {
      needs(o, "x");
      column(rows, o.x, "x");
      return { values: rows.map(function (r) { return r[o.x]; }).filter(isNum).map(toNum), series: [] };
    }, function (r, width) {
      var c = colors();
      return plot({
        width: width, height: o.height || 240, marginTop: 22,
        x: { label: o.xLabel || o.x, tickFormat: axisFormat(o.format) },
        y: { label: "Rows", tickFormat: axisFormat() },
        marks: [Plot.rectY(r.values, Plot.binX({ y: "count" }, { x: function (d) { return d; }, thresholds: o.bins || 20, fill: c[0], inset: 1 })),
                Plot.ruleY([0], { stroke: theme["line-strong"] || theme.line })].concat(o.marks || []),
      });
    });
  }

  function orderLabels(labels) {
    if (labels.every(function (l) { return PLAIN_NUMBER.test(l); })) return labels.slice().sort(function (a, b) { return Number(a) - Number(b); });
    if (labels.every(function (l) { return /^\d{4}/.test(l); })) return labels.slice().sort();
    return labels;
  }
  function heatmap(rows, options) {
    var o = chartOptions(options);
    rows = rows || [];
    return chartCard(o, "dot", function () {
      needs(o, "x"); needs(o, "y"); needs(o, "fill");
      column(rows, o.x, "x"); column(rows, o.y, "y"); column(rows, o.fill, "fill");
      var recs = [];
      var xs = [], ys = [];
      rows.forEach(function (r) {
        var xl = label(r[o.x]), yl = label(r[o.y]);
        if (xs.indexOf(xl) < 0) xs.push(xl);
        if (ys.indexOf(yl) < 0) ys.push(yl);
        recs.push({ x: xl, y: yl, v: isNum(r[o.fill]) ? toNum(r[o.fill]) : null });
      });
      return { recs: recs, xs: orderLabels(xs), ys: orderLabels(ys), series: [] };
    }, function (r, width) {
      var vals = r.recs.map(function (d) { return d.v; }).filter(function (v) { return v !== null; });
      var domain = vals.length ? niceDomain(Math.min.apply(null, vals), Math.max.apply(null, vals)) : [0, 1];
      var step = (domain[1] - domain[0]) / 7;
      var digits = step >= 2 ? 0 : step >= 0.2 ? 1 : 2;
      var room = Math.min(widest(r.ys, 11) + 10, 0.35 * width);
      var seq = Array.isArray(theme.sequential) && theme.sequential.length ? theme.sequential : ["#eff3ff", "#c6dbef", "#9ecae1", "#6baed6", "#4292c6", "#2171b5", "#084594"];
      return plot({
        width: width, height: o.height || Math.max(120, r.ys.length * 22 + 40), marginLeft: room, marginTop: 8,
        x: { domain: r.xs, label: null, grid: false }, y: { domain: r.ys, label: null, grid: false, tickFormat: function (l) { return cut(l, room - 10, 11); } },
        color: { type: "quantize", n: 7, domain: domain, range: seq.slice(0, 7), legend: true, label: o.legend || o.fill,
                 tickFormat: function (v) { return format(v, { decimals: digits }); } },
        marks: [Plot.cell(r.recs.filter(function (d) { return d.v !== null; }), { x: "x", y: "y", fill: "v", inset: 0.5,
          tip: { title: function (d) { return d.x + " \u00b7 " + d.y + "\n" + (o.legend || o.fill) + ": " + format(d.v, o.format); } } })],
      });
    });
  }

  // ---- controls --------------------------------------------------------

  function normItems(items) {
    return (items || []).map(function (it) {
      return it !== null && typeof it === "object" ? { value: it.value, label: it.label !== undefined ? String(it.label) : label(it.value) } : { value: it, label: label(it) };
    });
  }
  function indexOfValue(items, v) {
    for (var i = 0; i < items.length; i++) if (items[i].value === v) return i;
    return -1;
  }
  function labelled(o, control) {
    if (!o.label) return control;
    var wrap = el("label", { class: "bx-field" }, el("span", { class: "bx-field-label", text: o.label }), control);
    Object.defineProperty(wrap, "value", { get: function () { return control.value; }, set: function (v) { control.value = v; } });
    return wrap;
  }

  function segmented(items, options) {
    var o = options || {};
    var list = normItems(items);
    var current = Math.max(0, indexOfValue(list, o.value));
    var group = el("div", { class: "bx-segmented", role: "radiogroup" });
    var buttons = list.map(function (it, i) {
      return el("button", { type: "button", role: "radio", class: "bx-segment", text: it.label,
        onclick: function () { choose(i, false); } });
    });
    function paint() {
      buttons.forEach(function (b, i) {
        b.setAttribute("aria-checked", i === current ? "true" : "false");
        b.tabIndex = i === current ? 0 : -1;
        b.classList.toggle("bx-on", i === current);
      });
    }
    function choose(i, focus) {
      i = Math.max(0, Math.min(list.length - 1, i));
      var changed = i !== current;
      current = i;
      paint();
      if (focus) buttons[i].focus();
      if (changed && o.onChange) o.onChange(list[i].value, i);
    }
    group.addEventListener("keydown", function (e) {
      var k = e.key;
      if (k === "ArrowLeft" || k === "ArrowUp") choose(current - 1, true);
      else if (k === "ArrowRight" || k === "ArrowDown") choose(current + 1, true);
      else if (k === "Home") choose(0, true);
      else if (k === "End") choose(list.length - 1, true);
      else return;
      e.preventDefault();
    });
    append(group, buttons);
    paint();
    Object.defineProperty(group, "value", {
      get: function () { return list.length ? list[current].value : undefined; },
      set: function (v) { var i = indexOfValue(list, v); if (i >= 0) { current = i; paint(); } },
    });
    return labelled(o, group);
  }

  function select(items, options) {
    var o = options || {};
    var list = normItems(items);
    var sel = el("select", { class: "bx-select-input" }, list.map(function (it, i) { return el("option", { value: String(i), text: it.label }); }));
    var start = indexOfValue(list, o.value);
    sel.selectedIndex = start >= 0 ? start : 0;
    sel.addEventListener("change", function () {
      var i = sel.selectedIndex;
      if (o.onChange && i >= 0) o.onChange(list[i].value, i);
    });
    var wrap = el("span", { class: "bx-select" }, sel, el("i", { class: "bx-chevron" }));
    Object.defineProperty(wrap, "value", {
      get: function () { return sel.selectedIndex >= 0 && list.length ? list[sel.selectedIndex].value : undefined; },
      set: function (v) { var i = indexOfValue(list, v); if (i >= 0) sel.selectedIndex = i; },
    });
    return labelled(o, wrap);
  }

  function choice(items, options) { return (items || []).length < 5 ? segmented(items, options) : select(items, options); }

  function toggle(lbl, options) {
    var o = options || {};
    var on = !!o.value;
    var sw = el("button", { type: "button", role: "switch", class: "bx-switch" }, el("i", { class: "bx-knob" }));
    function paint() { sw.setAttribute("aria-checked", on ? "true" : "false"); sw.classList.toggle("bx-on", on); }
    sw.addEventListener("click", function () { on = !on; paint(); if (o.onChange) o.onChange(on); });
    paint();
    Object.defineProperty(sw, "value", { get: function () { return on; }, set: function (v) { if (typeof v === "boolean") { on = v; paint(); } } });
    if (lbl) sw.setAttribute("aria-label", lbl);
    return lbl ? labelled({ label: lbl }, sw) : sw;
  }

  function button(text, options) {
    var o = options || {};
    return el("button", { type: "button", class: "bx-button" + (o.primary ? " primary" : ""), text: text,
      onclick: typeof o.onClick === "function" ? o.onClick : null, disabled: o.disabled ? true : null });
  }
  function controls() { return el("div", { class: "bx-controls" }, rest(arguments, 0)); }

  // ---- bx ----------------------------------------------------------------

  var rowsPromise = new Promise(function (resolve) {
    var done = false;
    function settle() { if (!done) { done = true; resolve(copyRows()); } }
    setTimeout(settle, 400);
    if (document.fonts && document.fonts.ready) document.fonts.ready.then(settle, settle);
  });

  window.bx = {
    data: data,
    columns: data.columns,
    theme: theme,
    rowsSync: copyRows(),
    rows: rowsPromise,
    el: el,
    format: format,
    mount: mount,
    page: page,
    card: card,
    row: row,
    grid: grid,
    slot: slot,
    stat: stat,
    stats: stats,
    badge: badge,
    note: note,
    table: table,
    plot: plot,
    bar: bar,
    line: line,
    area: area,
    combo: combo,
    funnel: funnel,
    dot: dot,
    histogram: histogram,
    heatmap: heatmap,
    segmented: segmented,
    select: select,
    choice: choice,
    toggle: toggle,
    button: button,
    controls: controls,
  };
})();
