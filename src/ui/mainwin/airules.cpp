// The database rules dialog, the source dialog, the production share
// question and the pruning of the view records of messages that left the
// chat.

#include "ui/mainwin/airules.h"

#include <fmt/format.h>

#include <set>

#include "app/assistant/ai.h"
#include "app/assistant/aiaccount.h"
#include "app/hub/openconn.h"
#include "app/assistant/assistant.h"
#include "base/text.h"
#include "ui/kit/copy.h"
#include "ui/kit/controls.h"
#include "ui/mainwin/texts.h"
#include "ui/mainwin/view.h"
#include "ui/platform/clipboard.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::mainwin {

using platform::Align;
using platform::Element;
using platform::Frame;

std::string shareQuestion(int64_t rows, std::string_view name) {
  return "Send " + plural(rows, "row", "rows") + " from " + std::string(name) + " to the assistant?";
}

std::string shareColumns(const std::vector<std::string>& columns) {
  return "Columns " + Join(columns, ", ") + ". This is production data, and it will leave this computer.";
}

std::string shareSend(int64_t rows) { return "Send " + plural(rows, "row", "rows"); }

std::string aiKeyPrefix(const app::ChatMessage* m) { return fmt::format("{}/", fmt::ptr(m)); }

namespace {

bool sameMessages(const std::vector<std::weak_ptr<app::ChatMessage>>& was,
                  const std::vector<std::shared_ptr<app::ChatMessage>>& now) {
  if (was.size() != now.size()) return false;
  for (size_t i = 0; i < now.size(); i++) {
    if (was[i].owner_before(now[i]) || now[i].owner_before(was[i])) return false;
  }
  return true;
}

// Drops the entries whose key does not begin with one of the prefixes.
template <typename Map>
void pruneKeyed(Map& m, const std::set<std::string, std::less<>>& prefixes) {
  for (auto it = m.begin(); it != m.end();) {
    std::string_view key = it->first;
    size_t slash = key.find('/');
    bool live = slash != std::string_view::npos && prefixes.contains(key.substr(0, slash + 1));
    it = live ? std::next(it) : m.erase(it);
  }
}

}  // namespace

void pruneAIView(aiView& av, const std::vector<std::shared_ptr<app::ChatMessage>>& msgs) {
  if (sameMessages(av.prunedFor, msgs)) return;
  av.prunedFor.assign(msgs.begin(), msgs.end());
  if (av.md.empty() && av.ruleOff.empty() && av.charts.empty() && av.frames.empty()) return;
  std::set<std::shared_ptr<app::ChatMessage>> live(msgs.begin(), msgs.end());
  std::erase_if(av.md, [&](const auto& e) { return !live.contains(e.first); });
  std::erase_if(av.ruleOff, [&](const auto& e) { return !live.contains(e.first); });
  if (av.charts.empty() && av.frames.empty()) return;
  std::set<std::string, std::less<>> prefixes;
  for (const auto& m : msgs) prefixes.insert(aiKeyPrefix(m.get()));
  pruneKeyed(av.charts, prefixes);
  // A preview's web view is closed when its record goes.
  pruneKeyed(av.frames, prefixes);
}

void AssistantPart::aiPrune(aiView& av, const std::vector<std::shared_ptr<app::ChatMessage>>& msgs) { pruneAIView(av, msgs); }

