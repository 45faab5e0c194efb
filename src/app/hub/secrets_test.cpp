/*
 * Tests Secrets over the in-memory backend, the error mapping, the store's place, and
 * SystemSecrets through libsecret. The SecretService tests start with RUN_IN_CHILD, ahead of any
 * libsecret call. Much of the checking is about which error comes back: a key without an entry, a
 * locked keyring and a missing credential store must stay distinguishable.
 */
#include "app/hub/secrets.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/keyring_test_util.h"
#include "testing/process.h"

namespace bexlune::app {
namespace {

using testutil::kKeyring;

TEST(Secrets, InMemory) {
  Secrets s(std::make_shared<MemorySecrets>());
  auto none = s.Get("profile/p1/password");
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrNoSecret));
  EXPECT_EQ(none.error().Message(), "app: no secret stored");
  EXPECT_TRUE(s.Delete("never/set"));
  ASSERT_TRUE(s.Set("profile/p1/password", "pw"));
  EXPECT_EQ(*s.Get("profile/p1/password"), "pw");
  ASSERT_TRUE(s.Set("profile/p1/password", "pw2"));
  EXPECT_EQ(*s.Get("profile/p1/password"), "pw2");
  ASSERT_TRUE(s.Delete("profile/p1/password"));
  EXPECT_TRUE(Is(s.Get("profile/p1/password").error(), ErrNoSecret));
}

TEST(Secrets, Limits) {
  Secrets s(std::make_shared<MemorySecrets>());
  struct Case {
    std::string key, value;
    bool ok;
  } cases[] = {
      {"k", "", true},
      {std::string(256, 'k'), std::string(2560, 'v'), true},
      {"", "v", false},
      {std::string(257, 'k'), "v", false},
      {std::string("a\0b", 3), "v", false},
      {"k", std::string(2561, 'v'), false},
  };
  for (const auto& c : cases) {
    auto r = s.Set(c.key, c.value);
    EXPECT_EQ(r.has_value(), c.ok) << c.key.size() << "/" << c.value.size();
    if (c.ok) EXPECT_EQ(*s.Get(c.key), c.value);
  }
  EXPECT_FALSE(s.Get(std::string(257, 'k')));
  // MemorySecrets::Delete succeeds for a key it does not hold, so this failure can only come from
  // the key check in Secrets.
  EXPECT_FALSE(s.Delete(""));
}

TEST(Secrets, ErrorMapping) {
  EXPECT_TRUE(Is(SecretErr(ErrBackendNotFound), ErrNoSecret));
  // Wrapped with a reason, as mapped does it, to show that SecretErr recognises the sentinel
  // inside and keeps "no bus" at the end of its message.
  Error platform = Error::Wrapping(ErrBackendNotSupported, "operation not supported: no bus");
  Error e = SecretErr(platform);
  EXPECT_TRUE(Is(e, ErrNoCredentialStore));
  EXPECT_TRUE(Is(e, ErrBackendNotSupported));
  EXPECT_TRUE(Is(e, ErrNoSecretStore));
  EXPECT_EQ(e.Message(), "app: this system has no credential store: operation not supported: no bus");
  Error other("credential store: refused");
  EXPECT_TRUE(SecretErr(other).SameAs(other));
  // Without a backend there is no credential store.
  Secrets none;
  auto r = none.Get("k");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNoCredentialStore));
  EXPECT_TRUE(r.error().Message().starts_with("app: this system has no credential store: "));
}

TEST(Secrets, DataFileAndOpenStore) {
  testing::TempDir dir;
  EXPECT_EQ(DataFile("/x/Bexlune"), std::filesystem::path("/x/Bexlune/bexlune.db"));
  auto st = OpenStore(Context::Background(), std::filesystem::path(dir.Path()));
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(st->Path(), dir.Path() + "/bexlune.db");
  ASSERT_TRUE(st->Close());
  // The failed Result stands for a data directory that was not found; its message must follow the
  // prefix.
  auto bad = OpenStore(Context::Background(), Result<std::filesystem::path>(Fail("no home")));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "app: data directory: no home");
}

