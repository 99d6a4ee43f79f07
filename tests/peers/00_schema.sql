-- Seed files in this folder are loaded in name order (00_, 10_, ...) by
-- scripts/mariadb.sh when the test server starts, as the MariaDB root user.
-- This one only creates the empty test database; add e.g. 10_depot.sql for tables.
CREATE DATABASE IF NOT EXISTS vorm_test CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
