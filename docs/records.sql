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

-- The summary per station and day, as `qdx5120 records summary --by
-- station,day` gives it for the same records:
--   tested            boards tested at the station that day; each test of a
--                     board without a serial number (serial_hex starting
--                     ff or 00, or no serial) is a board of its own
--   passed, failed    of those, the boards whose last test there passed / failed
--   first_pass        of those, the boards whose first test of all passed
--                     (a board that failed once is never first-pass again)
--   first_pass_yield  first_pass / tested in percent, to one decimal
--   blank_tests       the tests of boards without a serial number
--   station_faults    runs that a station fault ended (verdict error): no
--                     board verdict, counted only here
--   top_failures      the three most frequent failures of the failed tests,
--                     "FAILURE (COUNT)" joined by "; ", most frequent first:
--                     each input a loopback test failed on ("loopback: input
--                     5"; details.failed_inputs, or for older records the
--                     bits of input that did not read the complement of
--                     output), each fault of a walk ("walk: input 3 stuck low")
-- Only board tests count (kind loopback or walk, verdict pass or fail),
-- ordered by time, then by id.  The view's columns changed once (it was per
-- day), which CREATE OR REPLACE cannot do: the old one goes first.
DROP VIEW IF EXISTS qdx5120_records_summary;
CREATE OR REPLACE VIEW qdx5120_records_summary AS
WITH tests AS (
    SELECT id, time, station, day, board, kind, verdict, failure, details,
           CASE WHEN coalesce(serial_hex, '') <> '' THEN lower(left(serial_hex, 2)) IN ('ff', '00')
                ELSE serial = '' END AS blank
    FROM qdx5120_records
    WHERE kind IN ('loopback', 'walk') AND verdict IN ('pass', 'fail')
), keyed AS (
    SELECT *, CASE WHEN blank THEN 'blank:' || id ELSE board END AS board_key FROM tests
), firsts AS (
    SELECT DISTINCT ON (board_key) board_key, verdict = 'pass' AS first_passed
    FROM keyed
    ORDER BY board_key, time ASC NULLS LAST, id COLLATE "C" ASC
), lasts AS (
    SELECT DISTINCT ON (station, day, board_key) station, day, board_key, verdict = 'pass' AS passed
    FROM keyed
    ORDER BY station, day, board_key, time DESC NULLS FIRST, id COLLATE "C" DESC
), boards AS (
    SELECT l.station, l.day,
           count(*) AS tested,
           count(*) FILTER (WHERE l.passed) AS passed,
           count(*) FILTER (WHERE f.first_passed) AS first_pass
    FROM lasts l JOIN firsts f USING (board_key)
    GROUP BY l.station, l.day
), words AS (
    -- A register word: a JSON number, or the 8 hex digits of older records.
    SELECT id, station, day,
           CASE WHEN jsonb_typeof(details->'output') = 'number' AND (details->>'output') ~ '^[0-9]{1,10}$'
                     AND (details->>'output')::bigint <= 4294967295 THEN (details->>'output')::bigint
                WHEN jsonb_typeof(details->'output') = 'string' AND (details->>'output') ~ '^[0-9A-Fa-f]{8}$'
                     THEN ('x' || lpad(details->>'output', 16, '0'))::bit(64)::bigint END AS output_word,
           CASE WHEN jsonb_typeof(details->'input') = 'number' AND (details->>'input') ~ '^[0-9]{1,10}$'
                     AND (details->>'input')::bigint <= 4294967295 THEN (details->>'input')::bigint
                WHEN jsonb_typeof(details->'input') = 'string' AND (details->>'input') ~ '^[0-9A-Fa-f]{8}$'
                     THEN ('x' || lpad(details->>'input', 16, '0'))::bit(64)::bigint END AS input_word
    FROM tests
    WHERE kind = 'loopback' AND verdict = 'fail' AND jsonb_typeof(details->'failed_inputs') IS DISTINCT FROM 'array'
), failing AS (
    SELECT t.id, t.station, t.day, 'loopback: input ' || b.input AS failure
    FROM tests t,
         LATERAL (SELECT DISTINCT (e #>> '{}')::int AS input
                  FROM jsonb_array_elements(t.details->'failed_inputs') e
                  WHERE jsonb_typeof(e) = 'number' AND (e #>> '{}') ~ '^[0-9]{1,2}$' AND (e #>> '{}')::int < 32) b
    WHERE t.kind = 'loopback' AND t.verdict = 'fail' AND jsonb_typeof(t.details->'failed_inputs') = 'array'
    UNION ALL
    SELECT w.id, w.station, w.day, 'loopback: input ' || b
    FROM words w, generate_series(0, 31) b
    WHERE ((w.input_word # w.output_word # 4294967295) >> b) & 1 = 1
    UNION ALL
    SELECT t.id, t.station, t.day,
           'walk: input ' || (f->>'input') || ' ' || CASE WHEN jsonb_typeof(f->'fault') = 'string' THEN f->>'fault' ELSE '' END
    FROM tests t, jsonb_array_elements(CASE WHEN jsonb_typeof(t.details->'faults') = 'array' THEN t.details->'faults'
                                            ELSE '[]' END) f
    WHERE t.kind = 'walk' AND t.verdict = 'fail' AND jsonb_typeof(f) = 'object'
          AND jsonb_typeof(f->'input') = 'number' AND (f->>'input') ~ '^-?[0-9]+$'
), named AS (
    SELECT station, day, failure FROM failing
    UNION ALL
    -- A failed test that names no input or fault counts as its failure.
    SELECT station, day, coalesce(failure, kind) FROM tests t
    WHERE verdict = 'fail' AND NOT EXISTS (SELECT 1 FROM failing f WHERE f.id = t.id)
), failures AS (
    SELECT station, day, failure, count(*) AS n,
           row_number() OVER (PARTITION BY station, day ORDER BY count(*) DESC, failure COLLATE "C" ASC) AS rank
    FROM named
    GROUP BY station, day, failure
), blanks AS (
    SELECT station, day, count(*) AS blank_tests FROM tests WHERE blank GROUP BY station, day
), faults AS (
    SELECT station, day, count(*) AS station_faults FROM qdx5120_records WHERE verdict = 'error' GROUP BY station, day
), groups AS (
    SELECT station, day FROM boards UNION SELECT station, day FROM faults
)
SELECT g.station,
       g.day,
       coalesce(b.tested, 0) AS tested,
       coalesce(b.passed, 0) AS passed,
       coalesce(b.tested - b.passed, 0) AS failed,
       coalesce(b.first_pass, 0) AS first_pass,
       CASE WHEN coalesce(b.tested, 0) = 0 THEN 0.0 ELSE round(100.0 * b.first_pass / b.tested, 1) END
           AS first_pass_yield,
       coalesce(k.blank_tests, 0) AS blank_tests,
       coalesce(s.station_faults, 0) AS station_faults,
       (SELECT string_agg(f.failure || ' (' || f.n || ')', '; ' ORDER BY f.rank)
        FROM failures f
        WHERE f.station = g.station AND f.day IS NOT DISTINCT FROM g.day AND f.rank <= 3) AS top_failures
FROM groups g
LEFT JOIN boards b ON b.station = g.station AND b.day IS NOT DISTINCT FROM g.day
LEFT JOIN blanks k ON k.station = g.station AND k.day IS NOT DISTINCT FROM g.day
LEFT JOIN faults s ON s.station = g.station AND s.day IS NOT DISTINCT FROM g.day
ORDER BY g.station COLLATE "C", g.day;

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