TEST(SecretService, SavedAndReadBack) {
  RUN_IN_CHILD(kKeyring, false);
  Secrets s = SystemSecrets();
  const std::string key = "profile/p1/password";
  auto none = s.Get(key);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrNoSecret)) << none.error().Message();
  EXPECT_TRUE(s.Delete(key));

  // A non-ASCII letter, a quote and a newline must survive unchanged. In UTF-8 the value has 7 +
  // 2000 = 2007 bytes, under the limit of 2,560.
  std::string value = "pä\"ss\n" + std::string(2000, 'x');
  ASSERT_TRUE(s.Set(key, value));
  EXPECT_EQ(*s.Get(key), value);
  ASSERT_TRUE(s.Set(key, "second"));
  EXPECT_EQ(*s.Get(key), "second");
  ASSERT_TRUE(s.Set("ai.anthropic", "sk-1"));
  EXPECT_EQ(*s.Get(key), "second");
  EXPECT_EQ(*s.Get("ai.anthropic"), "sk-1");

  // The entry is filed under the application's schema and the key.
  GError* err = nullptr;
  // The schema is spelled out again rather than shared with the backend, so a changed name or
  // attribute there fails here instead of silently losing stored entries.
  static const SecretSchema named = {"com.omrava.bexlune", SECRET_SCHEMA_NONE, {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  gchar* raw = secret_password_lookup_sync(&named, nullptr, &err, "key", key.c_str(), nullptr);
  // The look-up returns null both for an error and for no match, so err is checked first to tell
  // which it was.
  ASSERT_EQ(err, nullptr);
  ASSERT_NE(raw, nullptr);
  EXPECT_STREQ(raw, "second");
  secret_password_free(raw);

  ASSERT_TRUE(s.Delete(key));
  EXPECT_TRUE(Is(s.Get(key).error(), ErrNoSecret));
  EXPECT_EQ(*s.Get("ai.anthropic"), "sk-1");
  // Limits hold for the real store too.
  EXPECT_FALSE(s.Set(key, std::string(2561, 'v')));
}

TEST(SecretService, LockedKeyringIsNeverNoSecret) {
  RUN_IN_CHILD(kKeyring, false);
  Secrets s = SystemSecrets();
  ASSERT_TRUE(s.Set("profile/p2/password", "pw"));

  GError* err = nullptr;
  // Without SECRET_SERVICE_LOAD_COLLECTIONS the proxy would have no collections to list, and so
  // nothing to lock.
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
  ASSERT_NE(svc, nullptr);
  GList* cols = secret_service_get_collections(svc);
  ASSERT_NE(cols, nullptr);
  GList* locked = nullptr;
  ASSERT_GE(secret_service_lock_sync(svc, cols, nullptr, &locked, &err), 1) << (err ? err->message : "");
  g_list_free_full(locked, g_object_unref);
  g_list_free_full(cols, g_object_unref);
  g_object_unref(svc);

  // Nobody can be asked to unlock it here: the look-up fails, and never
  // reads as a key without a value.
  auto r = s.Get("profile/p2/password");
  ASSERT_FALSE(r);
  EXPECT_FALSE(Is(r.error(), ErrNoSecret)) << r.error().Message();
  EXPECT_TRUE(Is(r.error(), ErrSecretLocked)) << r.error().Message();
}

TEST(SecretService, NoServiceOnTheBus) {
  RUN_IN_CHILD("true", true);
  Secrets s = SystemSecrets();
  auto g = s.Get("k");
  auto w = s.Set("k", "v");
  auto d = s.Delete("k");
  ASSERT_FALSE(g);
  ASSERT_FALSE(w);
  ASSERT_FALSE(d);
  // Reading, writing and deleting must agree, so a caller can detect the missing store from
  // whichever operation it tries first.
  for (const Error& r : {g.error(), w.error(), d.error()}) {
    EXPECT_TRUE(Is(r, ErrNoCredentialStore)) << r.Message();
    EXPECT_TRUE(r.Message().starts_with("app: this system has no credential store: ")) << r.Message();
  }
}

TEST(SecretService, NoBusAtAll) {
  RUN_IN_CHILD("export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus", false);
  Secrets s = SystemSecrets();
  // The bus address names a socket that does not exist, so connecting itself fails. There mapped
  // is called with connecting set and reports a missing store whatever the GError's domain.
  auto r = s.Get("k");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNoCredentialStore)) << r.error().Message();
}

}  // namespace
}  // namespace bexlune::app
