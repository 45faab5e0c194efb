#pragma once
// The three providers behind New, for tests that build one directly.

#include <memory>
#include <string>

#include "core/ai/provider.h"

namespace bexlune::ai {

// The Anthropic Messages API. fallback asks for the server-side model
// fallback on every request.
struct AnthropicOptions {
  Secret Key;
  std::string Model;
  std::string BaseURL;  // trimmed; empty means AnthropicEndpoint
  std::string WorkspaceID;
  bool Fallback = false;
};
std::shared_ptr<const Provider> NewAnthropic(AnthropicOptions o);

// An OpenAI-compatible chat-completions endpoint; base has no trailing "/".
std::shared_ptr<const Provider> NewOpenAI(std::string base, std::string model, Secret key);

// The ChatGPT backend's responses endpoint (ChatGPTBackend).
std::shared_ptr<const Provider> NewCodex(std::string model, std::string effort, ChatGPTAuthFunc auth);

// How many times an Anthropic request is sent again after a failure that
// may pass, and the longest wait before one (a longer retry-after gives up).
inline int AnthropicRetries = 2;
inline std::chrono::milliseconds AnthropicMaxRetryWait{60000};
// The first wait before a retry without the server's retry-after; it
// doubles with each retry, up to 8 s.
inline std::chrono::milliseconds AnthropicBackoff{500};

}  // namespace bexlune::ai
