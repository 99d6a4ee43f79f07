-- Rows for the database object's own tests (vorm_data_api.db).
CREATE TABLE vorm_test.db_probe (
    id INT PRIMARY KEY,
    name VARCHAR(64) NOT NULL,
    price DECIMAL(10, 2),
    day DATE
) CHARACTER SET utf8mb4;

INSERT INTO vorm_test.db_probe (id, name, price, day) VALUES
    (1, '铜', 68000.50, '2024-01-02'),
    (2, 'zinc', 21000.00, '2024-01-03'),
    (3, 'x'' OR ''1''=''1', NULL, '2024-01-04');
