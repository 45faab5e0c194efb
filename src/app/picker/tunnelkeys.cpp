// The program's own tunnel state: the zidizud client key, the Tailscale
// auth key and the program's own Tailscale node.

#include <cctype>
#include <filesystem>

#include "app/hub/hub.h"
#include "app/picker/picker.h"
#include "base/log.h"
#include "core/transport/zidizud.h"

namespace bexlune::app {

// Supplies the keys and the Tailscale node that tunnels need, all kept in one shared tunnel state.
// A key is looked up in that state first and then in the secret store, and a missing zidizud key
// is made on first use. The picker hands slower work to app_->Do, whose second callback writes the
// outcome into the tunnel state. Those callbacks and the node's key lookup hold the state itself,
// so they don't need the picker for it.
Result<Secret> TunnelKeys::zidizudKey() const {
  std::lock_guard lk(tun->mu);
  // The lock stays held to the end, so two first callers can't each make and save a different key.
  if (!tun->zidizudKey.Empty()) return tun->zidizudKey;
  auto stored = secrets.Get(ZidizudClientKeyName);
  Secret key;
  if (stored) {
    // A stored key that yields no public key is an error and is left in place, not replaced.
    if (auto pk = transport::ZidizudPublicKey(*stored); !pk) return Fail(pk.error());
    key = Secret(*stored);
  } else if (Is(stored.error(), ErrNoSecret) || Is(stored.error(), ErrNoCredentialStore)) {
    key = Secret(transport::NewZidizudKey());
    auto s = secrets.Set(ZidizudClientKeyName, key.Reveal());
    // Without a credential store the key lives only in tun. Any other save error returns before
    // the key is cached, so the next call starts over.
    if (!s && !Is(s.error(), ErrNoCredentialStore))
      return Fail(Error::Wrapping(
          s.error(), fmt::format("could not save Bexlune's zidizud key in the {}: {}", "keyring", s.error().Message())));
  } else {
    // No new key is made here: saving one could overwrite a key that exists but couldn't be read.
    return Fail(Error::Wrapping(stored.error(), fmt::format("could not read Bexlune's zidizud key from the {}: {}",
                                                            "keyring", stored.error().Message())));
  }
  tun->zidizudKey = key;
  return key;
}

Result<transport::Options> TunnelKeys::tunnelKeys(const conn::Profile& p, transport::Options o) const {
  if (p.Transport.Kind != conn::TransportZidizud || p.Engine == conn::EngineSQLite) return o;
  auto key = zidizudKey();
  if (!key) return Fail(key.error());
  o.Zidizud.ClientKey = *key;
  return o;
}

Secret TunnelKeys::tailscaleAuthKey() const {
  {
    // A key kept in memory wins over the stored one; the lock is released before the store is
    // read.
    std::lock_guard lk(tun->mu);
    if (!tun->authKey.Empty()) return tun->authKey;
  }
  auto v = secrets.Get(TailscaleAuthKeyName);
  if (v) return Secret(*v);
  if (!Is(v.error(), ErrNoSecret) && !Is(v.error(), ErrNoCredentialStore))
    log::Error("reading the Tailscale auth key", {log::Err(v.error())});
  return Secret();
}

// Held in memory only, never written to the store. Keeping an empty key makes tailscaleAuthKey
// read the store again.
void TunnelKeys::keepAuthKey(Secret key) const {
  std::lock_guard lk(tun->mu);
  tun->authKey = std::move(key);
}

// ---------------------------------------------------------------------------

std::shared_ptr<transport::TailscaleNode> Picker::TailscaleNode() {
  std::lock_guard lk(tun_->mu);
  if (tun_->node) return tun_->node;
  auto node = std::make_shared<transport::TailscaleNode>();
  // A state path of /a/b/state.json gives /a/b/tsnet.
  if (!st_.Path().empty()) node->Dir = (std::filesystem::path(st_.Path()).parent_path() / "tsnet").string();
  // The node lives inside the tunnel state: it reaches back weakly.
  std::weak_ptr<Tunnels> weak = tun_;
  Secrets secrets = secrets_;
  // A strong pointer here would form a cycle, tun to node to AuthKey to tun, and neither would be
  // freed.
  node->AuthKey = [weak, secrets] {
    auto tun = weak.lock();
    return tun ? TunnelKeys{secrets, tun}.tailscaleAuthKey() : Secret();
  };
  node->OpenURL = [](const std::string& url) { OpenURL(url); };
  node->Logf = debugLogf("tailscale");
  node->Maker = NodeMaker;
  tun_->node = node;
  return node;
}

Status Picker::closeNode() {
  std::shared_ptr<transport::TailscaleNode> node;
  {
    std::lock_guard lk(tun_->mu);
    // Copied out so that Close runs without the lock, which the node's AuthKey also takes.
    node = tun_->node;
  }
  if (!node) return Ok();
  return node->Close();
}

void Picker::LoadZidizudKey(const Context& ctx) {
  // A stored error also stops later calls, so a failed load isn't repeated.
  if (!tun_->zidizudPK.empty() || tun_->pkErr || tun_->pkLoading) return;
  tun_->pkLoading = true;
  TunnelKeys keys = this->keys();
  app_->Do<std::string>(
      ctx,
      [keys](const Context&) -> Outcome<std::string> {
        auto key = keys.zidizudKey();
        if (!key) return key.error();
        return transport::ZidizudPublicKey(key->Reveal());
      },
      [tun = tun_](std::string pk, std::optional<bexlune::Error> err) {
        tun->pkLoading = false;
        tun->zidizudPK = std::move(pk);
        tun->pkErr = std::move(err);
      });
}

std::string Picker::Unavailable(std::string_view choice) const {
  std::optional<bexlune::Error> why;
  if (choice == "zidizud" && !TransportOptions.Zidizud.NewClient) why = transport::NoZidizudClient({}).error();
  if (choice == "embedded" && !NodeMaker) why = transport::NoTailscaleNode({}).error();
  if (!why) return "";
  std::string text = why->Message();
  // toupper is undefined for negative values, hence the cast to unsigned char.
  text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
  return text + ".";
}

void Picker::RefreshTailscaleNode(const Context& ctx) {
  auto node = TailscaleNode();
  // Without a node library of its own this build's node never starts:
  // its sentence is the node's state, found without waiting on anything.
  std::optional<bexlune::Error> missing;
  if (!NodeMaker) missing = transport::NoTailscaleNode({}).error();
  app_->Do<transport::NodeState>(
      ctx,
      [node, missing](const Context& c) -> Outcome<transport::NodeState> {
        if (missing) return transport::NodeState{};
        auto [sc, cancel] = WithTimeout(c, NodeStateLimit);
        Defer end([cancel] { cancel(); });
        return node->State(sc);
      },
      [tun = tun_, missing](transport::NodeState st, std::optional<bexlune::Error>) {
        // An error from State is dropped; nodeErr only tells whether a node library is missing.
        tun->nodeState = std::move(st);
        tun->nodeErr = missing;
      });
}

void Picker::SignOutTailscale(const Context& ctx) {
  auto node = TailscaleNode();
  app_->Do<None>(
      ctx, [node](const Context& c) -> Outcome<None> { return node->Logout(c); },
      [this, ctx](None, std::optional<bexlune::Error> err) {
        // After a failure the last known node state stays as it was.
        if (err) return notice("Could not sign out of Tailscale: " + err->Message() + ".", true);
        notice("Bexlune's Tailscale node signed out.", false);
        RefreshTailscaleNode(ctx);
      });
}

}  // namespace bexlune::app
