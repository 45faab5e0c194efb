#pragma once
// Assistant pages around the page kit: the page data of an artifact block
// taken from the result of the query it names, and the process-wide page
// host that serves pages and the kit's files behind the "bexlune-artifact"
// scheme. The host is the one piece of the assistant other threads call:
// the web view's scheme handler may run anywhere, under the host's lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/assistant/assistant.h"
#include "base/error.h"
#include "core/ai/artifact/artifact.h"
#include "core/ai/blocks.h"
#include "core/driver/driver.h"

namespace bexlune::app {

// The query a page draws has no finished result (none yet, or still
// running); the main window offers to run it instead of showing a failure.
inline const Error ErrArtifactNotRun = Error::Sentinel("the query it draws has not run");

inline constexpr std::string_view ArtifactScheme = "bexlune-artifact";

// "number" for int, float and decimal; "bool"; "time"; "text" for the rest.
std::string artifactKind(driver::Kind k);

// The page data of an artifact block of a message, without the theme.
Result<ai::artifact::PageData> artifactData(ChatMessage& m, const ai::Block& b);
// The page for the in-app view.
Result<std::string> ArtifactPage(ChatMessage& m, const ai::Block& b, const ai::artifact::PageTheme& theme);
// The self-contained page for saving as a file.
Result<std::string> ArtifactExport(ChatMessage& m, const ai::Block& b, const ai::artifact::PageTheme& theme);

// One request of the scheme as the web view hands it over.
struct ArtifactRequest {
  std::string Method;  // "GET", ...
  std::string URI;     // the whole address
};

// The answer: a status, headers, and the bytes (a page held by the host or
// a kit file embedded in the program; both outlive the response).
struct ArtifactResponse {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string ContentType;
  std::shared_ptr<const std::string> Page;  // set for a page
  std::span<const std::uint8_t> File;       // or a kit file
  std::string Text;                         // or a short text (errors)

  std::string_view Body() const;
  // The first header of that name (exact spelling), or "".
  std::string_view Header(std::string_view name) const;
};

// The address part of a scheme URI: host and path ("" when absent), or
// nullopt when the URI is not of the scheme.
struct ArtifactAddress {
  std::string Host;
  std::string Path;
};
std::optional<ArtifactAddress> parseArtifactURI(std::string_view uri);

class ArtifactHost {
 public:
  // A web page object of the web view (compared, never dereferenced).
  using Page = const void*;
  // Answers the key the page that made the request may load ("" without a page).
  using OwnerOf = std::function<std::string()>;

  // Stores a page under a fresh key ("a<n>-<8 hex digits>") and answers it.
  std::string put(std::string html);
  // Forgets a key; with a page, also that page's ownership when it is of this key.
  void drop(const std::string& key, Page page = nullptr);
  // The page now owns key: it may load that key's document and files.
  void own(Page page, const std::string& key);
  // The key a page owns, or "".
  std::string ownerKey(Page page) const;
  // Answers one request. Safe from any thread.
  ArtifactResponse serve(const ArtifactRequest& req, const OwnerOf& owner) const;
  // Keys held (tests).
  size_t size() const;

  // "bexlune-artifact://" + key + "/".
  static std::string address(std::string_view key);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> pages_;
  std::map<Page, std::string> owners_;
  uint64_t count_ = 0;
};

// The one host of the process.
ArtifactHost& artifactHost();

}  // namespace bexlune::app
