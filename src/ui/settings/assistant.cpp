// The Assistant page: provider, model, endpoint, workspace, the API key and
// ChatGPT rows, role, run mode, what a question carries, replies and chats.

#include <strings.h>

#include <cctype>

#include "app/assistant/aiaccount.h"
#include "base/secret.h"
#include "base/text.h"
#include "core/ai/codex.h"
#include "core/ai/persona.h"
#include "core/ai/provider.h"
#include "ui/kit/controls.h"
#include "ui/settings/settings.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::settings {

namespace {

// The endpoint row uses this both in its help text and in its text field, so the two cannot drift
// apart.
constexpr std::string_view kLocalBase = "http://localhost:11434/v1";

platform::FontStyle small(float size = 12, float weight = 400) {
  platform::FontStyle fs;
  fs.Size = size;
  fs.Weight = weight;
  return fs;
}

// A small text button in the danger colour.
bool dangerLink(Frame& f, Element& into, std::string_view key, std::string_view text, std::string_view label) {
  const auto& tk = theme::Of(f);
  auto b = f.Text(text, small(12, 500));
  // The element is plain text, so the button role, label and focus are set by hand; without them
  // the keyboard and assistive tools would meet ordinary text instead of something to press.
  b.Key(key).TextColor(tk.Danger).SetRole(platform::Role::Button).Label(label).Focusable().PointerCursor(
      platform::Cursor::Hand);
  bool clicked = b.Clicked();
  into.Add(b);
  return clicked;
}

// Builds the help from the persona list, so a persona added there appears here by itself. A name
// "Analyst" with the brief "Finds trends" would add " Analyst: finds trends." to the opening
// sentence.
std::string rolesHelp() {
  std::string out = "The role a new chat answers in: the goal it works toward, its point of view and its voice.";
  for (const auto& p : ai::Personas()) {
    std::string brief(p.Brief());
    // The brief follows a colon, hence the small first letter. The cast matters because tolower is
    // undefined for negative values, which a plain char can hold for a non-ASCII byte; the empty
    // check guards the index.
    if (!brief.empty()) brief[0] = char(std::tolower(static_cast<unsigned char>(brief[0])));
    out += " " + std::string(p.Name()) + ": " + brief + ".";
  }
  return out + " The role menu beside Run queries changes it for one chat.";
}

// Matches the shape of an entry's hidden predicate, so it is passed as one directly below. The
// stored provider is "" for Anthropic, "openai" for a compatible endpoint or "chatgpt" for a plan.
bool onChatGPT(const Settings& s) { return s.AIProvider == "chatgpt"; }

}  // namespace

// One row state lives for the whole run and serves both the API key row and the ChatGPT row. They
// share busy and status, so a key being saved also disables signing in. The callbacks below
// capture this, which stays valid after the page is gone because the object is static.
KeyRow& keyRow() {
  static KeyRow row;
  return row;
}

void KeyRow::clearDraft() {
  // The typed key does not stay behind in freed memory.
  if (!draft.empty()) explicit_bzero(draft.data(), draft.size());
  // Must come after the wipe: clear sets the size to 0, and the wipe takes its length from size().
  draft.clear();
}

