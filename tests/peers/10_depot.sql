-- Data service: the series catalogue, observation tables in two databases and
-- the futures day quotations.
CREATE DATABASE IF NOT EXISTS vorm_test CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE DATABASE IF NOT EXISTS depot_obs_b CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE DATABASE IF NOT EXISTS quarry_china_day_quotation CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;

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
    ('ID000001', '螺纹钢库存', '万吨', '周', 'Velmora钢联', 'vorm_test', 'depot_obs_a'),
    ('ID000002', '居民消费价格指数', '%', '月', '统计局', 'vorm_test', 'depot_obs_a'),
    ('ID000003', '铜现货价', '元/吨', '日', 'Velmora有色', 'depot_obs_b', 'obs_text$1'),
    ('ID000004', '尚无数据', '', '日', 'Velmora', 'vorm_test', 'depot_obs_a'),
    ('ID000005', '重复一', '吨', '日', '第一行', 'vorm_test', 'depot_obs_a'),
    ('ID000005', '重复二', '吨', '日', '第二行', 'depot_obs_b', 'obs_text$1'),
    ('ID000006', '铝现货价', '元/吨', '日', 'Velmora有色', 'depot_obs_b', 'obs_text$1'),
    ('ID000007', '钢厂开工率', '%', '周', 'Velmora钢联', 'vorm_test', 'depot_obs_a'),
    -- catalogue rows whose names must never reach the SQL text
    ('ID000901', '注入表名', '', '日', 'x', 'vorm_test', 'depot_obs_a where 1=1 union select kovant_id,name from depot_info -- '),
    ('ID000902', '反引号库名', '', '日', 'x', 'vorm_test`.`depot_info', 'depot_obs_a'),
    ('ID000903', '空表名', '', '日', 'x', 'vorm_test', NULL),
    ('ID000904', '过长表名', '', '日', 'x', 'vorm_test', REPEAT('a', 65));

-- values stored as DECIMAL; serial 0 is the published row, other serials revisions
CREATE TABLE depot_obs_a (
    kovant_id VARCHAR(64)    NOT NULL,
    date      DATE           NOT NULL,
    value     DECIMAL(18, 4) NULL,
    serial    INT            NOT NULL,
    create_dt DATETIME       NOT NULL
);

INSERT INTO depot_obs_a (kovant_id, date, value, serial, create_dt) VALUES
    ('ID000001', '2024-01-03', 3.0000,  0, '2024-01-03 09:00:00'),
    ('ID000001', '2024-01-01', 1.5000,  0, '2024-01-01 09:00:00'),
    ('ID000001', '2024-01-05', 5.0000,  0, '2024-01-05 09:00:00'),
    ('ID000001', '2024-01-02', 2.2500,  0, '2024-01-02 09:00:00'),
    ('ID000001', '2024-01-02', 99.0000, 1, '2024-01-02 18:00:00'),
    ('ID000001', '2024-01-04', 4.0000,  2, '2024-01-04 09:00:00'),
    ('ID000002', '2024-01-02', 100.1000, 0, '2024-02-10 09:00:00'),
    ('ID000002', '2024-02-01', 100.2000, 0, '2024-03-10 09:00:00'),
    ('ID000005', '2024-01-02', 7.0000,  0, '2024-01-02 09:00:00'),
    ('ID000007', '2024-01-05', 80.5000, 0, '2024-01-05 09:00:00'),
    ('ID000007', '2024-01-12', NULL,    0, '2024-01-12 09:00:00'),
    ('ID000007', '2024-01-19', 81.0000, 0, '2024-01-19 09:00:00');

-- values stored as numeric text, in a second database
CREATE TABLE depot_obs_b.`obs_text$1` (
    kovant_id VARCHAR(64) NOT NULL,
    date      DATE        NOT NULL,
    value     VARCHAR(32) NULL,
    serial    INT         NOT NULL,
    create_dt DATETIME    NOT NULL
);

INSERT INTO depot_obs_b.`obs_text$1` (kovant_id, date, value, serial, create_dt) VALUES
    ('ID000003', '2024-03-02', '-3',     0, '2024-03-02 16:00:00'),
    ('ID000003', '2024-03-01', '68000.5', 0, '2024-03-01 16:00:00'),
    ('ID000003', '2024-03-03', '1e3',    0, '2024-03-03 16:00:00'),
    ('ID000003', '2024-03-03', 'wrong',  1, '2024-03-03 17:00:00'),
    ('ID000006', '2024-03-01', '19000.5', 0, '2024-03-01 16:00:00'),
    ('ID000006', '2024-03-04', NULL,      0, '2024-03-04 16:00:00'),
    ('ID000006', '2024-03-05', '19100',   0, '2024-03-05 16:00:00');

CREATE TABLE quarry_china_day_quotation.china_future_day_quotation (
    contract  VARCHAR(32)    NOT NULL,
    date      DATE           NOT NULL,
    close     DECIMAL(12, 2) NULL,
    open      DECIMAL(12, 2) NULL,
    high      DECIMAL(12, 2) NULL,
    low       DECIMAL(12, 2) NULL,
    settle    DECIMAL(12, 2) NULL,
    presettle DECIMAL(12, 2) NULL,
    preclose  DECIMAL(12, 2) NULL,
    vol       BIGINT         NULL,
    oi        BIGINT         NULL,
    amount    DECIMAL(20, 2) NULL,
    create_dt DATETIME       NOT NULL
);

INSERT INTO quarry_china_day_quotation.china_future_day_quotation
    (contract, date, close, open, high, low, settle, presettle, preclose, vol, oi, amount, create_dt) VALUES
    ('rb2405', '2024-01-04', 3990.00, 3985.00, 4001.00, 3970.00, 3992.00, 3980.00, 3978.00, 120300, 880100, 4801200000.50, '2024-01-04 15:30:00'),
    ('rb2405', '2024-01-02', 3978.50, 3960.00, 3990.00, 3955.00, 3975.00, 3950.00, 3952.00, 100200, 870000, 3990100000.25, '2024-01-02 15:30:00'),
    ('rb2405', '2024-01-03', 3952.00, 3978.00, 3980.00, 3940.00, 3950.00, 3975.00, 3978.50, 110000, 875500, 4350000000.00, '2024-01-03 15:30:00'),
    ('rb2405', '2024-01-05', 4010.00, 3990.00, 4020.00, 3988.00, 4005.00, 3992.00, 3990.00, 130000, 890000, 5210000000.75, '2024-01-05 15:30:00'),
    ('cu2406', '2024-01-03', 68500.00, 68400.00, 68800.00, 68300.00, 68550.00, 68450.00, 68420.00, 50100, 200300, 17150000000.00, '2024-01-03 15:30:00'),
    ('cu2406', '2024-01-02', 68420.00, 68000.00, 68500.00, 67900.00, 68450.00, 68100.00, 68050.00, 48000, 199000, 16400000000.00, '2024-01-02 15:30:00');
