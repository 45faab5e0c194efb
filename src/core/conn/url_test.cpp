#include "core/conn/url.h"

#include <gtest/gtest.h>

namespace bexlune::conn {
namespace {

struct Want {
  const char* engine;
  const char* host;
  int64_t port;
  const char* user;
  const char* database;
  const char* mode;
  const char* password;
  std::vector<std::string> notes;
  std::function<void(const ParsedURL&)> more;
};

struct Case {
  const char* url;
  Want want;
};

void check(const Case& c) {
  auto r = ParseURL(c.url);
  ASSERT_TRUE(r) << c.url << ": " << r.error().Message();
  const Profile& p = r->Profile;
  EXPECT_EQ(p.Engine.String(), c.want.engine) << c.url;
  EXPECT_EQ(p.Host, c.want.host) << c.url;
  EXPECT_EQ(p.Port, c.want.port) << c.url;
  EXPECT_EQ(p.User, c.want.user) << c.url;
  EXPECT_EQ(p.Database, c.want.database) << c.url;
  EXPECT_EQ(p.TLS.Mode.String(), c.want.mode) << c.url;
  EXPECT_EQ(r->Password, c.want.password) << c.url;
  EXPECT_EQ(r->Notes, c.want.notes) << c.url;
  EXPECT_TRUE(p.Password.Empty()) << c.url;
  EXPECT_TRUE(p.ID.empty() && p.Name.empty() && p.Transport.Kind.Empty()) << c.url;
  if (c.want.more) c.want.more(*r);
}

TEST(ParseURL, PostgreSQL) {
  const Case cases[] = {
      {"  postgres://u:p%40ss@db.example:6543/app?sslmode=verify-full  ",
       {"postgres", "db.example", 6543, "u", "app", "verify-full", "p@ss", {}}},
      {"POSTGRESQL://u@db/app", {"postgres", "db", 5432, "u", "app", "prefer", "", {}}},
      // Pasted with a no-break space, an em space and a line separator.
      {"\xc2\xa0postgres://u@db/app\xc2\xa0", {"postgres", "db", 5432, "u", "app", "prefer", "", {}}},
      {"\xe2\x80\x83postgres://u@db/app\xe2\x80\xa8\n", {"postgres", "db", 5432, "u", "app", "prefer", "", {}}},
      {"postgres://a%20b:@[::1]:5433/d%2Fx", {"postgres", "::1", 5433, "a b", "d/x", "prefer", "", {}}},
      {"postgres:///app",
       {"postgres", "", 5432, "", "app", "prefer", "",
        {"The URL names no host, which libpq reads as a Unix socket; Bexlune connects over TCP, so fill in Host."}}},
      {"postgres://db/x?sslmode=allow",
       {"postgres", "db", 5432, "", "x", "prefer", "", {"sslmode=allow is read as prefer, which tries TLS first."}}},
      {"postgres://db/x?sslrootcert=system", {"postgres", "db", 5432, "", "x", "verify-full", "", {}}},
      {"postgres://db/x?sslrootcert=system&sslmode=require", {"postgres", "db", 5432, "", "x", "require", "", {}}},
      {"postgres://db/x?sslrootcert=%2Fca.pem&sslcert=c.pem&sslkey=k.pem&sslmode=verify-ca",
       {"postgres", "db", 5432, "", "x", "verify-ca", "", {}, [](const ParsedURL& r) {
          EXPECT_EQ(r.Profile.TLS.CAFile, "/ca.pem");
          EXPECT_EQ(r.Profile.TLS.CertFile, "c.pem");
          EXPECT_EQ(r.Profile.TLS.KeyFile, "k.pem");
        }}},
      {"postgres://u@old/olddb?host=new&port=7000&dbname=newdb&user=v&password=a+b",
       {"postgres", "new", 7000, "v", "newdb", "prefer", "a b", {}}},
      {"postgres://db/x?zeta=1&application_name=a&zeta=2&connect_timeout=3",
       {"postgres", "db", 5432, "", "x", "prefer", "",
        {"Not used: application_name, connect_timeout, zeta. The form has no field for them."}}},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseURL, MySQLAndMariaDB) {
  const Case cases[] = {
      {"mysql://root:pw@db:3307/shop", {"mysql", "db", 3307, "root", "shop", "prefer", "pw", {}}},
      {"mariadb://db//shop/", {"mariadb", "db", 3306, "", "shop", "prefer", "", {}}},
      {"mysql:///shop",
       {"mysql", "localhost", 3306, "", "shop", "prefer", "",
        {"The URL names no host, which MySQL's clients read as this machine: Host is localhost, over TCP."}}},
      {"mysql://db/x?ssl-mode=VERIFY_IDENTITY", {"mysql", "db", 3306, "", "x", "verify-full", "", {}}},
      {"mysql://db/x?SSL_MODE=verify_ca", {"mysql", "db", 3306, "", "x", "verify-ca", "", {}}},
      {"mysql://db/x?sslmode=DISABLED", {"mysql", "db", 3306, "", "x", "disable", "", {}}},
      {"mysql://db/x?tls=true", {"mysql", "db", 3306, "", "x", "verify-full", "", {}}},
      {"mysql://db/x?tls=skip-verify", {"mysql", "db", 3306, "", "x", "require", "", {}}},
      {"mysql://db/x?ssl=0", {"mysql", "db", 3306, "", "x", "disable", "", {}}},
      {"mysql://db/x?ssl=PREFERRED", {"mysql", "db", 3306, "", "x", "prefer", "", {}}},
      {"mysql://db/x?ssl_ca=ca.pem&ssl-cert=c.pem&sslkey=k.pem&charset=utf8&Database=y",
       {"mysql", "db", 3306, "", "y", "prefer", "", {"Not used: charset. The form has no field for them."},
        [](const ParsedURL& r) {
          EXPECT_EQ(r.Profile.TLS.CAFile, "ca.pem");
          EXPECT_EQ(r.Profile.TLS.CertFile, "c.pem");
          EXPECT_EQ(r.Profile.TLS.KeyFile, "k.pem");
        }}},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseURL, SQLite) {
  const Case cases[] = {
      {"sqlite:///home/me/app.db", {"sqlite", "", 0, "", "/home/me/app.db", "", "", {}}},
      {"sqlite3:////abs.db", {"sqlite", "", 0, "", "/abs.db", "", "", {}}},
      {"file://localhost/srv/x.db", {"sqlite", "", 0, "", "/srv/x.db", "", "", {}}},
      {"sqlite:///~/x.db", {"sqlite", "", 0, "", "~/x.db", "", "", {}}},
      {"sqlite:///~x.db", {"sqlite", "", 0, "", "/~x.db", "", "", {}}},
      {"sqlite:///x.db?mode=RO", {"sqlite", "", 0, "", "/x.db", "", "", {}, [](const ParsedURL& r) {
                                    EXPECT_TRUE(r.Profile.ReadOnly);
                                  }}},
      {"sqlite:///x.db?mode=rw", {"sqlite", "", 0, "", "/x.db", "", "", {}}},
      {"sqlite:///x.db?mode=rwc&cache=shared",
       {"sqlite", "", 0, "", "/x.db", "", "",
        {"Bexlune opens existing databases and never creates one, whatever mode says.",
         "Not used: cache. The form has no field for them."}}},
      {"sqlite:///x.db?mode=wal", {"sqlite", "", 0, "", "/x.db", "", "", {"Not used: mode. The form has no field for them."}}},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseURL, Refusals) {
  const std::string memory =
      "an in-memory database cannot be opened: each connection would get its own empty one; name a file";
  const std::string socket =
      "; Bexlune connects over TCP, so give a host name";
  struct {
    const char* url;
    std::string want;
  } cases[] = {
      {"db.example:5432", "not a connection URL: it should start with postgres://, mysql://, mariadb:// or sqlite://"},
      {"Redis://x", "unknown kind of URL \"Redis://\": it should start with postgres://, mysql://, mariadb:// or sqlite://"},
      {"postgres://a,b/x", "the URL lists several hosts; Bexlune connects to one, so paste the URL of the host you want"},
      {"mysql://u,v@a:1,b:2/x", "the URL lists several hosts; Bexlune connects to one, so paste the URL of the host you want"},
      {"postgres://db/x?host=a,b", "the URL lists several hosts; Bexlune connects to one, so paste the URL of the host you want"},
      {"postgres://db:0/x", "port \"0\" is not a number from 1 to 65535"},
      {"postgres://db:65536/x", "port \"65536\" is not a number from 1 to 65535"},
      {"mysql://db/x?port=http", "port \"http\" is not a number from 1 to 65535"},
      {"postgres://db:ab/x", "could not read the URL: invalid port \":ab\" after host"},
      {"postgres://u%zz@db/x", "could not read the URL: invalid URL escape \"%zz\""},
      {"postgres://db/x%2", "could not read the URL: invalid URL escape \"%2\""},
      {"postgres://d b/x", "could not read the URL: invalid character \" \" in host name"},
      {"postgres://[::1/x", "could not read the URL: missing ']' in host"},
      {"postgres://db/x?host=/var/run/postgresql", "the URL connects through a Unix socket (/var/run/postgresql)" + socket},
      {"postgres://db/x?host=@abstract", "the URL connects through a Unix socket (@abstract)" + socket},
      {"mysql://db/x?unix_socket=/tmp/m.sock", "the URL connects through a Unix socket (/tmp/m.sock)" + socket},
      {"postgres://db/x?sslmode=REQUIRE", "unknown sslmode \"REQUIRE\": use disable, prefer, require, verify-ca or verify-full"},
      {"postgres://db/x?sslmode=bogus&port=0", "port \"0\" is not a number from 1 to 65535"},
      {"mysql://db/x?TLS=maybe", "unknown TLS=maybe: use true, skip-verify, preferred or false"},
      {"mysql://db/x?ssl-mode=strict", "unknown ssl-mode \"strict\": use DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY"},
      {"mysql://db/a/b", "the URL's path \"/a/b\" is not a database name"},
      {"sqlite://me@/x.db", "a SQLite database is a file: the URL has no user or password"},
      {"sqlite://server/x.db",
       "a SQLite database is a file on this machine, but the URL names a host (server): write the path after three "
       "slashes, sqlite:///path/to/file.db"},
      {"sqlite:///", "the URL names no file: write the path after three slashes, sqlite:///path/to/file.db"},
      {"sqlite://", "the URL names no file: write the path after three slashes, sqlite:///path/to/file.db"},
      {"sqlite:///:memory:", memory},
      {"sqlite:///x.db?mode=Memory", memory},
  };
  for (const auto& c : cases) {
    auto r = ParseURL(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().Message(), c.want) << c.url;
  }
  EXPECT_TRUE(Is(ParseURL("sqlite:///:memory:").error(), ErrInMemory));
}

TEST(ParseURL, Ports) {
  struct {
    const char* in;
    int64_t want;
  } cases[] = {{"1", 1}, {"65535", 65535}, {"0", 0}, {"65536", 0}, {"", 0}, {"-1", 0}, {"5432x", 0}};
  for (const auto& c : cases) {
    auto r = ParsePort(c.in);
    if (c.want) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Message(), fmt::format("port \"{}\" is not a number from 1 to 65535", c.in));
    }
  }
}

TEST(FormatURL, RoundTrips) {
  std::vector<std::pair<Profile, std::string>> cases;
  Profile pg;
  pg.Engine = EnginePostgres;
  pg.Host = "db.example";
  pg.Port = 6432;
  pg.User = "me@corp";
  pg.Database = "sales/2024 q1?";
  pg.TLS = {TLSVerifyCA, "/etc/ca & more.pem", "c.pem", "k+1.pem"};
  cases.emplace_back(pg, "p@ss:w/rd +%");
  Profile v6 = pg;
  v6.Host = "fe80::1";
  v6.TLS = {TLSDisable, "", "", ""};
  cases.emplace_back(v6, "");
  for (const char* engine : {"mysql", "mariadb"}) {
    Profile my;
    my.Engine = engine;
    my.Host = "db";
    my.Port = 3306;
    my.User = "root";
    my.Database = "a/b";
    my.TLS = {TLSVerifyFull, "ca.pem", "", ""};
    cases.emplace_back(my, "x");
  }
  Profile lite;
  lite.Engine = EngineSQLite;
  lite.Database = "/data/my file#1.db";
  lite.ReadOnly = true;
  cases.emplace_back(lite, "");
  for (const auto& [p, password] : cases) {
    std::string url = FormatURL(p, password);
    auto r = ParseURL(url);
    ASSERT_TRUE(r) << url << ": " << r.error().Message();
    EXPECT_EQ(r->Profile, p) << url;
    EXPECT_EQ(r->Password, password) << url;
    EXPECT_TRUE(r->Notes.empty()) << url;
  }
  EXPECT_EQ(FormatURL(pg, "pw"),
            "postgres://me%40corp:pw@db.example:6432/sales/2024%20q1%3F?sslmode=verify-ca&sslrootcert=%2Fetc%2Fca%20%26%20more.pem"
            "&sslcert=c.pem&sslkey=k%2B1.pem");
}

}  // namespace
}  // namespace bexlune::conn
