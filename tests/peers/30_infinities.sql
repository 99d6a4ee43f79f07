-- Data service: a series stored as numeric text whose values are not finite
-- ('inf', '-inf' and 'Infinity' read as ±inf, no value as NULL is), after
-- one value (observation tables of 10_depot.sql).
USE vorm_test;

INSERT INTO depot_info (kovant_id, name, unit, freq, data_source, data_dbname, data_tbname) VALUES
    ('ID000008', '无穷值', '元', '日', 'Velmora', 'depot_obs_b', 'obs_text$1');

INSERT INTO depot_obs_b.`obs_text$1` (kovant_id, date, value, serial, create_dt) VALUES
    ('ID000008', '2024-05-06', '12.5',     0, '2024-05-06 16:00:00'),
    ('ID000008', '2024-05-07', 'inf',      0, '2024-05-07 16:00:00'),
    ('ID000008', '2024-05-08', '-inf',     0, '2024-05-08 16:00:00'),
    ('ID000008', '2024-05-09', NULL,       0, '2024-05-09 16:00:00'),
    ('ID000008', '2024-05-10', 'Infinity', 0, '2024-05-10 16:00:00');
