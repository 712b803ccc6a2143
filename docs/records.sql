-- The test records of a production line in PostgreSQL.
--
-- `qdx5120 records push --db CONNINFO` runs this file when the table
-- qdx5120_records is missing, or lacks a column that the push fills (under
-- an advisory lock, so that stations that push at once create it once).
-- An administrator may instead run it beforehand, and again after an
-- upgrade, as the table's owner (psql -f docs/records.sql), and give the
-- stations' role INSERT on the table and nothing more:
--
--   CREATE ROLE stations LOGIN;
--   GRANT INSERT ON qdx5120_records TO stations;
--
-- (the push also makes a temporary table for its batches, which the
-- database's default TEMPORARY right for PUBLIC allows).
--
-- One row per record of the stations' records.jsonl files, keyed by the
-- record's id: a push streams its batches with COPY into a temporary table
-- and moves them here with INSERT ... SELECT ... ON CONFLICT DO NOTHING, so
-- a record sent twice (a push repeated after a crash, two stations with a
-- copy of the same folder) is stored once.  `record` keeps the record whole,
-- as written; the other columns are taken from it for queries (NULL where
-- the record lacks the field: records older than `seq`, `started` and
-- `duration_ms` have none).  `day`, `board` and `failure` are worked out by
-- the tool as `qdx5120 records summary` works them out, so that the view
-- below and the tool agree.

CREATE TABLE IF NOT EXISTS qdx5120_records (
    id           text PRIMARY KEY,   -- 32 hex digits, random
    seq          bigint,             -- the station's sequence number, from 1, one more per record
    time         timestamptz,        -- when the verdict was given (NULL: not an RFC 3339 time)
    started      timestamptz,        -- when the run started
    duration_ms  bigint,             -- how long it ran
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
    verdict      text NOT NULL,      -- pass, fail, or error (a run a station fault ended)
    failure      text,               -- what a failed record failed with (NULL when passed)
    details      jsonb NOT NULL,
    log          text,               -- the per-board log it also wrote to
    record       jsonb NOT NULL,     -- the record as written
    pushed_at    timestamptz NOT NULL DEFAULT now()
);

-- The columns added since the table was first made.
ALTER TABLE qdx5120_records
    ADD COLUMN IF NOT EXISTS seq bigint,
    ADD COLUMN IF NOT EXISTS started timestamptz,
    ADD COLUMN IF NOT EXISTS duration_ms bigint;

CREATE INDEX IF NOT EXISTS qdx5120_records_day ON qdx5120_records (day);
CREATE INDEX IF NOT EXISTS qdx5120_records_board ON qdx5120_records (board, time);
CREATE INDEX IF NOT EXISTS qdx5120_records_seq ON qdx5120_records (station, seq);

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

-- The records missing from the database, per station: each range of
-- sequence numbers between two records of the station that were pushed
-- (and before its first, which is 1), one row per range.
--   station                    the station
--   first_missing, last_missing  the range's first and last number
--   missing                    how many records the range is
-- A record still to be pushed is missing here until it is.  Records
-- without a sequence number (older ones) are left out.
CREATE OR REPLACE VIEW qdx5120_records_gaps AS
WITH numbers AS (
    SELECT DISTINCT station, seq FROM qdx5120_records WHERE seq IS NOT NULL
), ranges AS (
    SELECT station,
           coalesce(lag(seq) OVER (PARTITION BY station ORDER BY seq), 0) + 1 AS first_missing,
           seq - 1 AS last_missing
    FROM numbers
)
SELECT station, first_missing, last_missing, last_missing - first_missing + 1 AS missing
FROM ranges
WHERE last_missing >= first_missing
ORDER BY station, first_missing;