// Draws the key field with Save, and under it a state line with Remove. It runs anew for each
// frame, so whatever must outlast a frame (draft, busy, status) is kept in the KeyRow.
void KeyRow::control(Frame& f, Element& into) {
  if (!account) return;
  account->CheckAIKey();
  const auto& tk = theme::Of(f);
  // False while the keyring has not been read yet. That is kept apart from "no key", so the row
  // does not claim that none is stored before it knows.
  bool known = account->AIReady().second;
  bool stored = known && account->aiKey().has;
  auto col = f.Column();
  col.Gap(4);
  auto line = f.Row();
  line.Gap(8).AlignItems(platform::Align::Center);
  // The input edits draft in place, and a stored key is never put into it: the row only says that
  // one exists. The field is disabled while a save or removal is under way.
  auto field = f.TextInput("ai-key", draft, stored ? "Replace the key" : "Paste a key",
                           {.Password = true, .Disabled = busy});
  field.El.Width(170).Label("Assistant API key");
  line.Add(kit::styleInput(f, field.El, field.El.Focused()));
  // A trimmed copy, so a pasted key loses stray spaces or newlines, and a draft of blanks alone
  // counts as empty and leaves Save disabled. Being separate from draft, it survives clearDraft
  // below.
  std::string key(TrimSpace(draft));
  // The copy above is made on each frame the row draws, not just when saving, so a destructor
  // zeroes what it still holds however the function is left.
  struct Wipe {
    std::string& s;
    ~Wipe() {
      if (!s.empty()) explicit_bzero(s.data(), s.size());
    }
  } wipe{key};
  bool save = false;
  {
    auto scope = f.Scope("ai-key-save");
    auto b = kit::Button(f, "Save", {.Disabled = busy || key.empty()});
    save = b.Clicked();
    line.Add(b);
  }
  col.Add(line);
  if (save && !busy && !key.empty()) {
    // Set before the call, so that the callback is what clears it, even if it were to run at once.
    // The draft is wiped here without waiting for the result, so after a failure the key has to be
    // typed again.
    busy = true;
    clearDraft();
    account->SetAIKey(Secret(std::move(key)), [this](std::optional<Error> err) {
      busy = false;
      status = err ? "Not kept: " + err->Message() : "Kept in the system keyring.";
    });
    // The field and button of this frame were built while busy was still false; another frame is
    // needed to show them disabled.
    f.Redraw();
  }
  // The outcome of the last action wins over the state worked out from the keyring. It stays until
  // another action replaces it, a sign-in starts or the provider is changed.
  std::string state = status;
  if (state.empty()) {
    state = !known ? "Reading the system keyring…" : stored ? "A key is kept in the system keyring." : "No key kept.";
  }
  auto stateLine = f.Row();
  stateLine.Gap(8).AlignItems(platform::Align::Center);
  stateLine.Add(f.Text(state, small()).TextColor(tk.Muted));
  // The link draws itself when called, so the order of the conditions matters: with no stored key,
  // or while busy, the call is skipped and no link appears. That also keeps Remove out of the
  // frame in which Save was pressed.
  if (stored && !busy &&
      dangerLink(f, stateLine, "ai-key-remove", "Remove", "Remove the assistant's API key")) {
    busy = true;
    // Removal goes through the same call as saving, with an empty Secret in place of a key.
    account->SetAIKey(Secret(), [this](std::optional<Error> err) {
      busy = false;
      status = err ? "Not removed: " + err->Message() : "Removed.";
    });
    f.Redraw();
  }
  col.Add(stateLine);
  into.Add(col);
}

