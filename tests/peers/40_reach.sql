-- Chart kinds: how far a value reaches. Two weekly series, Fridays from
-- 2021-01-01 to 2024-01-26, the value of the k-th Friday k + 1: one whose
-- rows of 2023 are NULL, one with NULL on the two Fridays of the Spring
-- Festival 2023 (2023-01-20 and 2023-01-27).
USE vorm_test;

INSERT INTO depot_info (kovant_id, name, unit, freq, data_source, data_dbname, data_tbname) VALUES
    ('ID004601', '空一年', '吨', '周', 'Velmora', 'vorm_test', 'depot_obs_a'),
    ('ID004602', '春节', '吨', '周', 'Velmora', 'vorm_test', 'depot_obs_a');

INSERT INTO depot_obs_a (kovant_id, date, value, serial, create_dt)
SELECT 'ID004601', DATE '2021-01-01' + INTERVAL 7 * seq DAY,
       IF(YEAR(DATE '2021-01-01' + INTERVAL 7 * seq DAY) = 2023, NULL, seq + 1), 0,
       DATE '2021-01-01' + INTERVAL 7 * seq DAY
FROM seq_0_to_160;

INSERT INTO depot_obs_a (kovant_id, date, value, serial, create_dt)
SELECT 'ID004602', DATE '2021-01-01' + INTERVAL 7 * seq DAY,
       IF(DATE '2021-01-01' + INTERVAL 7 * seq DAY IN ('2023-01-20', '2023-01-27'), NULL, seq + 1), 0,
       DATE '2021-01-01' + INTERVAL 7 * seq DAY
FROM seq_0_to_160;
