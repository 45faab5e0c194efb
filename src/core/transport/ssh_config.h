#pragma once
// The user's SSH client configuration (ssh_config) and the route of hops it
// gives a profile: our own reader, so no library ever reads these files or
// runs a ProxyCommand on its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/transport/options.h"

namespace bexlune::transport {

// One parsed ssh_config file (with its Include files folded in).
class SSHConfigFile {
 public:
  // Parses the bytes of the file at `path`. Relative Include paths are read
  // from the directory of `path`, also inside included files; "~" is `home`.
  static Result<SSHConfigFile> Decode(std::string_view bytes, const std::string& path, const std::string& home);

  // The first value this file gives `keyword` for `alias`, or "".
  std::string Get(std::string_view alias, std::string_view keyword) const;
  // Every value of `keyword` for `alias`, in file order.
  std::vector<std::string> GetAll(std::string_view alias, std::string_view keyword) const;

 private:
  struct Entry {
    // Each element is the pattern list of one enclosing Host line (the
    // file's own and those of Host blocks around an Include); all must match.
    std::vector<std::vector<std::string>> hosts;
    bool never = false;  // under a Match block we do not evaluate
    std::string keyword;  // lower case
    std::string value;
  };
  friend struct SSHConfigParser;
  bool applies(const Entry& e, std::string_view alias) const;
  std::vector<Entry> entries_;
};

// True when `host` matches the ssh_config Host pattern list (patterns with
// "*" and "?", "!" negating), compared without regard to letter case.
bool MatchHostPatterns(const std::vector<std::string>& patterns, std::string_view host);
// One glob pattern ("*", "?") against a text, ASCII case folded.
bool MatchPattern(std::string_view pattern, std::string_view text);

// One hop to connect.
struct SSHHop {
  std::string Alias;
  std::string HostName;
  int Port = 22;
  std::string User;
  std::vector<std::string> IdentityFiles;
  bool IdentitiesOnly = false;
  std::string HostKeyAlias;
  std::optional<std::vector<std::string>> KnownHosts;
  bool FromConfig = false;

  std::string Addr() const;
  std::string Name() const;
  std::string keyHost() const;
};

// One hop of the route preview.
struct SSHRouteHop {
  std::string Alias;
  std::string HostName;
  int Port = 0;
  std::string User;
  std::vector<std::string> KeyFiles;
  bool FromConfig = false;
  std::string Addr() const;
};

// The parsed files of one resolution.
class SSHConfig {
 public:
  static Result<SSHConfig> Load(const std::vector<std::string>& paths, const std::string& home);
  // A configuration from files already parsed (tests).
  SSHConfig(std::vector<SSHConfigFile> files, std::string home, std::string localUser)
      : files_(std::move(files)), home_(std::move(home)), localUser_(std::move(localUser)) {}

  std::string get(std::string_view alias, std::string_view keyword) const;
  std::vector<std::string> getAll(std::string_view alias, std::string_view keyword) const;
  std::string expand(std::string_view text, const SSHHop& hop) const;
  Result<SSHHop> resolve(const std::string& alias, const std::string& user, int port) const;
  // The hops to reach `host`, first jump host first, the host last.
  Result<std::vector<SSHHop>> chain(const std::string& host, const std::string& user, int port,
                                    const std::string& jumps, int depth) const;
  // The most hops a route may have.
  static constexpr int kMaxHops = 16;

  const std::string& home() const { return home_; }
  const std::string& localUser() const { return localUser_; }

 private:
  // chain, counting in `hops` every hop expanded so far, so that jump lists
  // naming each other many times over cannot grow the route without end.
  Result<std::vector<SSHHop>> chain(const std::string& host, const std::string& user, int port,
                                    const std::string& jumps, int depth, int& hops) const;

  std::vector<SSHConfigFile> files_;
  std::string home_;
  std::string localUser_;
};

// The configuration files to read: `configured` when set (even empty),
// else ~/.ssh/config then /etc/ssh/ssh_config.
std::vector<std::string> sshConfigFiles(const std::optional<std::vector<std::string>>& configured,
                                        const std::string& home);

// The route preview of a profile being edited; reads files only.
Result<std::vector<SSHRouteHop>> ResolveSSH(std::string_view host, std::string_view user, int port,
                                            std::string_view jumps,
                                            const std::optional<std::vector<std::string>>& configFiles,
                                            const std::string& homeOption);

// The same with the configuration files and home directory of the options.
Result<std::vector<SSHRouteHop>> ResolveSSH(std::string_view host, std::string_view user, int port,
                                            std::string_view jumps, const SSHOptions& options);

// "host:port", with IPv6 literals in brackets.
std::string joinHostPort(std::string_view host, int port);
// "~/rel" for a path under home, for messages; otherwise the path.
std::string tildePath(const std::string& path, const std::string& home);
// This machine's user name (the account's, else $USER).
std::string localUser();
// The user's home directory, or "" when the system cannot tell.
std::string userHome();

}  // namespace bexlune::transport
