// Charts of assistant replies, page previews and the page window.

#include "ui/mainwin/aipages.h"

#include <cmath>

#include <fmt/format.h>

#include "app/assistant/ai.h"
#include "app/hub/openconn.h"
#include "app/hub/settings.h"
#include "app/assistant/artifacts.h"
#include "app/diagnostics/diagnostics.h"
#include "ui/mainwin/aiblocks.h"
#include "ui/mainwin/view.h"
#include "ui/panes/aipage.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::mainwin {

using platform::Element;
using platform::Frame;

// Parses the block's text anew on each call; nothing is kept.
ai::ChartSpec chartSpecOf(const ai::Block& b) { return ai::ParseChart(b.Code).Spec; }

// The whole text is part of the key, so a block whose text changes gets a fresh chart state, and
// two equal blocks of one message share theirs.
std::string aiChartKey(const app::ChatMessage* m, const ai::Block& b) {
  return fmt::format("{}/{}", fmt::ptr(m), b.Code);
}

// Unlike a chart's key this leaves the code out: a page whose code changes under the same result
// number and title keeps its preview, which is then shown the new page.
std::string aiPageKey(const app::ChatMessage* m, const ai::Block& b) {
  return fmt::format("{}/{}/{}", fmt::ptr(m), b.From(), b.Title());
}

// With data everything comes from it, and an error is added beside the title and series. Without
// data the title and mark come from the block's own text, and NotRun names the query that has to
// run first. Only that second branch reads from.
panes::AIChartProps chartProps(const ai::Block& b, const app::ChartData* data, const app::AIResult* from, bool open) {
  panes::AIChartProps p;
  p.Spec = b.Code;
  p.CanRun = open;
  if (data != nullptr) {
    p.Title = data->Spec.Title;
    p.Mark = data->Spec.Mark;
    p.Labels = data->Labels;
    for (const auto& s : data->Series) p.Series.push_back({s.Name, s.Y});
    p.Current = data->Current;
    p.Sub = "from result " + std::to_string(data->Spec.From);
    if (data->Err) p.Err = data->Err->Message();
    return p;
  }
  ai::ChartSpec spec = chartSpecOf(b);
  p.Title = spec.Title;
  p.Mark = spec.Mark;
  p.NotRun = spec.From;
  p.Running = from != nullptr && from->Running;
  return p;
}

std::string dataTitle(const std::string& title) { return "Data of " + (title.empty() ? std::string("the chart") : title); }

void AssistantPart::aiChart(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc, aiView& av,
                   const std::shared_ptr<app::ChatMessage>& m, const ai::Block& b) {
  // The state is made on first sight and kept in av, so it lasts from frame to frame.
  std::string key = aiChartKey(m.get(), b);
  auto& st = av.charts[key];
  if (!st) st = std::make_shared<panes::AIChartState>();
  const app::ChartData* data = m->Chart(b.Code, std::chrono::system_clock::now());
  // Without data the number has to come from the block's text; zero or less means there is no
  // result to look up.
  int from = data != nullptr ? data->Spec.From : chartSpecOf(b).From;
  auto result = from > 0 ? m->Result(from) : nullptr;
  bool open = oc->State == app::ConnOpen && oc->Conn != nullptr;
  panes::AIChartProps p = chartProps(b, data, result.get(), open);
  auto scope = f.Scope("chart");
  panes::AIChartResult r = panes::AIChart(f, into, *st, p);
  // NotRun is set only while there is no data, so this runs the query the chart draws from.
  if (r.Run && a != nullptr) {
    ai().RunAIBlock(oc, m, p.NotRun);
  } else if (r.Data && data != nullptr) {
    // Data can be there without a result to show as text; the press then does nothing.
    if (result) av.source.Show(dataTitle(data->Spec.Title), resultTSV(*result));
  } else if (r.Tab && data != nullptr && a != nullptr) {
    auto [q, found] = m->Query(data->Spec.From);
    if (found) diagnostics().OpenQueryText(q.Code);
  }
}

// The order matters: aiArtifact passes an empty but successful page when artifacts are off, which
// would count as a preview if enabled were not checked first. A query that has not run is told
// apart from other errors because the card then offers to run it.
artifactState artifactStateOf(const Result<std::string>& page, bool enabled) {
  if (!enabled) return {panes::AIArtifactMode::Off, ""};
  if (page) return {panes::AIArtifactMode::Preview, ""};
  if (Is(page.error(), app::ErrArtifactNotRun)) return {panes::AIArtifactMode::NotRun, ""};
  return {panes::AIArtifactMode::Failed, "Can't draw this artifact: " + page.error().Message()};
}

