/*
 * Picks a model provider by the configuration's Kind and checks first what that branch needs, so a
 * missing endpoint, sign-in or key fails here. An empty Kind means Anthropic in both New and
 * SecretKey. CutText stands apart and shortens text by bytes.
 */
#include "core/ai/provider.h"

#include "base/text.h"
#include "core/ai/codex.h"
#include "core/ai/providers.h"

namespace bexlune::ai {

Result<std::shared_ptr<const Provider>> New(const Config& cfg) {
  if (cfg.Kind == "openai") {
    // Slashes are stripped before the empty check, so a base of "/" counts as no endpoint.
    std::string_view base = TrimSpace(cfg.BaseURL);
    while (base.ends_with('/')) base.remove_suffix(1);
    if (base.empty()) return Fail("no endpoint: set the base URL in Settings › Assistant");
    if (cfg.Model.empty()) return Fail("no model: set the model in Settings › Assistant");
    return NewOpenAI(std::string(base), cfg.Model, cfg.Key);
  }
  if (cfg.Kind == "chatgpt") {
    if (!cfg.ChatGPT) return Fail(ErrNotSignedIn);
    auto [name, effort] = SplitModel(cfg.Model);
    if (name.empty()) name = KnownChatGPTModels.front();
    return NewCodex(std::move(name), std::move(effort), cfg.ChatGPT);
  }
  if (cfg.Kind == "anthropic" || cfg.Kind.empty()) {
    if (cfg.Key.Empty()) return Fail(ErrNoAPIKey);
    AnthropicOptions o;
    o.Key = cfg.Key;
    o.Model = cfg.Model.empty() ? DefaultAnthropicModel : cfg.Model;
    o.BaseURL = std::string(TrimSpace(cfg.BaseURL));
    o.WorkspaceID = std::string(TrimSpace(cfg.WorkspaceID));
    // Tested on the trimmed URL, so one of blanks only still counts as the default endpoint.
    o.Fallback = o.BaseURL.empty() && !o.Model.starts_with("claude-haiku");
    return NewAnthropic(std::move(o));
  }
  return Fail(Errorf("unknown provider {}", Quote(cfg.Kind)));
}

std::string SecretKey(std::string_view kind) {
  return "ai." + std::string(kind.empty() ? std::string_view("anthropic") : kind);
}

std::string CutText(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // The mark comes on top of maxBytes.
  return std::string(TruncateUTF8(text, maxBytes)) + "…";
}

}  // namespace bexlune::ai
