#pragma once
// The program's database drivers, put in place at start-up: the one place
// that knows every engine's driver, so that the session layer and what is
// built on it (browse, changeset) link none of the client libraries.

namespace bexlune::drivers {

// Registers the PostgreSQL, MySQL, MariaDB and SQLite drivers with the
// session layer, and first clears the PG* variables from the environment so
// libpq takes nothing from it. Call it once at the program's start (and in a
// test binary's set-up), before any other thread starts: changing the
// environment is not safe while another thread may read it.
void RegisterAll();

}  // namespace bexlune::drivers