namespace {

// The live preview of a page in its card's box: made on first sight,
// shown the page of this frame (reloaded only when it changed) at the
// box's width, its latest picture drawn.
void pagePreview(Frame& f, const theme::Tokens& tk, Element& box, aiView& av, const std::string& key,
                 const std::string& page, platform::Host& host, std::function<void()> redraw) {
  // The picture is taken at the box's width as last laid out (the panel's
  // width before the first layout).
  Element shot = f.Column().Key("shot").Grow(1).Height(180).WatchSize();
  // The size comes from an earlier layout, as this frame's is not known yet. A width of 300.6
  // becomes 301; before the first layout it is 316.
  platform::Rect last = shot.LastRect();
  int width = last.W > 0 ? int(std::lround(last.W)) : 316;
  auto& slot = av.frames[key];
  if (slot && slot->view) {
    if (Status st = slot->view->Show(page); !st) {
      box.Add(f.Text("The artifact could not be shown: " + st.error().Message()).FontSize(12).TextColor(tk.Danger).Padding(8));
      return;
    }
    // Cards with the same key share one preview. The first one drawn at a given f.Now() sets the
    // size and the others leave it, so differing widths do not undo each other within a frame.
    if (slot->sized != f.Now()) slot->view->Resize(width, 180, f.Prefs().DeviceScale);
    slot->sized = f.Now();
  } else {
    auto made = webhost::MakePreview(host, page, webview::hexOf(tk.Milk), width, 180, f.Prefs().DeviceScale);
    if (!made) {
      // The lookup above left an empty entry, which goes here. slot refers to nothing afterwards,
      // so the function must return without using it.
      av.frames.erase(key);
      box.Add(f.Text("The artifact could not be shown: " + made.error().Message()).FontSize(12).TextColor(tk.Danger).Padding(8));
      return;
    }
    slot = std::make_shared<aiPreview>();
    slot->view = std::move(*made);
    slot->sized = f.Now();
    // The preview keeps this callback beyond the frame, so it must hold nothing that belongs to
    // the frame.
    slot->view->OnPicture = std::move(redraw);
  }
  // The height is fixed and the width follows the picture's proportions: 632 by 360 pixels are
  // drawn as 316 by 180. The lower bound of 1 prevents a division by zero.
  if (auto pic = slot->view->Picture()) {
    // Drawn at its logical size (a picture of another width waits for the next).
    float h = 180, w = float(pic->Width) * h / float(std::max(1, pic->Height));
    shot.Add(f.Image(pic).Size(w, h).SetRole(platform::Role::Image).Label("Preview of the page"));
  } else {
    shot.AlignItems(platform::Align::Center).JustifyContent(platform::Justify::Center);
    shot.Add(f.Text("Drawing the page…").FontSize(12).TextColor(tk.Muted));
  }
  box.Add(shot);
}

}  // namespace

void AssistantPart::aiArtifact(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                      aiView& av, const std::shared_ptr<app::ChatMessage>& m, const ai::Block& b) {
  int from = b.From();
  std::string title = b.Title();
  panes::AIArtifactCardProps p;
  p.Title = title;
  p.Sub = "Artifact · D3 and Plot · draws from result " + std::to_string(from);
  p.Source = b.Code;
  p.CanRun = oc->State == app::ConnOpen && oc->Conn != nullptr;
  // Without a there are no settings to ask, and artifacts count as enabled.
  bool enabled = a == nullptr || settings().AIArtifacts;
  Result<std::string> page = std::string();
  if (enabled) page = app::ArtifactPage(*m, b, webhost::artifactTheme(tk));
  artifactState s = artifactStateOf(page, enabled);
  p.Mode = s.Mode;
  p.Err = s.Err;
  if (p.Mode == panes::AIArtifactMode::NotRun) {
    p.Query = from;
    auto r = m->Result(from);
    p.Running = r && r->Running;
  }
  if (p.Mode == panes::AIArtifactMode::Preview) {
    std::string key = aiPageKey(m.get(), b);
    // Apart from the key this captures by reference, the local page included, so the card must
    // call it before this function returns.
    p.Preview = [&, key](Element& box) {
      if (sv_.window() == nullptr || win_.pageHost() == nullptr) {
        box.Add(f.Text("Preview: " + title).FontSize(12).TextColor(tk.Muted).Padding(8));
        return;
      }
      // Captures this alone, since it runs after the frame; the window is looked up again because
      // it may be gone by then.
      pagePreview(f, tk, box, av, key, *page, *win_.pageHost(), [this] {
        if (auto* w = sv_.window()) w->Redraw();
      });
    };
  }
  auto scope = f.Scope("artifact");
  panes::AIArtifactCardResult r = panes::AIArtifactCard(f, into, p);
  // p.Query is set only in the NotRun mode, the one in which there is a query to run.
  if (r.Run && a != nullptr) {
    ai().RunAIBlock(oc, m, p.Query);
  } else if (r.Source) {
    av.source.Show("Source of " + title, b.Code);
  } else if (r.Settings) {
    openAssistantSettings();
  } else if (r.Open && page) {
    // The export is built only when the page is opened, not on each frame. If it fails, a toast
    // says so and no window opens.
    auto exported = app::ArtifactExport(*m, b, webhost::artifactTheme(tk));
    if (!exported) {
      Toast("The artifact could not be opened: " + exported.error().Message());
    } else {
      openArtifactWindow(oc->Profile.Name + " · " + title, *page, *exported);
    }
  }
}


void View::openArtifactWindow(const std::string& title, const std::string& page, const std::string& exported) {
  if (Win == nullptr || !OpenPageWindow) return;
  // The copy lets the deferred call run without the view, and the lambda copies the three strings
  // too, as the caller's references end with this call.
  auto open = OpenPageWindow;
  // A window opens after the frame being built.
  if (Defer) {
    Defer([open, title, page, exported] { open(title, page, exported); });
  } else {
    open(title, page, exported);
  }
}

}  // namespace bexlune::ui::mainwin
