#pragma once
// The ChatGPT sign-in: OAuth 2.0 authorization code with PKCE (S256), the
// browser redirected back to a small HTTP server on the loopback interface,
// port 1455; the code exchanged for tokens at the token endpoint; renewal
// with the refresh token. Nothing is kept here: the caller stores the
// Credential.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "core/ai/chatgpt/credential.h"

namespace bexlune::ai::chatgpt {

inline const Error ErrCallbackPortBusy = Error::Sentinel(
    "Port 1455 is in use, probably by a Codex CLI login. Finish or cancel it, then try again.");
inline const Error ErrSignInCanceled = Error::Sentinel("ChatGPT sign-in canceled");

// The sign-in server's registration. Real values by default; tests point
// them at loopback stand-ins. The client identifier is public, not a secret.
inline std::string AuthorizeEndpoint = "https://auth.openai.com/oauth/authorize";
inline std::string TokenEndpoint = "https://auth.openai.com/oauth/token";
inline std::string ClientID = "app_EMoamEEZ73f0CkXaXp7hrann";
inline std::string AuthClaim = "https://api.openai.com/auth";
inline std::string ProfileClaim = "https://api.openai.com/profile";
// The redirect comes back to RedirectHost (written by name) on CallbackPort;
// the server listens on 127.0.0.1 (and ::1 when it can). Port 0 (tests that
// must not hold 1455) takes any free port.
inline std::string RedirectHost = "localhost";
inline int CallbackPort = 1455;
// How long a sign-in waits for the browser, and a token request's limit.
inline std::chrono::milliseconds LoginLimit = std::chrono::minutes(10);
inline std::chrono::milliseconds TokenTimeout = std::chrono::seconds(30);

// Shows an address in the person's browser.
using OpenFunc = std::function<Status(const std::string& url)>;

// Signs in through the browser; blocks until the sign-in ended (at most
// LoginLimit). Ends with ErrSignInCanceled when ctx is cancelled.
Result<Credential> Login(const bexlune::Context& ctx, const OpenFunc& open);

// The authorization address for a PKCE challenge and a state (the redirect
// naming CallbackPort, or the port a sign-in actually bound).
std::string AuthorizationURL(std::string_view challenge, std::string_view state);
std::string AuthorizationURLFor(std::string_view challenge, std::string_view state, int port);

// Renews c with its refresh token.
Result<Credential> Refresh(const bexlune::Context& ctx, const Credential& c);

// The redirect address for a callback port.
std::string RedirectURI(int port);

}  // namespace bexlune::ai::chatgpt
