/*
 * These tests pin the exact user text that the SSH failure helpers build from a low-level error
 * and a hop. Each table row pairs an error with the full expected sentence, and the loops also
 * check the SSHError payload: its Step, its Hop and that the cause can still be found. Errors
 * reach the helpers in three shapes: plain text, a wrapped or bare sentinel such as ErrCanceled,
 * and a ChannelRefusal payload. A change of wording therefore has to be made in the helpers and in
 * these tables together.
 */
#include "core/transport/ssh_errors.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "core/transport/ssh_known_hosts.h"
#include "core/transport/ssh_transport.h"

namespace bexlune::transport {
namespace {

// The user is fixed to "u", which is where the "u@" in the expected hop names comes from.
SSHHop Hop(const std::string& alias, const std::string& host, int port) {
  SSHHop h;
  h.Alias = alias;
  h.HostName = host;
  h.Port = port;
  h.User = "u";
  return h;
}

// Covers a hop that cannot be reached. The plain errors are told apart by their text, the
// cancelled one by its wrapped sentinel and the last one by its refusal payload. "something odd"
// checks the fallback that quotes the error as it is.
TEST(SSHErrorsTest, ConnectMessages) {
  SSHHop hop = Hop("db", "db.example", 2222);
  // Name of the SSH server in front of the hop. It is passed only for the refused forward, where
  // the message must name the server that refused and not the hop; a null wayIn stands for a
  // direct dial.
  std::string way = "u@jump";
  struct Case {
    Error err;
    const std::string* wayIn;
    std::string want;
  } cases[] = {
      {Error("dial tcp: lookup db.example: no such host"), nullptr,
       "SSH host db.example was not found: no DNS name or ssh_config alias by that name"},
      {Error("dial tcp: lookup db.example: Temporary failure in name resolution"), nullptr,
       "could not look up SSH host db.example: Temporary failure in name resolution"},
      {Error("dial tcp db.example:2222: connect: Connection refused"), nullptr,
       "db.example:2222 refused the connection: no SSH server listens on port 2222 there"},
      {Error("dial tcp db.example:2222: connect: No route to host"), nullptr,
       "no route to db.example:2222: the host is down or this machine is not on its network"},
      {Error("dial tcp db.example:2222: i/o timeout"), nullptr,
       "no answer from db.example:2222 within 10 s: the host is down, or a firewall drops the connection"},
      {Error::Wrapping(ErrCanceled, "dial tcp db.example:2222: operation was canceled"), nullptr,
       "cancelled while connecting to db.example:2222"},
      {Error("something odd"), nullptr, "could not connect to db.example:2222: something odd"},
      {Error::WithPayload("refused", ChannelRefusal{1, "administratively prohibited"}), &way,
       "SSH server u@jump refused to forward to db.example:2222: forwarding is turned off there (AllowTcpForwarding, "
       "PermitOpen)"},
  };
  for (const auto& c : cases) {
    // The 10 seconds show up only in the i/o timeout row, as "within 10 s".
    Error e = connectError(c.wayIn, std::chrono::seconds(10), c.err, hop);
    EXPECT_EQ(e.Message(), c.want);
    // Fatal on failure, because the next two lines dereference the payload.
    ASSERT_NE(As<SSHError>(e), nullptr);
    EXPECT_EQ(As<SSHError>(e)->Step, "connect");
    // The alias and the host name differ here, so the full hop name carries the address as well.
    EXPECT_EQ(As<SSHError>(e)->Hop, "u@db (db.example:2222)");
    EXPECT_TRUE(Is(e, c.err)) << "the cause stays reachable";
  }
}

// Covers a channel that an SSH server did not open. Reason 1 is a policy refusal, 2 a failed
// connect and 4 a resource shortage. The hint depends on the target: a socket path gets
// AllowStreamLocalForwarding or the advice about the socket, while "db:5432" gets neither. A
// server message with nothing after "open failed :" falls back to "connect failed".
TEST(SSHErrorsTest, ForwardMessages) {
  struct Case {
    Error err;
    std::string target, want;
  } cases[] = {
      {Error::WithPayload("x", ChannelRefusal{1, "administratively prohibited"}), "/run/pg.sock",
       "SSH server h refused to forward to /run/pg.sock: forwarding is turned off there (AllowStreamLocalForwarding)"},
      {Error::WithPayload("x", ChannelRefusal{2, "open failed: connect failed"}), "/run/pg.sock",
       "SSH server h could not reach /run/pg.sock: connect failed: no socket there, or the SSH user may not open it"},
      {Error::WithPayload("x", ChannelRefusal{2, "open failed :  "}), "db:5432",
       "SSH server h could not reach db:5432: connect failed"},
      {Error::WithPayload("x", ChannelRefusal{2, "Connection refused"}), "db:5432",
       "SSH server h could not reach db:5432: Connection refused"},
      {Error::WithPayload("x", ChannelRefusal{4, "resource shortage"}), "db:5432",
       "SSH server h would not open a channel to db:5432: resource shortage"},
      {ErrDeadlineExceeded, "db:5432", "SSH server h did not open a channel to db:5432 in time"},
      {ErrCanceled, "db:5432", "cancelled while opening a channel to db:5432"},
      {Error("broken"), "db:5432", "could not reach db:5432 through SSH server h: broken"},
  };
  for (const auto& c : cases) EXPECT_EQ(forwardMessage("h", c.target, c.err), c.want);
}

// Covers failures after the connection is up. Only ErrUnableToAuthenticate gives the step "auth"
// and uses the sign-in report; the other rows give "handshake" and are told apart by the text
// after "ssh: handshake failed: ".
TEST(SSHErrorsTest, HandshakeAndAuthMessages) {
  SSHHop hop = Hop("db", "db", 22);
  // The fields are, in order, offered, notes and allowed. The server allows "password" but the
  // plan did not offer it, so the message gains the hint to choose Password.
  SSHAuthReport keysOnly{{"~/.ssh/id_ed25519", "ssh-agent (2 keys)"}, {"~/.ssh/id_rsa needs a passphrase"},
                         {"publickey", "password"}};
  struct Case {
    Error err;
    std::string step, want;
  } cases[] = {
      {ErrUnableToAuthenticate, "auth",
       "u@db refused the sign-in as u. Offered: ~/.ssh/id_ed25519, ssh-agent (2 keys). The server accepts: publickey, "
       "password (choose Password to sign in with one). Not offered: ~/.ssh/id_rsa needs a passphrase. Check the SSH "
       "user and that the key is in the server's authorized_keys"},
      {Error("ssh: handshake failed: kex error : no match for method kex algos"), "handshake",
       "u@db and Bexlune share no SSH algorithm (kex error : no match for method kex algos): the server is very old or "
       "locked down"},
      {Error("ssh: handshake failed: Socket error: disconnected"), "handshake",
       "u@db closed the connection during the SSH handshake: it may not be an SSH server, or it turned this machine "
       "away (AllowUsers, MaxStartups, fail2ban)"},
      {Error("ssh: handshake failed: Protocol mismatch: HTTP/1.1 400"), "handshake",
       "db:22 did not answer as an SSH server: is 22 its SSH port?"},
      {Error("ssh: handshake failed: weird"), "handshake", "SSH handshake with u@db failed: weird"},
  };
  for (const auto& c : cases) {
    Error e = handshakeError(keysOnly, c.err, hop);
    EXPECT_EQ(e.Message(), c.want);
    ASSERT_NE(As<SSHError>(e), nullptr);
    EXPECT_EQ(As<SSHError>(e)->Step, c.step);
  }
  // A host-key error passes through as itself, even when joined with the
  // end of the context.
  HostKeyError hk{"u@db", "db", "ssh-ed25519", "SHA256:x", false, {}, "db ssh-ed25519 AAAA"};
  // The cancellation comes first in the join, so this also checks that the host-key error wins
  // over it.
  Error joined = Error::Joining({ErrCanceled, hk.ToError()}, "context canceled: " + hk.Message());
  Error out = handshakeError(keysOnly, joined, hop);
  EXPECT_EQ(out.Message(), hk.Message());
  // The result must not look like an ordinary SSH failure, since callers tell the two apart by
  // payload type.
  EXPECT_EQ(As<SSHError>(out), nullptr);
  EXPECT_NE(As<HostKeyError>(out), nullptr);

  // Here the password was offered and there are no notes, so both the Password hint and the "Not
  // offered" sentence disappear.
  SSHAuthReport pw{{"password"}, {}, {"publickey", "password"}};
  EXPECT_EQ(authMessage(pw, hop),
            "u@db refused the sign-in as u. Offered: password. The server accepts: publickey, password. Check the SSH "
            "user and that the key is in the server's authorized_keys");
  // Durations are rounded to whole seconds, not cut: 9.6 s reads "10 s".
  EXPECT_EQ(seconds(std::chrono::milliseconds(9600)), "10 s");
}

// Hop times are cut to whole milliseconds, so 25900 us gives 25 ms and 999 us gives 0 ms. Only the
// last hop shows its server version. The "SSH-2.0-" prefix is dropped from it, while
// "SSH-1.99-Old" stays whole.
TEST(SSHErrorsTest, DescribeHops) {
  using std::chrono::microseconds;
  EXPECT_EQ(describeHops({}), "");
  EXPECT_EQ(describeHops({{"u@db", "SSH-2.0-OpenSSH_9.2", microseconds(25900)}}), "u@db 25 ms \u00b7 OpenSSH_9.2");
  EXPECT_EQ(describeHops({{"u@jump", "SSH-2.0-x", microseconds(3000)}, {"u@db", "SSH-1.99-Old", microseconds(999)}}),
            "u@jump 3 ms \u2192 u@db 0 ms \u00b7 SSH-1.99-Old");
}

}  // namespace
}  // namespace bexlune::transport
