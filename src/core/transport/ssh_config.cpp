#include "core/transport/ssh_config.h"

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/filekind.h"
#include "base/text.h"
#include "core/conn/profile.h"

namespace bexlune::transport {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxIncludeDepth = 16;

// Splits an ssh_config line's arguments: blanks separate, double quotes
// group, an unterminated quote is an error.
Result<std::vector<std::string>> splitArgs(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    if (i >= s.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        quoted = !quoted;
        i++;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg.push_back(c);
      i++;
    }
    if (quoted) return Fail(std::string("unterminated quote"));
    out.push_back(std::move(arg));
  }
  return out;
}

std::string joinArgs(const std::vector<std::string>& args, size_t from) {
  std::string v;
  for (size_t i = from; i < args.size(); i++) {
    if (!v.empty()) v += ' ';
    v += args[i];
  }
  return v;
}

std::string tildeExpand(const std::string& p, const std::string& home) {
  if (p == "~") return home;
  if (p.starts_with("~/")) return home + p.substr(1);
  return p;
}

Result<std::string> readFile(const std::string& path) { return ReadWholeFile(path, "a config file"); }

}  // namespace

bool MatchPattern(std::string_view pattern, std::string_view text) {
  // Iterative glob with backtracking on the last "*".
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      p++;
      t++;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  return p == pattern.size();
}

bool MatchHostPatterns(const std::vector<std::string>& patterns, std::string_view host) {
  bool matched = false;
  for (const auto& pat : patterns) {
    if (!pat.empty() && pat[0] == '!') {
      if (MatchPattern(std::string_view(pat).substr(1), host)) return false;
    } else if (MatchPattern(pat, host)) {
      matched = true;
    }
  }
  return matched;
}

struct SSHConfigParser {
  SSHConfigFile& out;
  std::string home;
  // Relative Include paths are read from the directory of the file the
  // resolution was given (~/.ssh for the user's file, /etc/ssh for the
  // system's), also inside included files, as ssh does.
  std::string includeDir;

  Status parse(std::string_view bytes, const std::string& path,
               const std::vector<std::vector<std::string>>& outer, bool outerNever, int depth) {
    std::vector<std::string> block;  // current Host patterns of this file
    bool inBlock = false;
    bool never = false;
    size_t lineNo = 0;
    size_t pos = 0;
    while (pos <= bytes.size()) {
      size_t nl = bytes.find('\n', pos);
      std::string_view line = bytes.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      pos = nl == std::string_view::npos ? bytes.size() + 1 : nl + 1;
      lineNo++;
      line = TrimSpace(line);
      if (line.empty() || line[0] == '#') continue;
      // keyword, then blanks and/or one "=".
      size_t k = 0;
      while (k < line.size() && line[k] != ' ' && line[k] != '\t' && line[k] != '=') k++;
      std::string keyword = ToLowerASCII(line.substr(0, k));
      std::string_view rest = line.substr(k);
      rest = TrimSpace(rest);
      if (!rest.empty() && rest[0] == '=') rest = TrimSpace(rest.substr(1));
      auto args = splitArgs(rest);
      if (!args) return Fail(Errorf("{} line {}: {}", path, lineNo, args.error().Message()));
      if (keyword == "host") {
        if (args->empty()) return Fail(Errorf("{} line {}: Host needs at least one pattern", path, lineNo));
        block = *args;
        inBlock = true;
        never = false;
        continue;
      }
      if (keyword == "match") {
        if (args->empty()) return Fail(Errorf("{} line {}: Match needs a condition", path, lineNo));
        // Only "Match all" is understood; other conditions never apply.
        inBlock = false;
        block.clear();
        never = !(args->size() == 1 && EqualFoldASCII((*args)[0], "all"));
        continue;
      }
      auto conds = outer;
      if (inBlock) conds.push_back(block);
      bool nv = outerNever || never;
      if (keyword == "include") {
        if (depth >= kMaxIncludeDepth) return Fail(Errorf("{} line {}: Include nested too deep", path, lineNo));
        for (const auto& a : *args) {
          std::string p = tildeExpand(a, home);
          if (!p.starts_with("/")) p = (fs::path(includeDir) / p).string();
          glob_t g{};
          int rc = ::glob(p.c_str(), 0, nullptr, &g);
          if (rc == 0) {
            for (size_t i = 0; i < g.gl_pathc; i++) {
              std::string inc = g.gl_pathv[i];
              auto data = readFile(inc);
              if (!data) {
                globfree(&g);
                return Fail(Errorf("{} line {}: {}", path, lineNo, data.error().Message()));
              }
              auto st = parse(*data, inc, conds, nv, depth + 1);
              if (!st) {
                globfree(&g);
                return st;
              }
            }
          }
          globfree(&g);
        }
        continue;
      }
      if (args->empty()) return Fail(Errorf("{} line {}: {} needs a value", path, lineNo, line.substr(0, k)));
      out.entries_.push_back({std::move(conds), nv, std::move(keyword), joinArgs(*args, 0)});
    }
    return Ok();
  }
};