void AssistantPart::aiRulesDialog(Frame& f, const std::shared_ptr<app::OpenConn>& oc, app::Assistant& as, aiView& av) {
  if (av.rules.Open) {
    // A draft replaces the text once, as it arrives; later edits stay.
    if (!as.RulesDraft().empty() && as.RulesDraft() != av.draftSeen) {
      av.rules.Text = as.RulesDraft();
      av.draftSeen = as.RulesDraft();
    }
    std::string err = as.DraftErr() ? sentence(as.DraftErr()->Message())
                      : as.RulesErr() ? sentence(as.RulesErr()->Message())
                                      : std::string();
    bool canDraft = aiAccount().AIReady().first;
    auto scope = f.Scope("ai-rules");
    auto r = panes::AIRulesDialog(f, av.rules, oc->Profile.Name, as.Drafting(), err, canDraft);
    if (r.Draft) {
      av.draftSeen.clear();
      ai().DraftAIRules(oc);
    } else if (r.Stop) {
      ai().StopDraft(oc);
    } else if (r.Save) {
      std::string text = av.rules.Text;
      std::string name = oc->Profile.Name;
      std::string key = oc->ID();
      std::weak_ptr<bool> alive = alive_;
      std::weak_ptr<app::OpenConn> woc = oc;
      av.rules.Saved(text);
      av.rules.Open = false;
      ai().SaveAIRules(oc, text, [this, alive, woc, key, name, text](std::optional<Error> err) {
        if (!alive.lock()) return;
        if (!err) {
          Toast("Saved the rules for " + name);
          return;
        }
        // Nothing typed is lost: the dialog opens again on the text, against
        // the rules the assistant holds now, and shows why. A dialog opened
        // again meanwhile keeps what is being typed in it.
        connView* cv = sv_.findConn(key);
        auto live = woc.lock();
        if (!cv || !live || !live->ai) {
          Toast("The rules for " + name + " were not saved: " + err->Message());
          return;
        }
        aiView& v = cv->ai;
        if (v.rules.Open) return;
        v.rules.Show(live->ai->Rules());
        v.rules.Text = text;
        v.draftSeen.clear();
      });
      as.TakeDraft();
    } else if (r.Explore) {
      ai().StopDraft(oc);
      as.TakeDraft();
      if (!win_.assistantOpen()) win_.showAssistant(true);
      exploreForRules(oc);
    } else if (r.Cancel) {
      ai().StopDraft(oc);
      as.TakeDraft();
    }
  }
  aiSourceDialog(f, av);
}

void AssistantPart::aiSourceDialog(Frame& f, aiView& av) {
  auto scope = f.Scope("ai-source");
  if (!panes::AISourceDialog(f, av.source)) return;
  Toast(kit::CopyText(av.source.Text, "Copied", "the source").Toast);
}

void AssistantPart::aiShareAsk(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                      const app::ShareAsk& ask) {
  auto scope = f.Scope("share-ask");
  auto card = f.Column()
                  .Key("share-ask")
                  .Padding(12, 0, 12, 8)
                  .Shrink(0)
                  .SetRole(platform::Role::Group)
                  .Label("Share results");
  auto box = f.Column().Radius(8).Border(1, tk.Line).Background(tk.Milk).Clip();
  auto text = f.Column().Padding(12, 10, 12, 10).Gap(2);
  text.Add(f.Text(shareQuestion(ask.Rows, oc->Profile.Name)).FontWeight(600).TextColor(tk.Hide).Wrap());
  text.Add(f.Text(shareColumns(ask.Columns)).FontSize(12.5f).TextColor(tk.Muted).Wrap());
  box.Add(text);
  box.Add(f.Row().Height(1).Shrink(0).Background(tk.Line));
  auto bar = f.Row().Padding(8, 6, 8, 6).Gap(6).JustifyContent(platform::Justify::End).AlignItems(Align::Center)
                 .Background(tk.Chrome);
  bool keep = false, send = false;
  {
    auto s = f.Scope("keep");
    auto b = kit::Button(f, "Keep them here", {.Small = true});
    keep = b.Clicked();
    bar.Add(b);
  }
  {
    auto s = f.Scope("send");
    auto b = kit::Button(f, shareSend(ask.Rows), {.Style = kit::ButtonPrimary, .Small = true});
    send = b.Clicked();
    bar.Add(b);
  }
  box.Add(bar);
  card.Add(box);
  into.Add(card);
  if (keep) {
    ai().AnswerShare(oc, false);
  } else if (send) {
    ai().AnswerShare(oc, true);
  }
}

}  // namespace bexlune::ui::mainwin
