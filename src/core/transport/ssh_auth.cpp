#include "core/transport/ssh_auth.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/filekind.h"
#include "base/text.h"
#include "core/transport/ssh_known_hosts.h"

namespace bexlune::transport {

namespace fs = std::filesystem;

namespace {

// "type base64 [comment]" in authorized_keys form.
std::optional<std::string> parsePublic(std::string_view text) {
  text = TrimSpace(text);
  size_t sp = text.find_first_of(" \t");
  if (sp == std::string_view::npos) return std::nullopt;
  std::string type(text.substr(0, sp));
  std::string_view rest = TrimSpace(text.substr(sp));
  size_t end = rest.find_first_of(" \t\r\n");
  auto blob = base64Decode(rest.substr(0, end));
  if (!blob || keyBlobType(*blob) != type) return std::nullopt;
  return blob;
}

// Whether a private key file is protected by a passphrase: the cipher field
// of an OpenSSH key, or the encryption headers of PEM keys.
bool encrypted(const std::string& text) {
  if (text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos) return true;
  if (text.find("BEGIN ENCRYPTED PRIVATE KEY") != std::string::npos) return true;
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  size_t b = text.find(begin);
  if (b == std::string::npos) return false;
  size_t e = text.find("-----END", b + begin.size());
  std::string body;
  for (size_t i = b + begin.size(); i < (e == std::string::npos ? text.size() : e); i++)
    if (!std::isspace(static_cast<unsigned char>(text[i]))) body += text[i];
  auto raw = base64Decode(body);
  const std::string magic("openssh-key-v1\0", 15);
  if (!raw || !raw->starts_with(magic)) return false;
  std::string_view rest = std::string_view(*raw).substr(magic.size());
  return keyBlobType(rest) != "none";  // the first string is the cipher name
}

const char* methodName(int bit) {
  switch (bit) {
    case SSH_AUTH_METHOD_PUBLICKEY: return "publickey";
    case SSH_AUTH_METHOD_PASSWORD: return "password";
    case SSH_AUTH_METHOD_INTERACTIVE: return "keyboard-interactive";
    case SSH_AUTH_METHOD_HOSTBASED: return "hostbased";
    case SSH_AUTH_METHOD_GSSAPI_MIC: return "gssapi-with-mic";
    default: return nullptr;
  }
}

}  // namespace

std::string SSHKey::PublicBlob() const {
  if (!k_) return "";
  ssh_key raw = nullptr;
  if (ssh_pki_export_privkey_to_pubkey(k_, &raw) != SSH_OK) return "";
  SSHKey pub(raw);
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(pub.get(), &b64) != SSH_OK || !b64) return "";
  SSHText text(b64);
  return base64Decode(text.get()).value_or("");
}

Result<SSHKey> loadKey(const std::string& path, const std::string& shown, bool required, const Secret& passphrase) {
  int err = 0;
  std::string kind;
  auto text = ReadRegularFile(path, &err, &kind);
  if (!text) {
    if (err == ENOENT) {
      if (!required) return Fail(ErrKeyFileMissing);
      return Fail(Error::Wrapping(ErrKeyFileMissing,
                                  fmt::format("SSH key file {} does not exist: {}", shown, ErrKeyFileMissing.Message())));
    }
    if (err == 0) return Fail(Errorf("could not read SSH key file {}: it is {}, not a key file", shown, kind));
    return Fail(Errorf("could not read SSH key file {}: {}", shown, std::strerror(err)));
  }
  if (parsePublic(*text)) return Fail(Errorf("{} is a public key: choose the private key file (without .pub)", shown));
  const char* pass = nullptr;
  if (encrypted(*text)) {
    if (passphrase.Empty()) {
      if (!required) return Fail(ErrNeedsPassphrase);
      return Fail(Error::Wrapping(ErrNeedsPassphrase,
                                  fmt::format("SSH key file {} is encrypted: enter its passphrase in the form: {}", shown,
                                              ErrNeedsPassphrase.Message())));
    }
    pass = passphrase.Reveal().c_str();
  }
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(text->c_str(), pass, nullptr, nullptr, &key) != SSH_OK || !key) {
    if (pass) return Fail(Errorf("the passphrase of SSH key file {} is wrong", shown));
    return Fail(Errorf("SSH key file {} is not a private key Bexlune can read: unsupported or malformed key", shown));
  }
  SSHKey k(key);
  // A certificate beside the key is presented with it when it matches.
  std::string certPath = path + "-cert.pub";
  std::error_code ec;
  if (fs::exists(certPath, ec)) {
    ssh_key rawCert = nullptr;
    if (ssh_pki_import_cert_file(certPath.c_str(), &rawCert) == SSH_OK && rawCert) {
      SSHKey cert(rawCert);
      ssh_key rawCopy = nullptr;
      if (ssh_pki_import_privkey_base64(text->c_str(), pass, nullptr, nullptr, &rawCopy) == SSH_OK && rawCopy) {
        SSHKey copy(rawCopy);
        if (ssh_pki_copy_cert_to_privkey(cert.get(), copy.get()) == SSH_OK) k = std::move(copy);
      }
    }
  }
  return k;
}

std::optional<std::string> pubOf(const std::string& path) {
  int err = 0;
  std::string kind;
  auto text = ReadRegularFile(path + ".pub", &err, &kind);
  if (!text) return std::nullopt;
  return parsePublic(*text);
}

Status SSHAuthPlan::Run(ssh_session s) {
  auto collect = [&] {
    int m = ssh_userauth_list(s, nullptr);
    report.allowed.clear();
    for (int bit : {SSH_AUTH_METHOD_PUBLICKEY, SSH_AUTH_METHOD_PASSWORD, SSH_AUTH_METHOD_INTERACTIVE,
                    SSH_AUTH_METHOD_HOSTBASED, SSH_AUTH_METHOD_GSSAPI_MIC})
      if ((m & bit) && methodName(bit)) report.allowed.push_back(methodName(bit));
  };
  auto failed = [&](int rc) -> std::optional<Status> {
    if (rc == SSH_AUTH_SUCCESS) return Ok();
    if (rc == SSH_AUTH_ERROR) return Fail(Error(std::string("ssh: ") + ssh_get_error(s)));
    collect();
    return std::nullopt;
  };
  for (auto& k : presetKeys)
    if (auto r = failed(ssh_userauth_publickey(s, nullptr, k.get()))) return *r;
  if (!agentKeys.empty() && agent) {
    auto fa = FilteringAgent::Start(agent, agentKeys);
    if (fa) {
      ssh_set_agent_socket(s, (*fa)->TakeClientFd());
      int rc = ssh_userauth_agent(s, nullptr);
      if (auto r = failed(rc)) return *r;
    }
  }
  for (auto& k : fileKeys)
    if (auto r = failed(ssh_userauth_publickey(s, nullptr, k.get()))) return *r;
  if (password) {
    if (auto r = failed(ssh_userauth_password(s, nullptr, password->c_str()))) return *r;
    int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    for (int rounds = 0; rc == SSH_AUTH_INFO && rounds < 8; rounds++) {
      int n = ssh_userauth_kbdint_getnprompts(s);
      for (int i = 0; i < n; i++) {
        char echo = 0;
        ssh_userauth_kbdint_getprompt(s, unsigned(i), &echo);
        ssh_userauth_kbdint_setanswer(s, unsigned(i), echo ? "" : password->c_str());
      }
      rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    }
    if (auto r = failed(rc)) return *r;
  }
  return Fail(ErrUnableToAuthenticate);
}

}  // namespace bexlune::transport