Result<SSHConfigFile> SSHConfigFile::Decode(std::string_view bytes, const std::string& path, const std::string& home) {
  SSHConfigFile f;
  SSHConfigParser p{f, home, fs::path(path).parent_path().string()};
  auto st = p.parse(bytes, path, {}, false, 0);
  if (!st) return Fail(st.error());
  return f;
}

bool SSHConfigFile::applies(const Entry& e, std::string_view alias) const {
  if (e.never) return false;
  for (const auto& pats : e.hosts)
    if (!MatchHostPatterns(pats, alias)) return false;
  return true;
}

std::string SSHConfigFile::Get(std::string_view alias, std::string_view keyword) const {
  std::string kw = ToLowerASCII(keyword);
  for (const auto& e : entries_)
    if (e.keyword == kw && applies(e, alias)) return e.value;
  return "";
}

std::vector<std::string> SSHConfigFile::GetAll(std::string_view alias, std::string_view keyword) const {
  std::string kw = ToLowerASCII(keyword);
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (e.keyword == kw && applies(e, alias)) out.push_back(e.value);
  return out;
}

std::string joinHostPort(std::string_view host, int port) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  std::string h(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

std::string tildePath(const std::string& path, const std::string& home) {
  if (home.empty() || path.empty()) return path;
  std::error_code ec;
  fs::path rel = fs::path(path).lexically_relative(fs::path(home));
  if (rel.empty()) return path;
  std::string r = rel.generic_string();
  if (r.starts_with("..")) return path;
  if (r == ".") return "~";
  return "~/" + r;
}

std::string localUser() {
  struct passwd pw {};
  struct passwd* res = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_name && *res->pw_name)
    return res->pw_name;
  const char* u = std::getenv("USER");
  return u ? u : "";
}

std::string userHome() {
  struct passwd pw {};
  struct passwd* res = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir && *res->pw_dir)
    return res->pw_dir;
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

std::string SSHHop::Addr() const { return joinHostPort(HostName, Port); }

std::string SSHHop::Name() const {
  if (HostName == Alias) {
    if (Port == 22) return User + "@" + Alias;
    return User + "@" + joinHostPort(HostName, Port);
  }
  return User + "@" + Alias + " (" + joinHostPort(HostName, Port) + ")";
}

std::string SSHHop::keyHost() const {
  if (!HostKeyAlias.empty()) return joinHostPort(HostKeyAlias, Port);
  return joinHostPort(HostName, Port);
}

std::string SSHRouteHop::Addr() const { return joinHostPort(HostName, Port); }

Result<SSHConfig> SSHConfig::Load(const std::vector<std::string>& paths, const std::string& home) {
  std::vector<SSHConfigFile> files;
  for (const auto& path : paths) {
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) continue;
    if (fs::is_directory(path, ec)) {
      Error cause(std::strerror(EISDIR));
      return Fail(Error::Wrapping(cause, fmt::format("could not read {}: {}", tildePath(path, home), cause.Message())));
    }
    int err = 0;
    std::string kind;
    std::optional<std::string> read = ReadRegularFile(path, &err, &kind);
    if (!read) {
      if (err == ENOENT) continue;
      Error cause(err ? std::string(std::strerror(err)) : fmt::format("it is {}, not a config file", kind));
      return Fail(Error::Wrapping(cause, fmt::format("could not read {}: {}", tildePath(path, home), cause.Message())));
    }
    std::string data = std::move(*read);
    auto f = SSHConfigFile::Decode(data, path, home);
    if (!f)
      return Fail(Error::Wrapping(f.error(), fmt::format("could not read {}: {}", tildePath(path, home), f.error().Message())));
    files.push_back(std::move(*f));
  }
  return SSHConfig(std::move(files), home, transport::localUser());
}

std::string SSHConfig::get(std::string_view alias, std::string_view keyword) const {
  for (const auto& f : files_) {
    std::string v = f.Get(alias, keyword);
    if (!v.empty()) return v;
  }
  return "";
}

std::vector<std::string> SSHConfig::getAll(std::string_view alias, std::string_view keyword) const {
  std::vector<std::string> out;
  for (const auto& f : files_)
    for (auto& v : f.GetAll(alias, keyword)) out.push_back(std::move(v));
  return out;
}

std::string SSHConfig::expand(std::string_view text, const SSHHop& hop) const {
  std::string s(text);
  if (s == "~" || s.starts_with("~/")) s = home_ + s.substr(1);
  if (s.find('%') == std::string::npos) return s;
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char c = s[i + 1];
    switch (c) {
      case '%': out += '%'; break;
      case 'd': out += home_; break;
      case 'h': out += hop.HostName; break;
      case 'n': out += hop.Alias; break;
      case 'p': out += std::to_string(hop.Port); break;
      case 'r': out += hop.User; break;
      case 'u': out += localUser_; break;
      default:
        out += '%';
        out += c;
    }
    i++;
  }
  return out;
}

