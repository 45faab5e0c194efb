// Throughput of the SQL lexer and splitter over a generated 50 MB script in
// each flavour, next to a plain memchr scan of the same buffer (the ceiling
// for anything that reads every byte).
//
//   sqltext_bench [megabytes] [rounds] [only]
//
// With only (say "Split", "mysql" or "mysql Split"), just the lines whose
// "flavour operation" holds it are measured.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "timing.h"
#include "sqltext/lex.h"

using namespace bexlune::sqltext;

namespace {

// Small deterministic generator so every run lexes the same text.
struct Rng {
  // A xorshift generator: its state must start nonzero, since zero would map to itself for ever.
  // The fixed seed makes the sequence the same in every run.
  uint64_t s = 0x9e3779b97f4a7c15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // n must be above zero; the result lies in 0 to n - 1, so it can index an array of n pieces
  // directly.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

// Every piece closes its own quotes and comments and ends in a semicolon and a line feed, so
// pieces can follow one another in any order. The function body hides semicolons and quotes
// between $body$ tags, where a splitter must not cut.
const char* const kPostgres[] = {
    "SELECT u.id, u.name, 'it''s a plain string' AS s, E'esc\\'aped\\n' AS e\n"
    "  FROM public.users u JOIN orders o ON o.user_id = u.id\n"
    " WHERE u.id = $1 AND o.total::numeric > 42.5e3 AND o.note <> '' -- trailing note\n"
    " ORDER BY o.created_at DESC LIMIT 50;\n",
    "/* a block comment /* with a nested one */ that goes on */\n"
    "UPDATE accounts SET balance = balance - 100.25 WHERE id = $2 RETURNING balance;\n",
    "CREATE FUNCTION add_one(x integer) RETURNS integer AS $body$\n"
    "BEGIN\n  -- the body holds ; and 'quotes'\n  RETURN x + 1;\nEND\n$body$ LANGUAGE plpgsql;\n",
    "INSERT INTO \"Mixed Case\" (a, b, c) VALUES (1, 'one', $$dollar text$$), (2, 'two', NULL);\n",
    "WITH recent AS (SELECT * FROM events WHERE at > now() - interval '1 day')\n"
    "SELECT count(*), max(at) FROM recent GROUP BY kind HAVING count(*) > 10;\n",
};

// The DELIMITER piece switches to $$ and back to a semicolon within itself; without the switch
// back, whatever piece came next would no longer split at its semicolons.
const char* const kMySQL[] = {
    "SELECT u.id, u.name, 'it\\'s a string' AS s, \"double \\\"quoted\\\"\" AS d\n"
    "  FROM `shop`.`users` u JOIN orders o ON o.user_id = u.id\n"
    " WHERE u.id = ? AND o.total > 42.5e3 AND @limit > 0 -- trailing note\n"
    " ORDER BY o.created_at DESC LIMIT 50;\n",
    "# a hash comment\n/* a block comment */\n"
    "UPDATE accounts SET balance = balance - 100.25 WHERE id = @@session.last_id;\n",
    "DELIMITER $$\n"
    "CREATE PROCEDURE add_one(IN x INT)\nBEGIN\n  SELECT x + 1;\n  SELECT 'a;b';\nEND$$\n"
    "DELIMITER ;\n",
    "INSERT INTO `Mixed Case` (a, b, c) VALUES (1, 'one', X'0A0B'), (2, N'two', NULL);\n",
    "SET @total := (SELECT SUM(amount) FROM payments WHERE paid_at >= CURDATE());\n",
};

// The trigger puts semicolons in a string and between BEGIN and END, and a CASE adds an END of its
// own that does not finish the body.
const char* const kSQLite[] = {
    "SELECT u.id, u.name, 'it''s a plain string' AS s\n"
    "  FROM users u JOIN [order items] o ON o.user_id = u.id\n"
    " WHERE u.id = ?1 AND o.total > 42.5e3 AND o.kind = :kind -- trailing note\n"
    " ORDER BY o.created_at DESC LIMIT 50;\n",
    "/* a block comment */\n"
    "UPDATE accounts SET balance = balance - 100.25 WHERE id = @id;\n",
    "CREATE TRIGGER log_insert AFTER INSERT ON orders\nBEGIN\n"
    "  INSERT INTO log (what) VALUES ('insert; order');\n"
    "  UPDATE stats SET n = CASE WHEN n IS NULL THEN 1 ELSE n + 1 END;\nEND;\n",
    "INSERT INTO \"Mixed Case\" (a, `b`, c) VALUES (1, 'one', x'0a0b'), (2, 'two', NULL);\n",
    "WITH recent AS (SELECT * FROM events WHERE at > datetime('now', '-1 day'))\n"
    "SELECT count(*), max(at) FROM recent GROUP BY kind HAVING count(*) > 10;\n",
};

// Appends whole pieces until the size is reached, so the text may run past bytes by less than one
// piece; the extra 1024 reserved holds that overshoot without a reallocation. Each call starts a
// new Rng, so a flavour's text depends on the size alone.
template <size_t N>
std::string generate(const char* const (&pieces)[N], size_t bytes) {
  std::string out;
  out.reserve(bytes + 1024);
  Rng rng;
  while (out.size() < bytes) out += pieces[rng.below(N)];
  return out;
}

// Keeps the shortest round, not the mean, because interruptions and cold caches can only lengthen
// one. The huge start value gives way to the first measured round.
template <typename Fn>
double bestSeconds(int rounds, Fn&& fn) {
  double best = 1e30;
  for (int r = 0; r < rounds; r++) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// Volatile, so the compiler has to store the memchr result and cannot drop the scan as unused
// work.
volatile size_t g_sink;
const char* g_only = nullptr;

// A case-sensitive substring match: "Lex" selects the three lexing lines of every flavour, while
// "mysql Split" selects a single line.
bool wanted(const char* flavour, const char* what) {
  if (g_only == nullptr) return true;
  const std::string line = std::string(flavour) + " " + what;
  return line.find(g_only) != std::string::npos;
}

// The ceiling is in MB/s like mbs: 50 MB in 0.1 s is 500 MB/s, and with a ceiling of 10000 it
// prints as 20.0x below memchr.
void report(const char* flavour, const char* what, size_t bytes, double seconds, double ceiling,
            size_t items) {
  double mbs = static_cast<double>(bytes) / seconds / 1e6;
  std::printf("%-10s %-26s %9.0f MB/s  %5.1fx below memchr  %10zu items\n", flavour, what, mbs,
              ceiling / mbs, items);
}

void run(const char* flavour, Flavor f, const std::string& text, int rounds) {
  const size_t n = text.size();
  // memchr for a byte the text never holds: one pass over every byte.
  double tAbsent = bestSeconds(rounds, [&] { g_sink = std::memchr(text.data(), 0, n) != nullptr; });
  // Measured whatever the filter says, since each later report divides by it.
  double ceiling = static_cast<double>(n) / tAbsent / 1e6;
  std::printf("%-10s %-26s %9.0f MB/s\n", flavour, "memchr (no match)", ceiling);
  // memchr for every line feed: a scan that stops now and then.
  if (wanted(flavour, "memchr")) {
    size_t lines = 0;
    double tLines = bestSeconds(rounds, [&] {
      // Counted afresh in each round, so the total handed out is that of one pass and not the sum
      // of all rounds.
      size_t c = 0;
      const char* p = text.data();
      const char* end = p + n;
      // The generated text ends in a line feed, so p finally equals end; memchr over zero bytes
      // then returns null and ends the loop.
      while (const void* q = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
        c++;
        p = static_cast<const char*>(q) + 1;
      }
      lines = c;
    });
    report(flavour, "memchr (each line feed)", n, tLines, ceiling, lines);
  }

  if (wanted(flavour, "Lex (new vector)")) {
    size_t tokens = 0;
    double tLex = bestSeconds(rounds, [&] {
      // Built and destroyed inside the timed call, so the figure includes the vector's allocation,
      // growth and release.
      std::vector<Token> toks = Lex(f, text);
      tokens = toks.size();
    });
    report(flavour, "Lex (new vector)", n, tLex, ceiling, tokens);
  }

  if (wanted(flavour, "LexAppend (reused vector)")) {
    std::vector<Token> reused;
    double tLexReuse = bestSeconds(rounds, [&] {
      // clear() keeps the capacity, so rounds after the first reuse the memory, and the final size
      // counts one pass only.
      reused.clear();
      LexAppend(f, text, reused);
    });
    report(flavour, "LexAppend (reused vector)", n, tLexReuse, ceiling, reused.size());
  }

  if (wanted(flavour, "Split")) {
    size_t statements = 0;
    double tSplit = bestSeconds(rounds, [&] { statements = Split(f, text).size(); });
    report(flavour, "Split", n, tSplit, ceiling, statements);
  }

  // The editor's way: line by line with one reused buffer.
  if (wanted(flavour, "LexLine (every line)")) {
    size_t lineTokens = 0;
    double tLines2 = bestSeconds(rounds, [&] {
      std::vector<Token> buf;
      // Carried from each line into the next, so that a construct left open, such as a $body$
      // string, continues there; every round starts again from 0.
      LineState st = 0;
      size_t count = 0;
      std::string_view rest = text;
      while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        buf.clear();
        st = LexLine(f, line, st, buf);
        count += buf.size();
        // Without this break, npos + 1 would wrap to 0, remove nothing and repeat the same last
        // line for ever.
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
      lineTokens = count;
    });
    report(flavour, "LexLine (every line)", n, tLines2, ceiling, lineTokens);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // An argument wins over both defaults: 2 MB when Short() holds, 50 MB otherwise.
  size_t mb = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : bexlune::bench::Short() ? 2 : 50;
  int rounds = argc > 2 ? std::atoi(argv[2]) : bexlune::bench::Rounds(5);
  g_only = argc > 3 ? argv[3] : nullptr;
  // Decimal megabytes, matching the 1e6 in report: 50 gives 50,000,000 bytes.
  size_t bytes = mb * 1000 * 1000;
  std::printf("script size %zu MB, best of %d rounds\n", mb, rounds);
  // The script is a temporary that lives until run returns, so just one flavour's text is held in
  // memory at a time.
  run("postgres", FlavorPostgres, generate(kPostgres, bytes), rounds);
  run("mysql", FlavorMySQL, generate(kMySQL, bytes), rounds);
  run("sqlite", FlavorSQLite, generate(kSQLite, bytes), rounds);
  return 0;
}
