-- A profile can open other databases of its server beside its own: the
-- workspace, pins and rules name the database as part of their keys.
-- SQLite cannot change a primary key in place, so each table is made again.
CREATE TABLE workspace_new (
    profile_id TEXT NOT NULL REFERENCES profiles (id) ON DELETE CASCADE,
    database   TEXT NOT NULL DEFAULT '',
    position   INTEGER NOT NULL,
    active     INTEGER NOT NULL DEFAULT 0 CHECK (active IN (0, 1)),
    state      TEXT NOT NULL CHECK (json_valid(state)),
    PRIMARY KEY (profile_id, database)
) STRICT;
INSERT INTO workspace_new (profile_id, database, position, active, state)
    SELECT profile_id, '', position, active, state FROM workspace;
DROP TABLE workspace;
ALTER TABLE workspace_new RENAME TO workspace;

CREATE TABLE pinned_tables_new (
    profile_id  TEXT NOT NULL REFERENCES profiles (id) ON DELETE CASCADE,
    database    TEXT NOT NULL DEFAULT '',
    schema_name TEXT NOT NULL,
    name        TEXT NOT NULL CHECK (name <> ''),
    pinned_at   INTEGER NOT NULL,
    PRIMARY KEY (profile_id, database, schema_name, name)
) STRICT;
INSERT INTO pinned_tables_new (profile_id, database, schema_name, name, pinned_at)
    SELECT profile_id, '', schema_name, name, pinned_at FROM pinned_tables;
DROP TABLE pinned_tables;
ALTER TABLE pinned_tables_new RENAME TO pinned_tables;

CREATE TABLE ai_rules_new (
    profile_id TEXT NOT NULL REFERENCES profiles (id) ON DELETE CASCADE,
    database   TEXT NOT NULL DEFAULT '',
    text       TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (profile_id, database)
) STRICT;
INSERT INTO ai_rules_new (profile_id, database, text, updated_at)
    SELECT profile_id, '', text, updated_at FROM ai_rules;
DROP TABLE ai_rules;
ALTER TABLE ai_rules_new RENAME TO ai_rules;
