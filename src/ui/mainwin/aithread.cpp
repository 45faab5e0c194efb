// The assistant's conversation: user messages, replies as Markdown prose
// with their live blocks, rules proposals, the run-rules card and the
// continue bar.

#include "ui/mainwin/aithread.h"

#include "app/assistant/ai.h"
#include "app/hub/openconn.h"
#include "app/hub/settings.h"
#include "core/ai/rules.h"
#include "ui/kit/status.h"
#include "ui/mainwin/aipanel.h"
#include "ui/mainwin/view.h"
#include "ui/panes/aicontinue.h"
#include "ui/panes/aimessages.h"
#include "ui/panes/aiprompt.h"
#include "ui/platform/varlist.h"

namespace bexlune::ui::mainwin {

using platform::Element;
using platform::Frame;

std::shared_ptr<mdView> newMDView(const theme::Tokens& tk) {
  auto md = std::make_shared<mdView>();
  md->tk = &tk;
  md->opts.Theme = panes::AIMarkdown(tk);
  md->wide.Theme = panes::AIProse(tk, 14.5f, 1.72f);
  for (auto* o : {&md->opts, &md->wide}) {
    o->Reveal = true;
    o->WrapCode = true;
  }
  return md;
}

std::string blockKind(const ai::Block& b) {
  if (b.IsScript()) return "script";
  if (b.IsArtifact()) return "artifact";
  return b.Lang;
}

bool infoHas(std::string_view info, std::string_view word) {
  std::string padded = " " + std::string(info) + " ";
  for (char& c : padded) {
    if (c == '\t') c = ' ';
  }
  return padded.find(" " + std::string(word) + " ") != std::string::npos;
}

const ai::Block* nextBlock(std::map<std::string, int, std::less<>>& seen, const std::vector<ai::Block>& blocks,
                           std::string_view kind) {
  auto it = seen.find(kind);
  if (it == seen.end()) it = seen.emplace(std::string(kind), 0).first;
  int n = it->second++;
  for (const auto& b : blocks) {
    if (blockKind(b) != kind) continue;
    if (n-- == 0) return &b;
  }
  return nullptr;
}

int keptLines(std::string_view rules) {
  size_t a = rules.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return 0;
  size_t z = rules.find_last_not_of(" \t\r\n");
  std::string_view t = rules.substr(a, z - a + 1);
  return int(std::count(t.begin(), t.end(), '\n')) + 1;
}

void installCards(kit::MarkdownOptions& o, const std::vector<ai::Block>& blocks,
                  std::map<std::string, int, std::less<>>& seen, const replyCards& cards) {
  const auto* bs = &blocks;
  auto* sn = &seen;
  o.CodeViews.clear();
  using kit::MdCodeShown;
  o.CodeViews["sql"] = [bs, sn, cards](Frame& f, Element& into, const kit::MdCodeBlock& c) {
    const ai::Block* b = nextBlock(*sn, *bs, "sql");
    if (!b) return MdCodeShown::Default;
    if (cards.SQL) cards.SQL(f, into, *b, c.Open);
    return MdCodeShown::Card;
  };
  o.CodeViews["js"] = [bs, sn, cards](Frame& f, Element& into, const kit::MdCodeBlock& c) {
    if (!infoHas(c.Info, "run")) return MdCodeShown::Default;
    const ai::Block* b = nextBlock(*sn, *bs, "script");
    if (!b) return MdCodeShown::Default;
    if (cards.Script) cards.Script(f, into, *b, c.Open);
    return MdCodeShown::Card;
  };
  o.CodeViews["chart"] = [bs, sn, cards](Frame& f, Element& into, const kit::MdCodeBlock& c) {
    const ai::Block* b = nextBlock(*sn, *bs, "chart");
    if (!b || c.Open || !cards.Charts) return MdCodeShown::Default;
    if (cards.Chart) cards.Chart(f, into, *b);
    return MdCodeShown::Card;
  };
  o.CodeViews["rules"] = [bs, sn, cards](Frame& f, Element& into, const kit::MdCodeBlock& c) {
    const ai::Block* b = nextBlock(*sn, *bs, "rules");
    if (!b || c.Open) return MdCodeShown::Default;
    int number = sn->find("rules")->second;
    // Rules that only add are gathered by the run-rules card; a proposal
    // that an automatic continuation carried on belongs to its answer.
    auto kind = ai::RulesBlock(*b);
    if (!kind.Rules || !kind.Replace || cards.CarriedOn || !cards.Rules) return MdCodeShown::Nothing;
    cards.Rules(f, into, number - 1, number, *b);
    return MdCodeShown::Card;
  };
  o.CodeViews["html"] = [bs, sn, cards](Frame& f, Element& into, const kit::MdCodeBlock& c) {
    if (!infoHas(c.Info, "artifact")) return MdCodeShown::Default;
    const ai::Block* b = nextBlock(*sn, *bs, "artifact");
    if (!b || c.Open) return MdCodeShown::Default;
    if (cards.Artifact) cards.Artifact(f, into, *b);
    return MdCodeShown::Card;
  };
}

size_t threadRows(const std::vector<std::shared_ptr<app::ChatMessage>>& msgs, bool sending) {
  size_t n = msgs.size();
  if (!sending) return n;
  bool streaming = !msgs.empty() && msgs.back()->Role == "assistant" && msgs.back()->Streaming;
  return streaming ? n : n + 1;
}

namespace {

// A row of the thread: through the body's column rule (centred and at
// most 800 wide in the tab), padding and font size by the place. A row
// whose height changes (a card folds to a line) asks for the frame that
// moves the rows below it.
Element threadRow(Frame& f, bool wide, Element content) {
  float gap = wide ? 12 : 8, pad = gap / 2 + 2, side = wide ? 24 : 12;
  content.Padding(side, pad, side, pad).FontSize(wide ? 14.5f : 13).Gap(gap);
  auto row = f.Column().WatchSize();
  aiColumn(f, wide, row, [&](Element& in) { in.Add(content); });
  return row;
}

// A guess at a row's height before it was laid out.
float estimate(const app::ChatMessage& m, bool wide) {
  float perLine = wide ? 25 : 21, chars = wide ? 90 : 44;
  float lines = 1 + float(m.Text.size()) / chars;
  return 16 + perLine * std::min(lines, 400.0f);
}

// Opens the rules dialog on the kept rules with `text` being edited: it
// opens with unsaved changes.
void openRules(panes::AIRulesState& st, const std::string& kept, const std::string& text) {
  st.Show(kept);
  st.Text = text;
}

}  // namespace

void AssistantPart::aiThread(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                    app::Assistant& as, aiView& av, const std::vector<std::shared_ptr<app::ChatMessage>>& msgs,
                    bool wide) {
  platform::ListState& st = wide ? av.tabList : av.list;
  bool& pinned = wide ? av.tabPinned : av.pinned;
  size_t rows = threadRows(msgs, as.Sending());
  // Follow the end while the user has not scrolled up: a wheel up or a
  // press on the list this frame lets go of it.
  platform::Rect was = wide ? av.tabListRect : av.listRect;
  bool over = was.Contains(f.Pointer());
  if (over && (f.Wheel().Y > 0 || f.PointerDown())) pinned = false;
  if (pinned && rows > 0) st.reveal = rows - 1;
  bool sending = as.Sending();
  // The list's key is its own, whatever the caller keys its holder.
  auto scope = f.Scope(into.Id());
  auto list = platform::VaryingList(
      f, "thread", st, rows,
      [&](size_t i) { return i < msgs.size() ? estimate(*msgs[i], wide) : 40.0f; },
      [&](Frame& f, size_t i) -> Element {
        if (i >= msgs.size()) {
          auto col = f.Column().Key("thinking");
          col.Add(panes::AIThinking(f, "Thinking…"));
          return threadRow(f, wide, col);
        }
        const auto& m = msgs[i];
        auto col = f.Column().Key(m->ID()).MinWidth(0);
        auto scope = f.Scope(m->ID());
        if (m->Role == "user") {
          col.Add(panes::AIUserMessage(f, m->Text, m->Shared, wide ? 14.5f : 13));
        } else {
          aiReply(f, tk, col, oc, as, av, m, wide);
          if (i + 1 == msgs.size() && !sending) aiContinue(f, col, oc, as, m);
        }
        return threadRow(f, wide, col);
      });
  list.Grow(1).MinHeight(0);
  into.Add(list);
  // At the end (within a pixel or two) after this frame's scrolling: keep
  // following; a wheel down to the end takes it up again.
  float total = 0;
  for (size_t i = 0; i < rows && i < st.heights.size(); i++) {
    total += st.heights[i] > 0 ? st.heights[i] : (i < msgs.size() ? estimate(*msgs[i], wide) : 40.0f);
  }
  platform::Rect box = list.LastRect();
  (wide ? av.tabListRect : av.listRect) = box;
  if (!pinned && box.H > 0 && f.ScrollOffset("thread") + box.H >= total - 2) pinned = true;
}

void AssistantPart::aiReply(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                   app::Assistant& as, aiView& av, const std::shared_ptr<app::ChatMessage>& m, bool wide) {
  auto& md = av.md[m];
  if (!md || md->tk != &tk) md = newMDView(tk);
  kit::MarkdownOptions& o = wide ? md->wide : md->opts;
  md->seen.clear();
  if (m->Streaming && m->Text.empty()) {
    auto t = f.Column().Key("thinking");
    t.Add(panes::AIThinking(f, "Thinking…"));
    into.Add(t);
    return;
  }
  replyCards cards;
  cards.SQL = [&](Frame& f, Element& in, const ai::Block& b, bool open) { aiSQL(f, in, oc, m, open, b); };
  cards.Script = [&](Frame& f, Element& in, const ai::Block& b, bool open) { aiScript(f, in, oc, m, open, b); };
  cards.Chart = [&](Frame& f, Element& in, const ai::Block& b) { aiChart(f, in, oc, av, m, b); };
  cards.Artifact = [&](Frame& f, Element& in, const ai::Block& b) { aiArtifact(f, tk, in, oc, av, m, b); };
  cards.Rules = [&](Frame& f, Element& in, int index, int number, const ai::Block& b) {
    aiRulesProposal(f, in, oc, as, av, m, index, number, b);
  };
  cards.Charts = a ? settings().AICharts : true;
  cards.CarriedOn = as.CarriedOn(m.get());
  installCards(o, m->Blocks(), md->seen, cards);
  into.Add(kit::Markdown(f, "md", m->Text, o, m->Streaming));
  o.CodeViews.clear();  // the cards hold this frame's references
  aiRunRules(f, into, oc, as, av, m);
  if (!m->Err.empty()) {
    auto box = f.Column().Key("stopped");
    kit::Banner(f, box, m->Err.starts_with("Stopped.") ? kit::BannerQuiet : kit::BannerDanger, m->Err, "");
    into.Add(box.Radius(6).Clip());
  }
}

void AssistantPart::aiRulesProposal(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc, app::Assistant& as,
                           aiView& av, const std::shared_ptr<app::ChatMessage>& m, int index, int number,
                           const ai::Block& b) {
  if (!a) return;
  app::RulesOffer offer = ai().RulesProposal(oc, *m, index, b);
  const std::string& name = oc->Profile.Name;
  auto box = f.Column().Key("rules");
  auto r = panes::AIRulesProposal(f, box, name, offer.Text, keptLines(as.Rules()), offer.State, number);
  into.Add(box);
  if (r.Accept) {
    std::string done = (offer.Replace ? "Replaced the rules for " : "Added to the rules for ") + name;
    ai().AcceptAIRules(oc, *m, index, b, rulesSaved(oc, std::move(done)));
  } else if (r.Dismiss) {
    ai().DismissAIRules(oc, *m, index);
  } else if (r.Edit) {
    openRules(av.rules, as.Rules(), offer.Merged);
    av.draftSeen.clear();
  }
}

void AssistantPart::aiRunRules(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc, app::Assistant& as,
                      aiView& av, const std::shared_ptr<app::ChatMessage>& m) {
  if (!a) return;
  auto [notes, dismissed] = as.RunRules(m.get());
  if (notes.empty()) return;
  // The set holds the notes whose tick the user turned away from where it
  // starts: ticked, or unticked for a note that looks specific.
  auto flipped = av.ruleOff.find(m);
  auto off = [&](const app::RuleNote& n) {
    bool turned = flipped != av.ruleOff.end() && flipped->second.contains(n.Text);
    return n.Specific != turned;
  };
  std::vector<panes::AIRuleNote> shown;
  std::vector<std::string> chosen;
  for (const auto& n : notes) {
    shown.push_back({n.Text, n.InRules, off(n), n.Specific});
    if (!n.InRules && !off(n)) chosen.push_back(n.Text);
  }
  const std::string& name = oc->Profile.Name;
  auto box = f.Column().Key("run-rules");
  auto r = panes::AIRunRules(f, box, name, shown, dismissed);
  into.Add(box);
  if (r.Toggle >= 0 && size_t(r.Toggle) < notes.size()) {
    auto& set = av.ruleOff[m];
    const std::string& text = notes[size_t(r.Toggle)].Text;
    if (!set.erase(text)) set.insert(text);
  } else if (r.Accept) {
    std::string done = "Added " + std::to_string(chosen.size()) + (chosen.size() == 1 ? " note" : " notes") +
                       " to the rules for " + name;
    ai().AcceptRunRules(oc, *m, chosen, rulesSaved(oc, std::move(done)));
  } else if (r.Dismiss) {
    ai().DismissRunRules(oc, *m);
  } else if (r.Edit) {
    openRules(av.rules, as.Rules(), as.RulesWith(chosen));
    av.draftSeen.clear();
  }
}

void AssistantPart::aiContinue(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc, app::Assistant& as,
                      const std::shared_ptr<app::ChatMessage>& m) {
  if (!a) return;
  const auto& engine = oc->Profile.Engine;
  auto [pending, unshared] = m->Continuable(engine);
  bool open = oc->State == app::ConnOpen || oc->State == app::ConnIdle || oc->State == app::ConnHeld;
  if (!as.Continuing() && !(pending && open) && !(!pending && unshared)) return;
  std::string note = as.AutoPaused();
  if (note.empty()) {
    if (int k = m->AutoStoppedAt(engine); k > 0) {
      note = "The automatic run stopped at query " + std::to_string(k) + ", which writes: stage it, or continue.";
    } else if (oc->Profile.Env == conn::EnvProduction && settings().AIConfirmShare) {
      note = "Asks before rows leave this computer";
    }
  }
  auto box = f.Column().Key("continue");
  bool pressed = panes::AIContinue(f, box, pending, as.Continuing(), note);
  into.Add(box);
  if (pressed) ai().RunAndContinue(oc, m);
}

app::AI::ErrFunc AssistantPart::rulesSaved(const std::shared_ptr<app::OpenConn>& oc, std::string confirmation) {
  return [this, name = oc->Profile.Name, confirmation = std::move(confirmation)](std::optional<Error> err) {
    if (err) {
      Toast("The rules for " + name + " were not saved: " + err->Message());
    } else {
      Toast(confirmation);
    }
  };
}

}  // namespace bexlune::ui::mainwin
