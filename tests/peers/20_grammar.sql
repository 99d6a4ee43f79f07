-- Chart grammar: two research series for the end-to-end run over MySQL
-- (catalogue and observation table of 10_depot.sql).
USE vorm_test;

INSERT INTO depot_info (kovant_id, name, unit, freq, data_source, data_dbname, data_tbname) VALUES
    ('ID100001', '语法甲', '吨', '日', '语法源', 'vorm_test', 'depot_obs_a'),
    ('ID100002', '语法乙', '吨', '日', '语法源', 'vorm_test', 'depot_obs_a');

INSERT INTO depot_obs_a (kovant_id, date, value, serial, create_dt) VALUES
    ('ID100001', '2024-01-03', 3.0, 0, '2024-01-03 09:00:00'),
    ('ID100001', '2024-01-01', 1.0, 0, '2024-01-01 09:00:00'),
    ('ID100001', '2024-01-02', 2.0, 0, '2024-01-02 09:00:00'),
    ('ID100001', '2024-01-02', 9.0, 1, '2024-01-02 18:00:00'),
    ('ID100002', '2024-01-01', 10.0, 0, '2024-01-01 09:00:00'),
    ('ID100002', '2024-01-02', 20.0, 0, '2024-01-02 09:00:00'),
    ('ID100002', '2024-01-04', 40.0, 0, '2024-01-04 09:00:00');
