-- Tables and views pinned to the top of a connection's schema list.
CREATE TABLE pinned_tables (
    profile_id  TEXT NOT NULL REFERENCES profiles (id) ON DELETE CASCADE,
    schema_name TEXT NOT NULL,
    name        TEXT NOT NULL CHECK (name <> ''),
    pinned_at   INTEGER NOT NULL,
    PRIMARY KEY (profile_id, schema_name, name)
) STRICT;