// Draws one of three states, tested in this order: a sign-in waiting for the browser, a signed-in
// account, or the offer to sign in. The pending sign-in is asked of the account and not held in
// busy, which here covers only signing out and the key row's work.
void KeyRow::chatgpt(Frame& f, Element& into) {
  if (!account) return;
  account->CheckAIKey();
  const auto& tk = theme::Of(f);
  bool known = account->AIReady().second;
  auto col = f.Column();
  col.Gap(4);
  if (account->ChatGPTSigningIn()) {
    col.Add(f.Text("Waiting for the browser…", small(12.5f)).TextColor(tk.Muted));
    auto scope = f.Scope("ai-chatgpt-cancel");
    if (kit::Button(f, "Cancel").Clicked()) {
      account->CancelChatGPTSignIn();
      f.Redraw();
    }
  } else if (auto acct = account->SignedInAccount()) {
    col.Add(f.Text(acct->Email.empty() ? "ChatGPT account" : acct->Email, small(13, 500)).Ellipsis());
    auto plan = f.Row();
    plan.Gap(8).AlignItems(platform::Align::Center);
    std::string name = acct->PlanName();
    // A plan name "Plus" reads "ChatGPT Plus plan"; an account without a plan name gets the
    // general wording.
    plan.Add(f.Text(name.empty() ? "Signed in with ChatGPT" : "ChatGPT " + name + " plan", small()).TextColor(tk.Muted));
    if (!busy && dangerLink(f, plan, "ai-chatgpt-out", "Sign out", "Sign out of ChatGPT")) {
      busy = true;
      account->SignOutChatGPT([this](std::optional<Error> err) {
        busy = false;
        status = err ? "Not signed out: " + err->Message() : "Signed out.";
      });
      f.Redraw();
    }
    col.Add(plan);
  } else {
    bool in = false;
    {
      auto scope = f.Scope("ai-chatgpt-in");
      auto b = kit::Button(f, "Sign in with ChatGPT", {.Style = kit::ButtonButter, .Disabled = !known || busy});
      in = b.Clicked();
      col.Add(b.AlignSelf(platform::Align::Start));
    }
    // Repeats the button's disabled condition, so a sign-in cannot start before the keyring has
    // been read or during another operation.
    if (in && known && !busy) {
      // Drops the message of an earlier attempt, which would otherwise hide the state line's own
      // text.
      status.clear();
      // Only a failure is written to status. After a success the signed-in branch above takes over
      // as soon as the account reports one.
      account->SignInChatGPT([this](std::optional<Error> err) {
        if (err) status = "Not signed in: " + err->Message();
      });
      f.Redraw();
    }
    std::string state = !status.empty() ? status : known ? "Not signed in." : "Reading the system keyring…";
    col.Add(f.Text(state, small()).TextColor(tk.Muted));
  }
  into.Add(col);
}

