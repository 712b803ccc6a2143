-- The test records of a production line in PostgreSQL.
--
-- `qdx5120 records push --db CONNINFO` runs this file when the table
-- qdx5120_records is missing (under an advisory lock, so that stations that
-- push at once create it once).  An administrator may instead run it
-- beforehand (psql -f docs/records.sql) and grant the stations' role
-- INSERT on qdx5120_records only.
--
-- One row per record of the stations' records.jsonl files, keyed by the
-- record's id: a push inserts with ON CONFLICT (id) DO NOTHING, so a record
-- sent twice (a push repeated after a crash, two stations with a copy of the
-- same folder) is stored once.  `record` keeps the record whole, as written;
-- the other columns are taken from it for queries.  `day`, `board` and
-- `failure` are worked out by the tool as `qdx5120 records summary` works
-- them out, so that the view below and the tool agree.

CREATE TABLE IF NOT EXISTS qdx5120_records (
    id           text PRIMARY KEY,   -- 32 hex digits, random
    time         timestamptz,        -- when the verdict was given (NULL: not an RFC 3339 time)
    day          date,               -- the station's calendar day of `time`
    board        text NOT NULL,      -- the serial number, or "hex:" and its bytes when not printable ASCII
    station      text NOT NULL,
    operator     text NOT NULL,
    program      text NOT NULL,      -- QDX5120_VC or qdx5120
    version      text NOT NULL,
    card_index   integer,
    card_address text,               -- PCI address, or "simulated"
    serial       text NOT NULL,
    serial_hex   text,
    name         text,
    kind         text NOT NULL,      -- loopback, walk, serial_number, name
    verdict      text NOT NULL,      -- pass or fail
    failure      text,               -- what a failed record failed with (NULL when passed)
    details      jsonb NOT NULL,
    log          text,               -- the per-board log it also wrote to
    record       jsonb NOT NULL,     -- the record as written
    pushed_at    timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS qdx5120_records_day ON qdx5120_records (day);
CREATE INDEX IF NOT EXISTS qdx5120_records_board ON qdx5120_records (board, time);

-- The summary per day, as `qdx5120 records summary` gives it for one
-- station's records: only board tests count (kind loopback or walk), and a
-- board counts once per day it was tested.
--   tested            boards tested that day
--   passed, failed    of those, the boards whose last test that day passed / failed
--   first_pass        the boards whose first test that day passed
--   first_pass_yield  first_pass / tested in percent, to one decimal
--   top_failures      the three most frequent failures of that day's failed
--                     tests, "FAILURE (COUNT)" joined by "; ", most frequent first
-- Tests are ordered by time, then by id.
CREATE OR REPLACE VIEW qdx5120_records_summary AS
WITH tests AS (
    SELECT day, board, verdict, failure,
           row_number() OVER (PARTITION BY day, board ORDER BY time ASC NULLS LAST, id COLLATE "C" ASC) AS nth,
           row_number() OVER (PARTITION BY day, board ORDER BY time DESC NULLS FIRST, id COLLATE "C" DESC) AS nth_last
    FROM qdx5120_records
    WHERE kind IN ('loopback', 'walk')
), boards AS (
    SELECT day,
           count(*) FILTER (WHERE nth = 1) AS tested,
           count(*) FILTER (WHERE nth_last = 1 AND verdict = 'pass') AS passed,
           count(*) FILTER (WHERE nth = 1 AND verdict = 'pass') AS first_pass
    FROM tests
    GROUP BY day
), failures AS (
    SELECT day, failure, count(*) AS n,
           row_number() OVER (PARTITION BY day ORDER BY count(*) DESC, failure COLLATE "C" ASC) AS rank
    FROM tests
    WHERE verdict <> 'pass'
    GROUP BY day, failure
)
SELECT b.day,
       b.tested,
       b.passed,
       b.tested - b.passed AS failed,
       b.first_pass,
       round(100.0 * b.first_pass / b.tested, 1) AS first_pass_yield,
       (SELECT string_agg(f.failure || ' (' || f.n || ')', '; ' ORDER BY f.rank)
        FROM failures f
        WHERE f.day IS NOT DISTINCT FROM b.day AND f.rank <= 3) AS top_failures
FROM boards b
ORDER BY b.day;
