-- Rebuilds ai_rules whichever shape it has: stores on which an earlier form
-- of 0008 ran without the ai_rules rebuild lack its database column. Inside
-- the subquery, database names the table's own column when it has one and
-- otherwise the '' of the one-row "own".
CREATE TABLE ai_rules_new (
    profile_id TEXT NOT NULL REFERENCES profiles (id) ON DELETE CASCADE,
    database   TEXT NOT NULL DEFAULT '',
    text       TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (profile_id, database)
) STRICT;
INSERT INTO ai_rules_new (profile_id, database, text, updated_at)
    SELECT r.profile_id,
           (SELECT database FROM ai_rules AS x WHERE x.rowid = r.rowid),
           r.text, r.updated_at
    FROM ai_rules AS r, (SELECT '' AS database) AS own;
DROP TABLE ai_rules;
ALTER TABLE ai_rules_new RENAME TO ai_rules;
