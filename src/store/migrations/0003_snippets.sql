-- Saved queries of a connection profile; one name per profile in any case.
CREATE TABLE snippets (
    id         TEXT PRIMARY KEY,
    profile_id TEXT NOT NULL REFERENCES profiles (id) ON DELETE CASCADE,
    name       TEXT NOT NULL CHECK (name <> '' AND length(name) <= 200),
    sql        TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
) STRICT;

CREATE UNIQUE INDEX snippets_name ON snippets (profile_id, name COLLATE NOCASE);
