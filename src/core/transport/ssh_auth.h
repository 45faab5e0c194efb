#pragma once
// Sign-in plans of SSH hops: key files (missing and wrong passphrases told
// apart, certificates beside the key), the ssh-agent's keys, passwords and
// keyboard-interactive, run on a libssh session in that order.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libssh/libssh.h>

#include "base/error.h"
#include "base/secret.h"
#include "core/transport/ssh_agent.h"
#include "core/transport/ssh_errors.h"

namespace bexlune::transport {

// A key file that does not exist (the file was optional).
inline const Error ErrKeyFileMissing = Error::Sentinel("file does not exist");
// An encrypted key file and no saved passphrase.
inline const Error ErrNeedsPassphrase = Error::Sentinel("needs a passphrase");

// A text libssh allocated (an exported key), freed with its owner.
struct SSHTextFree {
  void operator()(char* p) const { ssh_string_free_char(p); }
};
using SSHText = std::unique_ptr<char, SSHTextFree>;

// A key (private for signing, or a server's public key), freed with its
// owner.
class SSHKey {
 public:
  SSHKey() = default;
  explicit SSHKey(ssh_key k) : k_(k) {}
  SSHKey(SSHKey&& o) noexcept : k_(std::exchange(o.k_, nullptr)) {}
  SSHKey& operator=(SSHKey&& o) noexcept {
    std::swap(k_, o.k_);
    return *this;
  }
  ~SSHKey() {
    if (k_) ssh_key_free(k_);
  }
  ssh_key get() const { return k_; }
  // The public key in SSH wire form.
  std::string PublicBlob() const;

 private:
  ssh_key k_ = nullptr;
};

// Loads a private key file. `shown` is how messages name the file.
Result<SSHKey> loadKey(const std::string& path, const std::string& shown, bool required, const Secret& passphrase);
// The public key of path + ".pub", in wire form.
std::optional<std::string> pubOf(const std::string& path);

// The sign-in plan of one hop.
struct SSHAuthPlan {
  SSHAuthReport report;
  std::vector<SSHKey> presetKeys;
  std::vector<AgentKey> agentKeys;
  std::shared_ptr<AgentClient> agent;
  std::vector<SSHKey> fileKeys;
  std::optional<std::string> password;  // password, then keyboard-interactive

  // Runs the methods on a connected session (blocking mode). Fails with
  // ErrUnableToAuthenticate when the server accepted none; the server's
  // still-allowed methods are stored in report.allowed.
  Status Run(ssh_session s);
};

}  // namespace bexlune::transport
