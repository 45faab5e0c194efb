-- The connections and tabs open when the program last ran.
CREATE TABLE workspace (
    profile_id TEXT PRIMARY KEY REFERENCES profiles (id) ON DELETE CASCADE,
    position   INTEGER NOT NULL,
    active     INTEGER NOT NULL DEFAULT 0 CHECK (active IN (0, 1)),
    state      TEXT NOT NULL CHECK (json_valid(state))
) STRICT;