Result<SSHHop> SSHConfig::resolve(const std::string& alias, const std::string& user, int port) const {
  SSHHop h;
  h.Alias = alias;
  h.HostName = alias;
  h.Port = port;
  h.User = user;
  if (auto v = get(alias, "HostName"); !v.empty()) {
    h.HostName = expand(v, h);
    h.FromConfig = true;
  }
  if (port == 0) {
    if (auto v = get(alias, "Port"); !v.empty()) {
      int n = 0;
      // At most five digits: a longer number is no port, and is never
      // summed up (it could overflow).
      bool ok = !v.empty() && v.size() <= 5;
      for (size_t i = 0; ok && i < v.size(); i++) {
        char c = v[i];
        if (c < '0' || c > '9') ok = false;
        else n = n * 10 + (c - '0');
      }
      if (!ok || n < 1 || n > 65535)
        return Fail(Errorf("ssh_config gives {} the port {}, which is not a port", alias, Quote(v)));
      h.Port = n;
      h.FromConfig = true;
    } else {
      h.Port = 22;
    }
  }
  if (user.empty()) {
    if (auto v = get(alias, "User"); !v.empty()) {
      h.User = v;
      h.FromConfig = true;
    } else {
      h.User = localUser_;
    }
  }
  for (const auto& v : getAll(alias, "IdentityFile")) {
    if (EqualFoldASCII(v, "none")) continue;
    h.IdentityFiles.push_back(expand(v, h));
    h.FromConfig = true;
  }
  h.IdentitiesOnly = EqualFoldASCII(get(alias, "IdentitiesOnly"), "yes");
  h.HostKeyAlias = get(alias, "HostKeyAlias");
  for (const auto& v : getAll(alias, "UserKnownHostsFile")) {
    if (!h.KnownHosts) h.KnownHosts.emplace();
    auto parts = splitArgs(v);
    if (!parts) continue;
    for (const auto& p : *parts) {
      if (p == "/dev/null") continue;
      h.KnownHosts->push_back(expand(p, h));
    }
  }
  return h;
}

Result<std::vector<SSHHop>> SSHConfig::chain(const std::string& host, const std::string& user, int port,
                                             const std::string& jumps, int depth) const {
  int hops = 0;
  return chain(host, user, port, jumps, depth, hops);
}

Result<std::vector<SSHHop>> SSHConfig::chain(const std::string& host, const std::string& user, int port,
                                             const std::string& jumps, int depth, int& hops) const {
  if (depth > 8) return Fail(std::string("jump hosts go more than 8 deep: is a ProxyJump looping?"));
  if (++hops > kMaxHops)
    return Fail(Errorf("the route has more than {} SSH hosts: do ProxyJump lists name each other?", kMaxHops));
  auto hop = resolve(host, user, port);
  if (!hop) return Fail(hop.error());
  std::string list = jumps;
  if (list.empty()) {
    list = get(host, "ProxyJump");
    if (list.empty()) {
      auto pc = get(host, "ProxyCommand");
      if (!pc.empty() && !EqualFoldASCII(pc, "none"))
        return Fail(Errorf(
            "ssh_config reaches {} with a ProxyCommand, which Bexlune does not run: use ProxyJump, or fill in the jump hosts",
            host));
    }
  }
  std::vector<SSHHop> out;
  for (const auto& entry : conn::SplitJumps(list)) {
    auto j = conn::ParseJump(entry);
    if (!j) return Fail(j.error());
    auto sub = chain(j->Host, j->User, int(j->Port), "", depth + 1, hops);
    if (!sub) return Fail(sub.error());
    for (auto& s : *sub) out.push_back(std::move(s));
  }
  out.push_back(std::move(*hop));
  return out;
}

std::vector<std::string> sshConfigFiles(const std::optional<std::vector<std::string>>& configured,
                                        const std::string& home) {
  if (configured) return *configured;
  return {(fs::path(home) / ".ssh" / "config").string(), "/etc/ssh/ssh_config"};
}

Result<std::vector<SSHRouteHop>> ResolveSSH(std::string_view host, std::string_view user, int port,
                                            std::string_view jumps,
                                            const std::optional<std::vector<std::string>>& configFiles,
                                            const std::string& homeOption) {
  std::string home = homeOption.empty() ? userHome() : homeOption;
  auto cfg = SSHConfig::Load(sshConfigFiles(configFiles, home), home);
  if (!cfg) return Fail(cfg.error());
  auto hops = cfg->chain(std::string(TrimSpace(host)), std::string(TrimSpace(user)), port,
                         std::string(TrimSpace(jumps)), 0);
  if (!hops) return Fail(hops.error());
  std::vector<SSHRouteHop> out;
  for (auto& h : *hops)
    out.push_back({h.Alias, h.HostName, h.Port, h.User, h.IdentityFiles, h.FromConfig});
  return out;
}

Result<std::vector<SSHRouteHop>> ResolveSSH(std::string_view host, std::string_view user, int port,
                                            std::string_view jumps, const SSHOptions& options) {
  return ResolveSSH(host, user, port, jumps, options.ConfigFiles, options.Home);
}

}  // namespace bexlune::transport
