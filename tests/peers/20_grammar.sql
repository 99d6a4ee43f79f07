-- Chart grammar: two research series for the end-to-end run over MySQL.
USE vorm_test;

CREATE TABLE IF NOT EXISTS depot_info (
    kovant_id   VARCHAR(64)  NOT NULL,
    name        VARCHAR(128) NOT NULL,
    unit        VARCHAR(32)  NOT NULL,
    freq        VARCHAR(16)  NOT NULL,
    data_source VARCHAR(64)  NOT NULL,
    data_dbname VARCHAR(128) NULL,
    data_tbname VARCHAR(255) NULL,
    KEY (kovant_id)
) CHARACTER SET utf8mb4;

INSERT INTO depot_info (kovant_id, name, unit, freq, data_source, data_dbname, data_tbname) VALUES
    ('ID100001', '语法甲', '吨', '日', '语法源', 'vorm_test', 'grammar_obs'),
    ('ID100002', '语法乙', '吨', '日', '语法源', 'vorm_test', 'grammar_obs');

CREATE TABLE grammar_obs (
    kovant_id VARCHAR(64)    NOT NULL,
    date      DATE           NOT NULL,
    value     DECIMAL(18, 4) NULL,
    serial    INT            NOT NULL,
    create_dt DATETIME       NOT NULL
);

INSERT INTO grammar_obs (kovant_id, date, value, serial, create_dt) VALUES
    ('ID100001', '2024-01-03', 3.0, 0, '2024-01-03 09:00:00'),
    ('ID100001', '2024-01-01', 1.0, 0, '2024-01-01 09:00:00'),
    ('ID100001', '2024-01-02', 2.0, 0, '2024-01-02 09:00:00'),
    ('ID100001', '2024-01-02', 9.0, 1, '2024-01-02 18:00:00'),
    ('ID100002', '2024-01-01', 10.0, 0, '2024-01-01 09:00:00'),
    ('ID100002', '2024-01-02', 20.0, 0, '2024-01-02 09:00:00'),
    ('ID100002', '2024-01-04', 40.0, 0, '2024-01-04 09:00:00');