// Builds the entries first and arranges them into titled blocks at the end. Most are bound to one
// Settings field; provider, key and account are put together by hand because they touch more than
// one field or none.
Section assistantSection() {
  Section sec{.id = "assistant", .title = "Assistant", .group = "Assistant", .icon = "sparkle"};
  // The model help below reads entries 0, 1 and 2, so the list must keep at least three names.
  const auto& gpt = ai::KnownChatGPTModels;

  Entry provider = row("ai-provider", "Provider",
                       "Where questions go. A local model works through an OpenAI-compatible endpoint. A ChatGPT plan "
                       "(Plus, Pro, Business) signs in through the browser and counts toward the plan's usage limits.",
                       "ai anthropic claude openai chatgpt codex plan subscription local model llm endpoint");
  provider.changed = [](const Settings& s, const Settings& d) { return s.AIProvider != d.AIProvider; };
  // A model name means something to one provider only, so resetting the provider clears it too.
  // The early return matters: with the provider already at its default, a reset leaves the chosen
  // model alone.
  provider.reset = [](Settings& s, const Settings& d) {
    if (s.AIProvider == d.AIProvider) return;
    s.AIProvider = d.AIProvider;
    s.AIModel.clear();
  };
  provider.control = [](Frame& f, Element& into, Settings& s) {
    // Select writes through the pointer, so the old value is copied first to notice a change.
    // Going from "openai" to "chatgpt" then clears the model and the shared status, or a
    // "Removed." about the API key would show up under the ChatGPT account.
    std::string before = s.AIProvider;
    auto scope = f.Scope("ai-provider");
    into.Add(kit::Select(f, "Assistant provider", &s.AIProvider,
                         {{"", "Anthropic API"}, {"openai", "OpenAI-compatible"}, {"chatgpt", "ChatGPT plan"}})
                 .Width(180));
    if (s.AIProvider != before) {
      s.AIModel.clear();
      keyRow().status.clear();
    }
  };

  // Bound with an empty control, because a field control receives only its own field, while this
  // one has to see the provider as well. The real control is assigned just below and takes the
  // whole Settings.
  Entry model = bind(row("ai-model", "Model",
                         "Asked for every connection's chat. Empty uses " + ai::DefaultAnthropicModel +
                             " on the Anthropic API and " + gpt[0] + " on a ChatGPT plan, where a model such as " +
                             gpt[1] + " or " + gpt[2] + " may end in :low, :medium or :high to set the reasoning effort.",
                         "ai claude opus sonnet haiku gpt codex model effort"),
                     &Settings::AIModel, FieldControl<std::string>{});
  // Chooses the editor by provider: a fixed list for "", a text field with a possible warning for
  // "chatgpt", and a free text field for any other value, "openai" among them.
  model.control = [](Frame& f, Element& into, Settings& s) {
    if (s.AIProvider.empty()) {
      std::vector<kit::Option<std::string>> opts{{"", ai::DefaultAnthropicModel + " (default)"}};
      for (std::string_view m : {"claude-sonnet-5-5", "claude-haiku-5-5", "claude-fable-5-1"})
        opts.push_back({std::string(m), std::string(m)});
      auto scope = f.Scope("ai-model");
      into.Add(kit::Select(f, "Assistant model", &s.AIModel, opts).Width(220));
    } else if (onChatGPT(s)) {
      auto col = f.Column();
      col.Gap(4);
      // textField returns a control, which is called at once with the column and the field it
      // edits.
      textField("ai-model-chatgpt", "ChatGPT model", ai::KnownChatGPTModels[0], 220)(f, col, &s.AIModel);
      // An empty model stands for the default, so there is no name to look up a note for.
      std::string note = s.AIModel.empty() ? "" : ai::ModelNote(s.AIModel);
      if (!note.empty()) {
        const auto& tk = theme::Of(f);
        auto n = f.Row();
        n.Key("ai-model-note").Gap(6).MaxWidth(260).TextColor(tk.Danger).SetRole(platform::Role::Status).Label(note);
        n.Add(kit::Icon(f, "alert"));
        n.Add(f.Text(note, small()).Wrap());
        col.Add(n);
      }
      into.Add(col);
    } else {
      textField("ai-model-text", "Assistant model name", "llama3.1", 220)(f, into, &s.AIModel);
    }
  };

  Entry base = bind(row("ai-base", "Endpoint",
                        "The OpenAI-compatible server's base URL, where /chat/completions is: " + std::string(kLocalBase) +
                            " for Ollama. For the Anthropic API, leave it empty unless you go through a proxy.",
                        "ai url base openai local ollama lm studio proxy"),
                    &Settings::AIBaseURL, textField("ai-base", "Assistant endpoint", std::string(kLocalBase), 260));
  base.hidden = onChatGPT;

  Entry workspace = bind(row("ai-workspace", "Workspace",
                             "The Anthropic workspace requests are billed to, sent as the anthropic-workspace-id header. "
                             "Empty uses the API key's own workspace.",
                             "ai anthropic workspace id billing organization"),
                         &Settings::AIWorkspaceID,
                         textField("ai-workspace", "Anthropic workspace ID", "wrkspc_01...", 260));
  // Shown for the Anthropic API alone, whose provider value is the empty string.
  workspace.hidden = [](const Settings& s) { return !s.AIProvider.empty(); };

  Entry key = row("ai-key", "API key",
                  "Kept in the system keyring and read for each request. Never written to bexlune.db, never logged. A "
                  "local model may need none.",
                  "ai secret token keyring keychain anthropic openai");
  key.hidden = onChatGPT;
  // The key is not part of Settings, so the Settings argument goes unused and the entry is given
  // no changed or reset of its own.
  key.control = [](Frame& f, Element& into, Settings&) { keyRow().control(f, into); };

  Entry account = row("ai-chatgpt", "ChatGPT account",
                      "Sign in through the browser, as OpenAI's Codex CLI does. The sign-in is kept in the system "
                      "keyring and renewed as it expires; never written to bexlune.db, never logged.",
                      "ai chatgpt openai codex sign in login plan plus pro business");
  // The exact opposite of the API key row's condition, so one of the two credential rows shows at
  // a time.
  account.hidden = [](const Settings& s) { return !onChatGPT(s); };
  account.control = [](Frame& f, Element& into, Settings&) { keyRow().chatgpt(f, into); };

  std::vector<kit::Option<std::string>> roles;
  // The persona's String() is what gets stored in the setting; its Name() is only what the list
  // shows.
  for (const auto& p : ai::Personas()) roles.push_back({p.String(), std::string(p.Name())});
  Entry role = bind(row("ai-role", "Default role", rolesHelp(),
                        "ai role persona voice bi analyst data developer ceo cfo coo executive finance operations"),
                    &Settings::AIPersona, dropDown("ai-role", "Default role for new chats", roles, 180));

  // An empty AIRunMode is Manual, so a setting without a value selects the mode in which nothing
  // runs by itself.
  Entry run = bind(
      row("ai-run", "Run queries",
          "Manual: nothing runs until you press Run, or stage a write and commit it. Reads automatically: the "
          "read-only queries of a reply run as soon as it is complete, in order (read-only at the database, 200 rows), "
          "and their results go to the assistant, which carries on with them: those rows leave this computer, as a "
          "result you share does (a production connection asks first). Reads and writes: its writes commit too, each "
          "in a transaction of its own, logged as ai. Writes are still only staged on a production, read-only or "
          "safe-mode connection, and DROP and TRUNCATE always wait for review.",
          "ai auto automatic run execute agent mode read write commit"),
      &Settings::AIRunMode,
      dropDown("ai-run", "How the assistant's queries run",
               {{"", "Manual"}, {"reads", "Reads automatically"}, {"all", "Reads and writes"}}, 180));

  Entry samples = bind(
      row("ai-samples", "Send sample rows",
          "Up to 5 rows of each relevant table go with a question. Never for a production connection or one in safe "
          "mode. Off, only the schema and your words are sent; rows go only when you share a result, or when Run "
          "queries shares the results of its automatic runs.",
          "ai data rows privacy"),
      &Settings::AISampleRows, onOff("ai-samples", "Send sample rows with questions"));
  Entry confirmShare = bind(row("ai-confirm", "Ask before sharing production rows",
                                "Share result with AI on a production connection names the rows and columns before "
                                "they leave this computer.",
                                "ai share result production privacy"),
                            &Settings::AIConfirmShare, onOff("ai-confirm", "Confirm before sharing production rows"));
  Entry charts = bind(row("ai-charts", "Draw charts",
                          "Chart blocks draw natively from a result you ran. Off, they show their spec.",
                          "ai chart graph plot visualise"),
                      &Settings::AICharts, onOff("ai-charts", "Draw the assistant's charts"));
  Entry artifacts = bind(row("ai-artifacts", "Artifacts",
                             "Pages that use D3, Plot and Bexlune's components, in a sandboxed web view: no network, "
                             "no access to Bexlune, only the rows they draw. Off, the block shows its source.",
                             "ai artifact d3 plot web view html sandbox"),
                         &Settings::AIArtifacts, onOff("ai-artifacts", "Show the assistant's artifacts"));
  // The choices are bare numbers, and chatDaysLabel supplies the wording for them.
  Entry chatDays = bind(row("ai-days", "Keep chats for",
                            "Chats are kept on this computer, per connection, and deleted this long after their last "
                            "message: now when you change it, then at each start. Rows you shared are never kept.",
                            "ai chat history retention days delete"),
                        &Settings::AIChatDays,
                        choose("ai-days", "Days to keep chats", {1, 7, 30, 90, 365, 0}, chatDaysLabel));

  // Hidden rows are listed as well, since their predicates depend on the current provider. Besides
  // provider and model, the first block shows endpoint, workspace and key for "", endpoint and key
  // for "openai", and only the account row for "chatgpt".
  sec.blocks = {{"Provider", {provider, model, base, workspace, key, account}},
                {"Role", {role}},
                {"Running queries", {run}},
                {"What a question carries", {samples, confirmShare}},
                {"Replies", {charts, artifacts}},
                {"Chats", {chatDays}}};
  return sec;
}

}  // namespace bexlune::ui::settings
