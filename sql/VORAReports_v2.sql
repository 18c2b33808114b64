-- VORA Lumeo: the own database VORAReports, part 1 of 2.
-- Safe to run again: tables are created only when missing, default rows go in only when absent,
-- and procedures are created or replaced. Running it again is the upgrade.

IF DB_ID('VORAReports') IS NULL
    CREATE DATABASE VORAReports;
GO

USE VORAReports;
GO

-- Company groups for consolidation: a member is a company database name or a company name as
-- Klipboard shows it.
IF OBJECT_ID('dbo.CompanyGroups') IS NULL
CREATE TABLE dbo.CompanyGroups (
    GroupName nvarchar(80) NOT NULL,
    Company nvarchar(128) NOT NULL,
    CONSTRAINT PK_CompanyGroups PRIMARY KEY (GroupName, Company)
);
GO

-- Department groups: a member is a Klipboard department number.
IF OBJECT_ID('dbo.DepartmentGroups') IS NULL
CREATE TABLE dbo.DepartmentGroups (
    GroupName nvarchar(80) NOT NULL,
    Department int NOT NULL,
    CONSTRAINT PK_DepartmentGroups PRIMARY KEY (GroupName, Department)
);
GO

-- The lines of each statement, in LineOrder. Kind: H heading, L line (accounts map here),
-- T total. An L line shows Sign * (debit - credit).
IF OBJECT_ID('dbo.StatementLines') IS NULL
CREATE TABLE dbo.StatementLines (
    Statement varchar(20) NOT NULL,
    LineOrder int NOT NULL,
    LineCode varchar(20) NOT NULL,
    Kind char(1) NOT NULL,
    Caption nvarchar(120) NOT NULL,
    Sign smallint NOT NULL DEFAULT 1,
    Indent tinyint NOT NULL DEFAULT 0,
    Bold bit NOT NULL DEFAULT 0,
    AlwaysShow bit NOT NULL DEFAULT 0,
    CONSTRAINT PK_StatementLines PRIMARY KEY (Statement, LineCode)
);
GO

-- The L lines that feed each T line; a total lists every L line it holds, never another total.
IF OBJECT_ID('dbo.StatementTotals') IS NULL
CREATE TABLE dbo.StatementTotals (
    Statement varchar(20) NOT NULL,
    TotalCode varchar(20) NOT NULL,
    LineCode varchar(20) NOT NULL,
    Coef smallint NOT NULL DEFAULT 1,
    CONSTRAINT PK_StatementTotals PRIMARY KEY (Statement, TotalCode, LineCode)
);
GO

-- Which account category goes on which line. DatabaseName '' is the default for every company;
-- a company's own row wins over it.
IF OBJECT_ID('dbo.LineMap') IS NULL
CREATE TABLE dbo.LineMap (
    Statement varchar(20) NOT NULL,
    AcctClassID int NOT NULL,
    LineCode varchar(20) NOT NULL,
    DatabaseName nvarchar(128) NOT NULL DEFAULT '',
    CONSTRAINT PK_LineMap PRIMARY KEY (Statement, AcctClassID, DatabaseName)
);
GO

-- Default statements go in only while the statement has no line at all, so IT's edits survive
-- every later install and a statement deleted whole comes back. Totals rows left behind by such a
-- deletion stay, and only the missing ones are added.
IF NOT EXISTS (SELECT 1 FROM dbo.StatementLines WHERE Statement = 'BS_IFRS')
BEGIN
    INSERT INTO dbo.StatementLines (Statement, LineOrder, LineCode, Kind, Caption, Sign, Indent, Bold, AlwaysShow)
    SELECT 'BS_IFRS', o, l, k, c, s, i, b, a FROM (VALUES
        (10, 'H_NCA', 'H', N'Non-current assets', 1, 0, 1, 1),
        (20, 'PPE', 'L', N'Property, plant and equipment', 1, 1, 0, 0),
        (30, 'INVNC', 'L', N'Investments in financial assets', 1, 1, 0, 0),
        (40, 'ONCA', 'L', N'Other non-current assets', 1, 1, 0, 0),
        (50, 'TNCA', 'T', N'Total non-current assets', 1, 0, 1, 1),
        (60, 'H_CA', 'H', N'Current assets', 1, 0, 1, 1),
        (70, 'INV', 'L', N'Inventories', 1, 1, 0, 0),
        (80, 'TOR', 'L', N'Trade and other receivables', 1, 1, 0, 0),
        (90, 'OCA', 'L', N'Other current assets', 1, 1, 0, 0),
        (100, 'CASH', 'L', N'Cash and cash equivalents', 1, 1, 0, 0),
        (110, 'TCA', 'T', N'Total current assets', 1, 0, 1, 1),
        (120, 'TA', 'T', N'Total assets', 1, 0, 1, 1),
        (130, 'H_CL', 'H', N'Current liabilities', 1, 0, 1, 1),
        (140, 'TOP', 'L', N'Trade and other payables', -1, 1, 0, 0),
        (150, 'CTL', 'L', N'Current tax liabilities', -1, 1, 0, 0),
        (160, 'BORC', 'L', N'Borrowings', -1, 1, 0, 0),
        (170, 'TCL', 'T', N'Total current liabilities', 1, 0, 1, 1),
        (180, 'NCAS', 'T', N'Net current assets', 1, 0, 1, 1),
        (190, 'H_NCL', 'H', N'Non-current liabilities', 1, 0, 1, 1),
        (200, 'BORNC', 'L', N'Borrowings', -1, 1, 0, 0),
        (210, 'TNCL', 'T', N'Total non-current liabilities', 1, 0, 1, 1),
        (220, 'TL', 'T', N'Total liabilities', 1, 0, 1, 1),
        (230, 'NA', 'T', N'Net assets', 1, 0, 1, 1),
        (240, 'H_EQ', 'H', N'Equity', 1, 0, 1, 1),
        (250, 'SC', 'L', N'Share capital', -1, 1, 0, 0),
        (260, 'OR', 'L', N'Other reserves', -1, 1, 0, 0),
        (270, 'RE', 'L', N'Retained earnings', -1, 1, 0, 1),
        (280, 'TE', 'T', N'Total equity', 1, 0, 1, 1)
    ) v(o, l, k, c, s, i, b, a);

    INSERT INTO dbo.StatementTotals (Statement, TotalCode, LineCode, Coef)
    SELECT 'BS_IFRS', t, l, c FROM (VALUES
        ('TNCA','PPE',1),('TNCA','INVNC',1),('TNCA','ONCA',1),
        ('TCA','INV',1),('TCA','TOR',1),('TCA','OCA',1),('TCA','CASH',1),
        ('TA','PPE',1),('TA','INVNC',1),('TA','ONCA',1),('TA','INV',1),('TA','TOR',1),('TA','OCA',1),('TA','CASH',1),
        ('TCL','TOP',1),('TCL','CTL',1),('TCL','BORC',1),
        ('NCAS','INV',1),('NCAS','TOR',1),('NCAS','OCA',1),('NCAS','CASH',1),
        ('NCAS','TOP',-1),('NCAS','CTL',-1),('NCAS','BORC',-1),
        ('TNCL','BORNC',1),
        ('TL','TOP',1),('TL','CTL',1),('TL','BORC',1),('TL','BORNC',1),
        ('NA','PPE',1),('NA','INVNC',1),('NA','ONCA',1),('NA','INV',1),('NA','TOR',1),('NA','OCA',1),('NA','CASH',1),
        ('NA','TOP',-1),('NA','CTL',-1),('NA','BORC',-1),('NA','BORNC',-1),
        ('TE','SC',1),('TE','OR',1),('TE','RE',1)
    ) v(t,l,c)
    WHERE NOT EXISTS (SELECT 1 FROM dbo.StatementTotals x
                      WHERE x.Statement = 'BS_IFRS' AND x.TotalCode = v.t AND x.LineCode = v.l);
END
GO

IF NOT EXISTS (SELECT 1 FROM dbo.StatementLines WHERE Statement = 'IS_IFRS')
BEGIN
    INSERT INTO dbo.StatementLines (Statement, LineOrder, LineCode, Kind, Caption, Sign, Indent, Bold, AlwaysShow)
    SELECT 'IS_IFRS', o, l, k, c, s, 0, b, a FROM (VALUES
        (10, 'REV', 'L', N'Revenue', -1, 0, 1),
        (20, 'COS', 'L', N'Cost of sales', -1, 0, 0),
        (30, 'GP', 'T', N'Gross profit', 1, 1, 1),
        (40, 'OI', 'L', N'Other income', -1, 0, 0),
        (50, 'DIST', 'L', N'Distribution costs', -1, 0, 0),
        (60, 'ADM', 'L', N'Administrative expenses', -1, 0, 0),
        (70, 'OEX', 'L', N'Other expenses', -1, 0, 0),
        (80, 'OP', 'T', N'Operating profit', 1, 1, 1),
        (90, 'FIN', 'L', N'Finance costs', -1, 0, 0),
        (100, 'PBT', 'T', N'Profit before tax', 1, 1, 1),
        (110, 'TAX', 'L', N'Income tax expense', -1, 0, 0),
        (120, 'PFY', 'T', N'Profit for the period', 1, 1, 1)
    ) v(o, l, k, c, s, b, a);

    INSERT INTO dbo.StatementTotals (Statement, TotalCode, LineCode, Coef)
    SELECT 'IS_IFRS', t, l, 1 FROM (VALUES
        ('GP','REV'),('GP','COS'),
        ('OP','REV'),('OP','COS'),('OP','OI'),('OP','DIST'),('OP','ADM'),('OP','OEX'),
        ('PBT','REV'),('PBT','COS'),('PBT','OI'),('PBT','DIST'),('PBT','ADM'),('PBT','OEX'),('PBT','FIN'),
        ('PFY','REV'),('PFY','COS'),('PFY','OI'),('PFY','DIST'),('PFY','ADM'),('PFY','OEX'),('PFY','FIN'),('PFY','TAX')
    ) v(t,l)
    WHERE NOT EXISTS (SELECT 1 FROM dbo.StatementTotals x
                      WHERE x.Statement = 'IS_IFRS' AND x.TotalCode = v.t AND x.LineCode = v.l);
END
GO

IF NOT EXISTS (SELECT 1 FROM dbo.StatementLines WHERE Statement = 'IS_KLIP')
BEGIN
    INSERT INTO dbo.StatementLines (Statement, LineOrder, LineCode, Kind, Caption, Sign, Indent, Bold, AlwaysShow)
    SELECT 'IS_KLIP', o, l, k, c, s, 0, 1, a FROM (VALUES
        (10, 'REV', 'L', N'REVENUE', -1, 1),
        (20, 'COS', 'L', N'COST OF SALES', 1, 0),
        (30, 'GP', 'T', N'GROSS PROFIT', 1, 1),
        (40, 'OI', 'L', N'OTHER INCOME', -1, 0),
        (50, 'EXP', 'L', N'EXPENSES', 1, 0),
        (60, 'OP', 'T', N'OPERATING PROFIT', 1, 1),
        (70, 'INT', 'L', N'INTEREST', 1, 0),
        (80, 'PBT', 'T', N'PROFIT BEFORE TAX', 1, 1),
        (90, 'TAX', 'L', N'TAX', 1, 0),
        (100, 'PAT', 'T', N'PROFIT AFTER TAX', 1, 1)
    ) v(o, l, k, c, s, a);

    INSERT INTO dbo.StatementTotals (Statement, TotalCode, LineCode, Coef)
    SELECT 'IS_KLIP', t, l, c FROM (VALUES
        ('GP','REV',1),('GP','COS',-1),
        ('OP','REV',1),('OP','OI',1),('OP','COS',-1),('OP','EXP',-1),
        ('PBT','REV',1),('PBT','OI',1),('PBT','COS',-1),('PBT','EXP',-1),('PBT','INT',-1),
        ('PAT','REV',1),('PAT','OI',1),('PAT','COS',-1),('PAT','EXP',-1),('PAT','INT',-1),('PAT','TAX',-1)
    ) v(t,l,c)
    WHERE NOT EXISTS (SELECT 1 FROM dbo.StatementTotals x
                      WHERE x.Statement = 'IS_KLIP' AND x.TotalCode = v.t AND x.LineCode = v.l);
END
GO

-- Default category mapping, row by row: a default row that exists (edited or not) stays as it is,
-- a deleted one comes back, and company rows are never touched.
INSERT INTO dbo.LineMap (Statement, AcctClassID, LineCode, DatabaseName)
SELECT v.s, v.a, v.l, '' FROM (VALUES
    ('BS_IFRS', 0, 'OCA'),
    ('BS_IFRS', 1, 'CASH'), ('BS_IFRS', 2, 'CASH'),
    ('BS_IFRS', 3, 'TOR'), ('BS_IFRS', 4, 'TOR'),
    ('BS_IFRS', 5, 'INV'),
    ('BS_IFRS', 6, 'INVNC'),
    ('BS_IFRS', 7, 'PPE'), ('BS_IFRS', 8, 'PPE'),
    ('BS_IFRS', 9, 'ONCA'),
    ('BS_IFRS', 10, 'TOP'), ('BS_IFRS', 12, 'TOP'), ('BS_IFRS', 13, 'TOP'), ('BS_IFRS', 14, 'TOP'),
    ('BS_IFRS', 15, 'TOP'), ('BS_IFRS', 16, 'TOP'), ('BS_IFRS', 17, 'TOP'),
    ('BS_IFRS', 11, 'BORC'), ('BS_IFRS', 19, 'BORC'),
    ('BS_IFRS', 18, 'CTL'),
    ('BS_IFRS', 20, 'BORNC'),
    ('BS_IFRS', 21, 'OR'), ('BS_IFRS', 22, 'OR'),
    ('BS_IFRS', 23, 'SC'), ('BS_IFRS', 25, 'SC'),
    ('BS_IFRS', 24, 'RE'), ('BS_IFRS', 26, 'RE'), ('BS_IFRS', 27, 'RE'), ('BS_IFRS', 28, 'RE'),
    ('IS_IFRS', 29, 'REV'), ('IS_IFRS', 30, 'REV'),
    ('IS_IFRS', 31, 'OI'), ('IS_IFRS', 32, 'OI'), ('IS_IFRS', 33, 'OI'),
    ('IS_IFRS', 35, 'COS'), ('IS_IFRS', 36, 'COS'),
    ('IS_IFRS', 34, 'ADM'), ('IS_IFRS', 37, 'ADM'), ('IS_IFRS', 38, 'ADM'), ('IS_IFRS', 39, 'ADM'),
    ('IS_IFRS', 40, 'ADM'), ('IS_IFRS', 41, 'ADM'),
    ('IS_IFRS', 42, 'FIN'),
    ('IS_IFRS', 43, 'TAX'),
    ('IS_IFRS', 44, 'OEX'), ('IS_IFRS', 45, 'OEX'),
    ('IS_KLIP', 29, 'REV'), ('IS_KLIP', 30, 'REV'),
    ('IS_KLIP', 31, 'OI'), ('IS_KLIP', 32, 'OI'), ('IS_KLIP', 33, 'OI'),
    ('IS_KLIP', 35, 'COS'),
    ('IS_KLIP', 34, 'EXP'), ('IS_KLIP', 36, 'EXP'), ('IS_KLIP', 37, 'EXP'), ('IS_KLIP', 38, 'EXP'),
    ('IS_KLIP', 39, 'EXP'), ('IS_KLIP', 40, 'EXP'), ('IS_KLIP', 41, 'EXP'), ('IS_KLIP', 44, 'EXP'),
    ('IS_KLIP', 45, 'EXP'),
    ('IS_KLIP', 42, 'INT'),
    ('IS_KLIP', 43, 'TAX')
) v(s, a, l)
WHERE NOT EXISTS (SELECT 1 FROM dbo.LineMap m
                  WHERE m.Statement = v.s AND m.AcctClassID = v.a AND m.DatabaseName = '');
GO

-- The account categories that hold cash. A company row with IsCash 1 adds a category for that
-- company; one with IsCash 0 takes a default category away from it.
IF OBJECT_ID('dbo.CashClasses') IS NULL
CREATE TABLE dbo.CashClasses (
    AcctClassID int NOT NULL,
    DatabaseName nvarchar(128) NOT NULL DEFAULT '',
    IsCash bit NOT NULL DEFAULT 1,
    CONSTRAINT PK_CashClasses PRIMARY KEY (AcctClassID, DatabaseName)
);
GO

IF NOT EXISTS (SELECT 1 FROM dbo.CashClasses)
    INSERT INTO dbo.CashClasses (AcctClassID, DatabaseName, IsCash) VALUES (1, '', 1), (2, '', 1);
GO

-- Statement of cash flows, direct method: amounts arrive as cash in and cash out, so every Sign
-- is 1. 9001 is the opening cash and 9002 the transfers between cash accounts; the cash
-- categories themselves (1 and 2) have no row.
IF NOT EXISTS (SELECT 1 FROM dbo.StatementLines WHERE Statement = 'CF_DIRECT')
BEGIN
    INSERT INTO dbo.StatementLines (Statement, LineOrder, LineCode, Kind, Caption, Sign, Indent, Bold, AlwaysShow)
    SELECT 'CF_DIRECT', o, l, k, c, 1, i, b, a FROM (VALUES
        (10, 'H_OPS', 'H', N'Cash flows from operating activities', 0, 1, 1),
        (20, 'RCUST', 'L', N'Receipts from customers', 1, 0, 1),
        (30, 'ORCPT', 'L', N'Other operating receipts', 1, 0, 0),
        (40, 'PSUPP', 'L', N'Payments to suppliers', 1, 0, 1),
        (50, 'PEMP', 'L', N'Payments to and on behalf of employees', 1, 0, 0),
        (60, 'OPAY', 'L', N'Other operating payments', 1, 0, 0),
        (70, 'VAT', 'L', N'VAT and other taxes paid (net)', 1, 0, 0),
        (80, 'INTP', 'L', N'Interest paid', 1, 0, 0),
        (90, 'TAXP', 'L', N'Income taxes paid', 1, 0, 0),
        (100, 'TOPS', 'T', N'Net cash from operating activities', 0, 1, 1),
        (110, 'H_INV', 'H', N'Cash flows from investing activities', 0, 1, 1),
        (120, 'PPE', 'L', N'Purchase / sale of property, plant and equipment', 1, 0, 0),
        (130, 'INVS', 'L', N'Investments and other non-current assets', 1, 0, 0),
        (140, 'TINV', 'T', N'Net cash from investing activities', 0, 1, 1),
        (150, 'H_FIN', 'H', N'Cash flows from financing activities', 0, 1, 1),
        (160, 'BORR', 'L', N'Borrowings received / (repaid)', 1, 0, 0),
        (170, 'EQTY', 'L', N'Capital introduced / (drawings and dividends)', 1, 0, 0),
        (180, 'TFIN', 'T', N'Net cash from financing activities', 0, 1, 1),
        (190, 'TRF', 'L', N'Transfers between cash accounts and currencies', 0, 0, 0),
        (200, 'NET', 'T', N'Net increase / (decrease) in cash', 0, 1, 1),
        (210, 'OPEN', 'L', N'Cash and cash equivalents at beginning of period', 0, 0, 1),
        (220, 'CLOSE', 'T', N'Cash and cash equivalents at end of period', 0, 1, 1)
    ) v(o, l, k, c, i, b, a);

    INSERT INTO dbo.StatementTotals (Statement, TotalCode, LineCode, Coef)
    SELECT 'CF_DIRECT', t, l, 1 FROM (VALUES
        ('TOPS','RCUST'),('TOPS','ORCPT'),('TOPS','PSUPP'),('TOPS','PEMP'),('TOPS','OPAY'),('TOPS','VAT'),
        ('TOPS','INTP'),('TOPS','TAXP'),
        ('TINV','PPE'),('TINV','INVS'),
        ('TFIN','BORR'),('TFIN','EQTY'),
        ('NET','RCUST'),('NET','ORCPT'),('NET','PSUPP'),('NET','PEMP'),('NET','OPAY'),('NET','VAT'),
        ('NET','INTP'),('NET','TAXP'),('NET','PPE'),('NET','INVS'),('NET','BORR'),('NET','EQTY'),('NET','TRF'),
        ('CLOSE','RCUST'),('CLOSE','ORCPT'),('CLOSE','PSUPP'),('CLOSE','PEMP'),('CLOSE','OPAY'),('CLOSE','VAT'),
        ('CLOSE','INTP'),('CLOSE','TAXP'),('CLOSE','PPE'),('CLOSE','INVS'),('CLOSE','BORR'),('CLOSE','EQTY'),
        ('CLOSE','TRF'),('CLOSE','OPEN')
    ) v(t,l)
    WHERE NOT EXISTS (SELECT 1 FROM dbo.StatementTotals x
                      WHERE x.Statement = 'CF_DIRECT' AND x.TotalCode = v.t AND x.LineCode = v.l);
END
GO

INSERT INTO dbo.LineMap (Statement, AcctClassID, LineCode, DatabaseName)
SELECT 'CF_DIRECT', v.a, v.l, '' FROM (VALUES
    (3, 'RCUST'), (4, 'RCUST'), (29, 'RCUST'), (30, 'RCUST'),
    (31, 'ORCPT'), (32, 'ORCPT'), (33, 'ORCPT'),
    (5, 'PSUPP'), (10, 'PSUPP'), (12, 'PSUPP'), (13, 'PSUPP'), (14, 'PSUPP'), (35, 'PSUPP'), (36, 'PSUPP'),
    (16, 'PEMP'), (17, 'PEMP'), (40, 'PEMP'), (41, 'PEMP'),
    (0, 'OPAY'), (34, 'OPAY'), (37, 'OPAY'), (38, 'OPAY'), (39, 'OPAY'), (44, 'OPAY'), (45, 'OPAY'),
    (15, 'VAT'),
    (42, 'INTP'),
    (18, 'TAXP'), (43, 'TAXP'),
    (7, 'PPE'), (8, 'PPE'),
    (6, 'INVS'), (9, 'INVS'),
    (11, 'BORR'), (19, 'BORR'), (20, 'BORR'),
    (21, 'EQTY'), (22, 'EQTY'), (23, 'EQTY'), (24, 'EQTY'), (25, 'EQTY'), (26, 'EQTY'), (27, 'EQTY'), (28, 'EQTY'),
    (9001, 'OPEN'),
    (9002, 'TRF')
) v(a, l)
WHERE NOT EXISTS (SELECT 1 FROM dbo.LineMap m
                  WHERE m.Statement = 'CF_DIRECT' AND m.AcctClassID = v.a AND m.DatabaseName = '');
GO

-- ---- Company, department and ledger procedures -------------------------------------------------
-- Work tables, created by the caller and filled by the procedure it calls:
--   #allco (DatabaseName nvarchar(128), CompanyName nvarchar(120), SortKey int, Seq int)
--   #sel   (DatabaseName nvarchar(128), CompanyName nvarchar(120), Seq int)
--   #dept  (Department int)                      empty = every department
--   #warn  (Msg nvarchar(500))
--   #GL    (DatabaseName nvarchar(128), HomeCur nvarchar(10), TypeID int, ClassID int,
--           AccountCode nvarchar(50), AccountName nvarchar(120), Dept int, Currency nvarchar(10),
--           Orig decimal(19,4), Base decimal(19,4)), callers may add ZeroFill bit NOT NULL DEFAULT 0
-- Seq numbers the companies by name, so "the first company" of a choice does not depend on the
-- order in which the server lists its databases.

CREATE OR ALTER PROCEDURE dbo.usp_FillCompanies
AS
BEGIN
    SET NOCOUNT ON;
    CREATE TABLE #fc_co (DatabaseName nvarchar(128) NOT NULL, CompanyName nvarchar(120) NULL);
    DECLARE @db nvarchar(128), @q nvarchar(260), @name nvarchar(120), @sql nvarchar(max);
    DECLARE fc_dbs CURSOR LOCAL FAST_FORWARD FOR
        SELECT name FROM sys.databases
        WHERE name LIKE N'paldb%' AND state = 0 AND HAS_DBACCESS(name) = 1;
    OPEN fc_dbs;
    FETCH NEXT FROM fc_dbs INTO @db;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        BEGIN TRY
            SET @q = QUOTENAME(@db);
            IF OBJECT_ID(@q + N'.dbo.tblCompany') IS NOT NULL AND OBJECT_ID(@q + N'.dbo.tblJournalEnt') IS NOT NULL
            BEGIN
                SET @name = NULL;
                SET @sql = N'SELECT TOP 1 @n = LTRIM(RTRIM(strName)) FROM ' + @q + N'.dbo.tblCompany;';
                EXEC sp_executesql @sql, N'@n nvarchar(120) OUTPUT', @n = @name OUTPUT;
                INSERT INTO #fc_co (DatabaseName, CompanyName) VALUES (@db, ISNULL(NULLIF(@name, N''), @db));
            END
        END TRY
        BEGIN CATCH
            -- A database that cannot be read is left out; only a doomed transaction stops the list.
            IF XACT_STATE() = -1 THROW;
        END CATCH
        FETCH NEXT FROM fc_dbs INTO @db;
    END
    CLOSE fc_dbs;
    DEALLOCATE fc_dbs;

    INSERT INTO #allco (DatabaseName, CompanyName, SortKey, Seq)
    SELECT N'ALL', N'(All companies - consolidated)', 0, 0
    UNION ALL
    SELECT N'G:' + g.GroupName, N'Group: ' + g.GroupName, 1, 0
    FROM (SELECT DISTINCT GroupName FROM dbo.CompanyGroups) g
    UNION ALL
    SELECT DatabaseName, CompanyName, 2, ROW_NUMBER() OVER (ORDER BY CompanyName, DatabaseName)
    FROM #fc_co;
END
GO

CREATE OR ALTER PROCEDURE dbo.usp_Companies
AS
BEGIN
    SET NOCOUNT ON;
    CREATE TABLE #allco (DatabaseName nvarchar(128) NOT NULL, CompanyName nvarchar(120) NULL, SortKey int NOT NULL,
                         Seq int NOT NULL);
    EXEC dbo.usp_FillCompanies;
    SELECT DatabaseName, CompanyName, SortKey FROM #allco ORDER BY SortKey, CompanyName, Seq;
END
GO

CREATE OR ALTER PROCEDURE dbo.usp_Currencies
AS
BEGIN
    SET NOCOUNT ON;
    CREATE TABLE #allco (DatabaseName nvarchar(128) NOT NULL, CompanyName nvarchar(120) NULL, SortKey int NOT NULL,
                         Seq int NOT NULL);
    EXEC dbo.usp_FillCompanies;
    CREATE TABLE #cu_cur (Currency nvarchar(10) NULL, CurrencyName nvarchar(100) NULL);
    DECLARE @db nvarchar(128), @sql nvarchar(max);
    DECLARE cu_co CURSOR LOCAL FAST_FORWARD FOR SELECT DatabaseName FROM #allco WHERE SortKey = 2 ORDER BY Seq;
    OPEN cu_co;
    FETCH NEXT FROM cu_co INTO @db;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        BEGIN TRY
            SET @sql = N'INSERT INTO #cu_cur (Currency, CurrencyName) SELECT LEFT(LTRIM(RTRIM(strCurrency)), 10), '
                     + N'LEFT(strCurrName, 100) FROM ' + QUOTENAME(@db) + N'.dbo.tblCurrency;';
            EXEC sp_executesql @sql;
        END TRY
        BEGIN CATCH
            IF XACT_STATE() = -1 THROW;
        END CATCH
        FETCH NEXT FROM cu_co INTO @db;
    END
    CLOSE cu_co;
    DEALLOCATE cu_co;

    SELECT Currency, CurrencyName, SortKey FROM (
        SELECT CAST(N'ALL' AS nvarchar(10)) AS Currency, CAST(N'All currencies' AS nvarchar(100)) AS CurrencyName,
               0 AS SortKey
        UNION ALL
        SELECT UPPER(Currency), MAX(CurrencyName), 1
        FROM #cu_cur WHERE ISNULL(Currency, N'') <> N''
        GROUP BY UPPER(Currency)
    ) c
    ORDER BY SortKey, Currency;
END
GO

CREATE OR ALTER PROCEDURE dbo.usp_Departments
AS
BEGIN
    SET NOCOUNT ON;
    CREATE TABLE #allco (DatabaseName nvarchar(128) NOT NULL, CompanyName nvarchar(120) NULL, SortKey int NOT NULL,
                         Seq int NOT NULL);
    EXEC dbo.usp_FillCompanies;
    CREATE TABLE #dp_dept (Dept int NULL, Descr nvarchar(250) NULL, DatabaseName nvarchar(128) NOT NULL,
                           CompanyName nvarchar(120) NULL);
    DECLARE @db nvarchar(128), @co nvarchar(120), @q nvarchar(260), @sql nvarchar(max);
    DECLARE dp_co CURSOR LOCAL FAST_FORWARD FOR
        SELECT DatabaseName, CompanyName FROM #allco WHERE SortKey = 2 ORDER BY Seq;
    OPEN dp_co;
    FETCH NEXT FROM dp_co INTO @db, @co;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        BEGIN TRY
            SET @q = QUOTENAME(@db);
            IF OBJECT_ID(@q + N'.dbo.tblDepartments') IS NOT NULL
            BEGIN
                SET @sql = N'INSERT INTO #dp_dept (Dept, Descr, DatabaseName, CompanyName) '
                         + N'SELECT intDept, LEFT(strDesc, 250), @d, @c FROM ' + @q + N'.dbo.tblDepartments;';
                EXEC sp_executesql @sql, N'@d nvarchar(128), @c nvarchar(120)', @d = @db, @c = @co;
            END
        END TRY
        BEGIN CATCH
            IF XACT_STATE() = -1 THROW;
        END CATCH
        FETCH NEXT FROM dp_co INTO @db, @co;
    END
    CLOSE dp_co;
    DEALLOCATE dp_co;

    SELECT Department, DepartmentName, SortKey FROM (
        SELECT CAST(N' ALL' AS nvarchar(90)) AS Department, CAST(N'All departments' AS nvarchar(250)) AS DepartmentName,
               0 AS SortKey
        UNION ALL
        SELECT DISTINCT N'G:' + GroupName, N'Group: ' + GroupName, 1 FROM dbo.DepartmentGroups
        UNION ALL
        SELECT CAST(Dept AS nvarchar(90)),
               CAST(CAST(Dept AS nvarchar(20)) + N' - ' + ISNULL(MAX(Descr), N'')
                    + CASE WHEN COUNT(DISTINCT DatabaseName) = 1 THEN N' (' + ISNULL(MAX(CompanyName), N'') + N')'
                           ELSE N' (' + CAST(COUNT(DISTINCT DatabaseName) AS nvarchar(10)) + N' companies)' END
                    AS nvarchar(250)),
               2
        FROM #dp_dept WHERE Dept IS NOT NULL
        GROUP BY Dept
    ) d
    ORDER BY SortKey, Department;
END
GO

CREATE OR ALTER PROCEDURE dbo.usp_DetailOptions
AS
BEGIN
    SET NOCOUNT ON;
    SELECT CAST(v.DetailCode AS tinyint) AS DetailCode, CAST(v.DetailName AS nvarchar(60)) AS DetailName
    FROM (VALUES (0, N'Summary (statement lines only)', 1), (2, N'By category', 2),
                 (1, N'Detailed (every account)', 3)) v(DetailCode, DetailName, o)
    ORDER BY v.o;
END
GO

CREATE OR ALTER PROCEDURE dbo.usp_ColumnOptions
AS
BEGIN
    SET NOCOUNT ON;
    SELECT CAST(v.ColumnsCode AS nvarchar(20)) AS ColumnsCode, CAST(v.ColumnsName AS nvarchar(100)) AS ColumnsName, v.Seq
    FROM (VALUES (N'CURRENCY', N'One column per currency + consolidated', 1),
                 (N'DEPARTMENT', N'One column per department + total', 2),
                 (N'COMPANY', N'One column per company + consolidated', 3)) v(ColumnsCode, ColumnsName, Seq)
    ORDER BY v.Seq;
END
GO

-- The Company prompt: "ALL", database names, company names and "G:<group>", separated by ";" or
-- ",". An item selects a company only when it equals its database or company name (the
-- collation ignores letter case), so "_" or "%" in a name never reaches other companies.
CREATE OR ALTER PROCEDURE dbo.usp_ResolveCompanies
    @Company nvarchar(max) = N'ALL'
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @list nvarchar(max) = UPPER(LTRIM(RTRIM(REPLACE(ISNULL(@Company, N'ALL'), N';', N','))));
    CREATE TABLE #allco (DatabaseName nvarchar(128) NOT NULL, CompanyName nvarchar(120) NULL, SortKey int NOT NULL,
                         Seq int NOT NULL);
    EXEC dbo.usp_FillCompanies;
    CREATE TABLE #rc_item (Item nvarchar(max) NOT NULL);
    INSERT INTO #rc_item (Item)
    SELECT LTRIM(RTRIM(value)) FROM STRING_SPLIT(@list, N',') WHERE LTRIM(RTRIM(value)) <> N'';
    DECLARE @every bit = 0;
    IF NOT EXISTS (SELECT 1 FROM #rc_item WHERE Item <> N'ALL') SET @every = 1;

    INSERT INTO #sel (DatabaseName, CompanyName, Seq)
    SELECT a.DatabaseName, a.CompanyName, a.Seq
    FROM #allco a
    WHERE a.SortKey = 2
      AND (@every = 1
           OR EXISTS (SELECT 1 FROM #rc_item i WHERE i.Item = a.DatabaseName OR i.Item = a.CompanyName)
           OR EXISTS (SELECT 1 FROM dbo.CompanyGroups g JOIN #rc_item i ON i.Item = N'G:' + g.GroupName
                      WHERE g.Company = a.DatabaseName OR g.Company = a.CompanyName))
    ORDER BY a.Seq;
END
GO

-- The Department prompt: "ALL", department numbers (-1 = no department) and "G:<group>",
-- separated by ";", "," or blanks. A prompt that names nothing leaves -999999 alone in #dept, so
-- the report shows nothing rather than everything.
CREATE OR ALTER PROCEDURE dbo.usp_ResolveDepartments
    @Department nvarchar(max) = N'ALL'
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @p nvarchar(max) = UPPER(LTRIM(RTRIM(ISNULL(@Department, N'ALL'))));
    IF @p = N'' OR @p = N'ALL' RETURN;
    INSERT INTO #dept (Department)
    SELECT DISTINCT d FROM (
        SELECT TRY_CAST(x.p AS int) AS d
        FROM (SELECT LTRIM(RTRIM(value)) AS p
              FROM STRING_SPLIT(REPLACE(REPLACE(@p, N';', N' '), N',', N' '), N' ')) x
        WHERE x.p <> N''
          AND (x.p NOT LIKE N'%[^0-9]%'
               OR (x.p LIKE N'-[0-9]%' AND SUBSTRING(x.p, 2, 4000) NOT LIKE N'%[^0-9]%'))
        UNION
        SELECT g.Department FROM dbo.DepartmentGroups g WHERE CHARINDEX(N'G:' + UPPER(g.GroupName), @p) > 0
    ) s
    WHERE d IS NOT NULL;
    IF NOT EXISTS (SELECT 1 FROM #dept) INSERT INTO #dept (Department) VALUES (-999999);
END
GO

-- The general ledger of every company in #sel into #GL, in one of three modes: IS (income and
-- expense of a period), CF (direct-method cash flows of a period) and BS (balances as at
-- @FinishDate). @CurList is " ALL " or the upper-case codes with a blank around each. Each
-- company's query is built from the texts below with its database name quoted in place of {db},
-- and runs as one statement, so a company that fails adds a warning and no rows.
-- With @AtDates = 1 the ledger is read once for every date of the caller's #asat (AsAt date, the
-- last one @FinishDate), and #GL and #warn take the date in their AsAt column: IS gives each
-- date the movements after the date before it (the first date those from @StartDate on), BS the
-- balances as at each date, worked out from the openings and the movements up to each date in
-- one pass. Every figure is the one a read of that date (IS: of its own period) alone gives.
CREATE OR ALTER PROCEDURE dbo.usp_LoadGL
    @Mode char(2),
    @StartDate date,
    @FinishDate date,
    @CurList nvarchar(max),
    @AtDates bit = 0
AS
BEGIN
    SET NOCOUNT ON;
    -- A Klipboard posting always wins: this read is the one the server ends in a deadlock.
    SET DEADLOCK_PRIORITY LOW;
    SET @CurList = ISNULL(@CurList, N' ALL ');
    SET @AtDates = ISNULL(@AtDates, 0);
    IF @AtDates = 1 AND @Mode NOT IN ('IS', 'BS')
        THROW 50000, N'the ledger is read at several dates in the IS and BS modes only', 1;
    -- The dates of one financial year of a company (BS with @AtDates).
    CREATE TABLE #seg (AsAt date NOT NULL);
    DECLARE @AllDepts bit = CASE WHEN EXISTS (SELECT 1 FROM #dept) THEN 0 ELSE 1 END;

    -- Lines of all three journal generations, a year kept in two generations counted once.
    DECLARE @lines nvarchar(max) = N'DECLARE @c0 date, @l0 date, @h0 date;
SELECT @c0 = CAST(MIN(dteJournalDate) AS date) FROM {db}.dbo.tblJournal;
SELECT @l0 = CAST(MIN(dteJournalDate) AS date) FROM {db}.dbo.tblJournalLY;
SET @h0 = ISNULL(@l0, @c0);
WITH ln AS (
    SELECT 1 AS Gen, j.lngJourID AS JourID, CAST(NULL AS uniqueidentifier) AS YearID, j.dteJournalDate AS JDate,
           e.intGLNumber AS GL, e.intDept AS Dept, e.strCurrency AS Cur, e.decDebits AS Dr, e.decCredits AS Cr,
           e.decDebitsF AS DrF, e.decCreditsF AS CrF, e.decExchange AS Rate
    FROM {db}.dbo.tblJournalEnt e JOIN {db}.dbo.tblJournal j ON j.lngJourID = e.lngJourID
    UNION ALL
    SELECT 2, j.lngJourID, NULL, j.dteJournalDate, e.intGLNumber, e.intDept, e.strCurrency, e.decDebits, e.decCredits,
           e.decDebitsF, e.decCreditsF, e.decExchange
    FROM {db}.dbo.tblJournalEntLY e JOIN {db}.dbo.tblJournalLY j ON j.lngJourID = e.lngJourID
    WHERE @c0 IS NULL OR j.dteJournalDate < @c0
    UNION ALL
    SELECT 3, j.lngJourID, j.uidYearID, j.dteJournalDate, e.intGLNumber, e.intDept, e.strCurrency, e.decDebits,
           e.decCredits, e.decDebitsF, e.decCreditsF, e.decExchange
    FROM {db}.dbo.tblJournalEntHist e
    JOIN {db}.dbo.tblJournalHist j ON j.lngJourID = e.lngJourID AND j.uidYearID = e.uidYearID
    WHERE @h0 IS NULL OR j.dteJournalDate < @h0
), lc AS (
    SELECT ln.Gen, ln.JourID, ln.YearID, a.intAccType AS TypeID, a.intAccClass AS ClassID, a.intGLNumber AS GL,
           a.strDesc AS Descr, ISNULL(ln.Dept, -1) AS Dept,
           ISNULL(UPPER(NULLIF(LTRIM(RTRIM(ln.Cur)), N'''')), @HomeCur) AS Cur, ln.Dr - ln.Cr AS Base,
           ln.DrF, ln.CrF, ln.Rate, ln.JDate
    FROM ln JOIN {db}.dbo.tblAccounts a ON a.intGLNumber = ln.GL
    WHERE ln.JDate >= @StartDate AND ln.JDate < DATEADD(day, 1, @FinishDate)
), lv AS (
    SELECT lc.Gen, lc.JourID, lc.YearID, lc.TypeID, lc.ClassID, lc.GL, lc.Descr, lc.Dept, lc.Cur, lc.Base,
           CASE WHEN lc.Cur = @HomeCur THEN lc.Base
                WHEN lc.DrF <> 0 OR lc.CrF <> 0 THEN lc.DrF - lc.CrF
                WHEN lc.Rate <> 0 THEN lc.Base / lc.Rate END AS Orig,
           lc.JDate
    FROM lc
)';
    DECLARE @is nvarchar(max) = N'INSERT INTO #GL (DatabaseName, HomeCur, TypeID, ClassID, AccountCode, AccountName, Dept, Currency, Orig, Base)
SELECT @DatabaseName, @HomeCur, TypeID, ClassID, CAST(GL AS nvarchar(50)), LEFT(Descr, 120), Dept, Cur,
       ISNULL(SUM(Orig), 0), SUM(Base)
FROM lv
WHERE TypeID IN (4, 5)
  AND (@CurList = N'' ALL '' OR CHARINDEX(N'' '' + Cur + N'' '', @CurList) > 0)
  AND (@AllDepts = 1 OR Dept IN (SELECT Department FROM #dept))
GROUP BY TypeID, ClassID, GL, Descr, Dept, Cur;';
    -- The same by date: the lines of each day, then the days of each date of #asat.
    DECLARE @isd nvarchar(max) = N'INSERT INTO #GL (DatabaseName, HomeCur, TypeID, ClassID, AccountCode, AccountName, Dept, Currency, Orig, Base, AsAt)
SELECT @DatabaseName, @HomeCur, TypeID, ClassID, CAST(GL AS nvarchar(50)), LEFT(Descr, 120), Dept, Cur,
       ISNULL(SUM(Orig), 0), SUM(Base), AsAt
FROM (SELECT d.TypeID, d.ClassID, d.GL, d.Descr, d.Dept, d.Cur, d.Orig, d.Base,
             (SELECT MIN(s.AsAt) FROM #asat s WHERE s.AsAt >= d.Day) AS AsAt
      FROM (SELECT TypeID, ClassID, GL, Descr, Dept, Cur, CAST(JDate AS date) AS Day, SUM(Orig) AS Orig, SUM(Base) AS Base
            FROM lv
            WHERE TypeID IN (4, 5)
              AND (@CurList = N'' ALL '' OR CHARINDEX(N'' '' + Cur + N'' '', @CurList) > 0)
              AND (@AllDepts = 1 OR Dept IN (SELECT Department FROM #dept))
            GROUP BY TypeID, ClassID, GL, Descr, Dept, Cur, CAST(JDate AS date)) d) b
WHERE AsAt IS NOT NULL
GROUP BY TypeID, ClassID, GL, Descr, Dept, Cur, AsAt;';
    DECLARE @cf nvarchar(max) = N', k AS (
    SELECT lv.Gen, lv.JourID, lv.YearID, lv.TypeID, lv.ClassID, lv.GL, lv.Descr, lv.Dept, lv.Cur, lv.Base, lv.Orig,
           CASE WHEN EXISTS (SELECT 1 FROM VORAReports.dbo.CashClasses c
                             WHERE c.AcctClassID = lv.ClassID AND c.IsCash = 1
                               AND (c.DatabaseName = N'''' OR UPPER(c.DatabaseName) = UPPER(@DatabaseName)))
                 AND NOT EXISTS (SELECT 1 FROM VORAReports.dbo.CashClasses c
                                 WHERE c.AcctClassID = lv.ClassID AND c.IsCash = 0 AND UPPER(c.DatabaseName) = UPPER(@DatabaseName))
                THEN 1 ELSE 0 END AS IsCash
    FROM lv
), kj AS (
    SELECT k.Gen, k.JourID, k.YearID, k.TypeID, k.ClassID, k.GL, k.Descr, k.Dept, k.Cur, k.Base, k.Orig, k.IsCash,
           MAX(k.IsCash) OVER (PARTITION BY k.Gen, k.JourID, k.YearID) AS HasCash,
           MIN(k.IsCash) OVER (PARTITION BY k.Gen, k.JourID, k.YearID) AS AllCash
    FROM k
), fl AS (
    SELECT TypeID,
           CASE WHEN AllCash = 1 THEN 9002
                WHEN TypeID IN (4, 5) AND (LOWER(Descr) LIKE N''%foreign exchange%'' OR LOWER(Descr) LIKE N''%exchange gain%''
                     OR LOWER(Descr) LIKE N''%exchange loss%'' OR LOWER(Descr) LIKE N''%exchange diff%''
                     OR LOWER(Descr) LIKE N''%forex%'' OR LOWER(Descr) LIKE N''%revaluation%''
                     OR LOWER(Descr) LIKE N''%on exchange%'' OR LOWER(Descr) LIKE N''%exchange rate%'') THEN 9003
                ELSE ClassID END AS ClassID,
           GL, Descr, Dept, Cur,
           CASE WHEN AllCash = 1 THEN Orig ELSE -Orig END AS Orig,
           CASE WHEN AllCash = 1 THEN Base ELSE -Base END AS Base
    FROM kj
    WHERE HasCash = 1 AND (AllCash = 1 OR IsCash = 0)
)
INSERT INTO #GL (DatabaseName, HomeCur, TypeID, ClassID, AccountCode, AccountName, Dept, Currency, Orig, Base)
SELECT @DatabaseName, @HomeCur, TypeID, ClassID, CAST(GL AS nvarchar(50)), LEFT(Descr, 120), Dept, Cur,
       ISNULL(SUM(Orig), 0), SUM(Base)
FROM fl
WHERE (@CurList = N'' ALL '' OR CHARINDEX(N'' '' + Cur + N'' '', @CurList) > 0)
  AND (@AllDepts = 1 OR Dept IN (SELECT Department FROM #dept))
GROUP BY TypeID, ClassID, GL, Descr, Dept, Cur;';
    -- One generation's lines up to @FinishDate summed by account, department and currency as written
    -- (and by day), so that the currency is cleaned up and the account looked up once a group, not
    -- once a line. A foreign line's own amount is its foreign debit less credit, else its home
    -- amount at its rate, taken to 4 decimals line by line as balances always were (the openings they
    -- join have 4), so that any grouping of the lines sums to the same last digit. {E} and {J} name
    -- the generation.
    DECLARE @gen nvarchar(max) = N'    SELECT e.intGLNumber AS GL, ISNULL(e.intDept, -1) AS Dept, e.strCurrency AS Cur, {DAY} AS Day,
           CAST(SUM(e.decDebits - e.decCredits) AS decimal(28, 4)) AS Base,
           SUM(CAST(CASE WHEN e.decDebitsF <> 0 OR e.decCreditsF <> 0 THEN e.decDebitsF - e.decCreditsF
                         WHEN e.decExchange <> 0 THEN (e.decDebits - e.decCredits) / e.decExchange END
                    AS decimal(38, 4))) AS OrigF
    FROM {db}.dbo.{E} e JOIN {db}.dbo.{J} j ON j.lngJourID = e.lngJourID
    WHERE j.dteJournalDate < DATEADD(day, 1, @FinishDate)
    GROUP BY e.intGLNumber, ISNULL(e.intDept, -1), e.strCurrency{BYDAY}
';
    -- Balances as at @FinishDate: the year's openings and its movements up to that day.
    DECLARE @bsLines nvarchar(max) = N'WITH op AS (
    {OPEN}
), ob AS (
    SELECT a.intAccType AS TypeID, a.intAccClass AS ClassID, a.intGLNumber AS GL, a.strDesc AS Descr,
           ISNULL(op.Dept, -1) AS Dept, ISNULL(UPPER(NULLIF(LTRIM(RTRIM(a.strCurrency)), N'''')), @HomeCur) AS ACur,
           op.Amt, op.AmtF
    FROM op JOIN {db}.dbo.tblAccounts a ON a.intGLNumber = op.GL
    WHERE a.intAccType IN (1, 2, 3) AND (op.Amt <> 0 OR op.AmtF <> 0)
), mv AS (
    SELECT a.intAccType AS TypeID, a.intAccClass AS ClassID, a.intGLNumber AS GL, a.strDesc AS Descr, m.Dept,
           ISNULL(UPPER(NULLIF(LTRIM(RTRIM(m.Cur)), N'''')), @HomeCur) AS Cur, m.Base, m.OrigF, m.Day
    FROM (
' + @gen + N'    ) m
    JOIN {db}.dbo.tblAccounts a ON a.intGLNumber = m.GL
    WHERE a.intAccType BETWEEN 1 AND 5
), al AS (
    SELECT TypeID, ClassID, GL, Descr, Dept,
           CASE WHEN ACur <> @HomeCur AND AmtF <> 0 THEN ACur ELSE @HomeCur END AS Cur,
           CASE WHEN TypeID = 1 THEN 1 ELSE -1 END * CASE WHEN ACur <> @HomeCur AND AmtF <> 0 THEN AmtF ELSE Amt END AS Orig,
           CASE WHEN TypeID = 1 THEN 1 ELSE -1 END * Amt AS Base, CAST(NULL AS date) AS Day
    FROM ob
    UNION ALL
    SELECT TypeID, ClassID, GL, Descr, Dept, Cur, CASE WHEN Cur = @HomeCur THEN Base ELSE OrigF END, Base, Day
    FROM mv
';
    -- The movements as one sum up to the date, or day by day.
    DECLARE @bsOne nvarchar(max) = REPLACE(REPLACE(@bsLines, N'{DAY}', N'CAST(NULL AS date)'), N'{BYDAY}', N'');
    DECLARE @bsDays nvarchar(max) = REPLACE(REPLACE(@bsLines, N'{DAY}', N'CAST(j.dteJournalDate AS date)'),
                                            N'{BYDAY}', N', CAST(j.dteJournalDate AS date)');
    DECLARE @bs nvarchar(max) = @bsOne + N')
INSERT INTO #GL (DatabaseName, HomeCur, TypeID, ClassID, AccountCode, AccountName, Dept, Currency, Orig, Base)
SELECT @DatabaseName, @HomeCur, TypeID, ClassID, CAST(GL AS nvarchar(50)), LEFT(Descr, 120), Dept, Cur,
       ISNULL(SUM(Orig), 0), SUM(Base)
FROM al
WHERE (@CurList = N'' ALL '' OR CHARINDEX(N'' '' + Cur + N'' '', @CurList) > 0)
  AND (@AllDepts = 1 OR Dept IN (SELECT Department FROM #dept))
GROUP BY TypeID, ClassID, GL, Descr, Dept, Cur
HAVING ISNULL(SUM(Orig), 0) <> 0 OR SUM(Base) <> 0;';
    -- The same as at every date of #seg in one pass: the openings and each day's movements are
    -- summed by the date they first count for, every account at every date, then added up date
    -- by date; a date's sums are those of its own read, to the last digit. Lines are summed by day
    -- only when there is more than one date to tell apart (@bsOne or @bsDays go before it).
    DECLARE @bsd nvarchar(max) = N'), dy AS (
    SELECT TypeID, ClassID, GL, Descr, Dept, Cur, Day, SUM(Orig) AS Orig, SUM(Base) AS Base
    FROM al
    WHERE (@CurList = N'' ALL '' OR CHARINDEX(N'' '' + Cur + N'' '', @CurList) > 0)
      AND (@AllDepts = 1 OR Dept IN (SELECT Department FROM #dept))
    GROUP BY TypeID, ClassID, GL, Descr, Dept, Cur, Day
), fd AS (
    SELECT TypeID, ClassID, GL, Descr, Dept, Cur, Orig, Base,
           (SELECT MIN(s.AsAt) FROM #seg s WHERE dy.Day IS NULL OR s.AsAt >= dy.Day) AS AsAt
    FROM dy
), gd AS (
    SELECT TypeID, ClassID, GL, Descr, Dept, Cur, AsAt, Orig, Base FROM fd
    UNION ALL
    SELECT g.TypeID, g.ClassID, g.GL, g.Descr, g.Dept, g.Cur, s.AsAt, NULL, NULL
    FROM (SELECT DISTINCT TypeID, ClassID, GL, Descr, Dept, Cur FROM fd) g CROSS JOIN #seg s
), pd AS (
    SELECT TypeID, ClassID, GL, Descr, Dept, Cur, AsAt, SUM(Orig) AS Orig, SUM(Base) AS Base
    FROM gd
    GROUP BY TypeID, ClassID, GL, Descr, Dept, Cur, AsAt
), cu AS (
    SELECT TypeID, ClassID, GL, Descr, Dept, Cur, AsAt,
           SUM(Orig) OVER (PARTITION BY TypeID, ClassID, GL, Descr, Dept, Cur ORDER BY AsAt ROWS UNBOUNDED PRECEDING) AS Orig,
           SUM(Base) OVER (PARTITION BY TypeID, ClassID, GL, Descr, Dept, Cur ORDER BY AsAt ROWS UNBOUNDED PRECEDING) AS Base
    FROM pd
)
INSERT INTO #GL (DatabaseName, HomeCur, TypeID, ClassID, AccountCode, AccountName, Dept, Currency, Orig, Base, AsAt)
SELECT @DatabaseName, @HomeCur, TypeID, ClassID, CAST(GL AS nvarchar(50)), LEFT(Descr, 120), Dept, Cur,
       ISNULL(Orig, 0), Base, AsAt
FROM cu
WHERE ISNULL(Orig, 0) <> 0 OR Base <> 0;';
    DECLARE @openDept nvarchar(max) = N'SELECT d.intGLNumber AS GL, d.intDept AS Dept, d.{OB} AS Amt, d.{OBF} AS AmtF
    FROM {db}.dbo.tblAccountsDept d WHERE d.{OB} <> 0 OR d.{OBF} <> 0
    UNION ALL
    SELECT a.intGLNumber, -1, a.{OB} - ISNULL(s.Amt, 0), a.{OBF} - ISNULL(s.AmtF, 0)
    FROM {db}.dbo.tblAccounts a
    LEFT JOIN (SELECT intGLNumber, SUM({OB}) AS Amt, SUM({OBF}) AS AmtF
               FROM {db}.dbo.tblAccountsDept GROUP BY intGLNumber) s ON s.intGLNumber = a.intGLNumber';
    DECLARE @openPlain nvarchar(max) = N'SELECT a.intGLNumber AS GL, -1 AS Dept, a.{OB} AS Amt, a.{OBF} AS AmtF FROM {db}.dbo.tblAccounts a';

    DECLARE @db nvarchar(128), @q nvarchar(260), @home nvarchar(10), @ys date, @hasDept bit, @sql nvarchar(max),
            @skip bit, @part int, @last date;
    DECLARE gl_co CURSOR LOCAL FAST_FORWARD FOR SELECT DatabaseName FROM #sel ORDER BY Seq;
    OPEN gl_co;
    FETCH NEXT FROM gl_co INTO @db;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        SET @q = QUOTENAME(@db);
        SET @home = NULL;
        SET @ys = NULL;
        SET @skip = 0;
        -- Failures here are the caller's: without the home currency or the year nothing is right.
        SET @sql = N'SELECT TOP 1 @h = UPPER(LTRIM(RTRIM(strCurrency))) FROM ' + @q + N'.dbo.tblCurrency WHERE bitHome = 1; '
                 + N'SELECT TOP 1 @y = CAST(dteYearStarts AS date) FROM ' + @q + N'.dbo.tblCompany;';
        EXEC sp_executesql @sql, N'@h nvarchar(10) OUTPUT, @y date OUTPUT', @h = @home OUTPUT, @y = @ys OUTPUT;
        SET @home = ISNULL(NULLIF(@home, N''), N'USD');
        SET @hasDept = CASE WHEN OBJECT_ID(@q + N'.dbo.tblAccountsDept') IS NULL THEN 0 ELSE 1 END;

        IF @Mode = 'BS' AND @AtDates = 1
        BEGIN
            SET @skip = 1;
            INSERT INTO #warn (Msg, AsAt)
            SELECT LEFT(@db + N': balance sheet dates before ' + CONVERT(nvarchar(11), DATEADD(year, -1, @ys), 106)
                        + N' are not available yet', 500), AsAt
            FROM #asat
            WHERE @ys IS NOT NULL AND AsAt < DATEADD(year, -1, @ys)
            ORDER BY AsAt;
            -- This financial year's dates from its openings and journals, then last year's from its own.
            SET @part = 1;
            WHILE @part <= 2
            BEGIN
                DELETE FROM #seg;
                INSERT INTO #seg (AsAt)
                SELECT AsAt FROM #asat
                WHERE (@part = 1 AND (@ys IS NULL OR AsAt >= @ys))
                   OR (@part = 2 AND @ys IS NOT NULL AND AsAt >= DATEADD(year, -1, @ys) AND AsAt < @ys);
                SET @last = (SELECT MAX(AsAt) FROM #seg);
                IF @last IS NOT NULL
                BEGIN
                    SET @sql = CASE WHEN (SELECT COUNT(*) FROM #seg) = 1 THEN @bsOne ELSE @bsDays END + @bsd;
                    SET @sql = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(@sql, N'{OPEN}',
                                   CASE WHEN @hasDept = 1 THEN @openDept ELSE @openPlain END),
                                   N'{OBF}', CASE @part WHEN 1 THEN N'decOpenBalanceF' ELSE N'decLYOpenBalanceF' END),
                                   N'{OB}', CASE @part WHEN 1 THEN N'decOpenBalance' ELSE N'decLYOpenBalance' END),
                                   N'{E}', CASE @part WHEN 1 THEN N'tblJournalEnt' ELSE N'tblJournalEntLY' END),
                                   N'{J}', CASE @part WHEN 1 THEN N'tblJournal' ELSE N'tblJournalLY' END),
                                   N'{db}', @q);
                    BEGIN TRY
                        EXEC sp_executesql @sql,
                            N'@DatabaseName nvarchar(128), @HomeCur nvarchar(10), @StartDate date, @FinishDate date, @CurList nvarchar(max), @AllDepts bit',
                            @DatabaseName = @db, @HomeCur = @home, @StartDate = @StartDate, @FinishDate = @last,
                            @CurList = @CurList, @AllDepts = @AllDepts;
                    END TRY
                    BEGIN CATCH
                        IF XACT_STATE() = -1 THROW;
                        INSERT INTO #warn (Msg, AsAt) SELECT LEFT(@db + N': ' + ERROR_MESSAGE(), 500), AsAt FROM #seg ORDER BY AsAt;
                    END CATCH
                END
                SET @part = @part + 1;
            END
        END
        ELSE IF @Mode = 'BS'
        BEGIN
            IF @ys IS NULL OR @FinishDate >= @ys
                SET @sql = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(@bs, N'{OPEN}',
                               CASE WHEN @hasDept = 1 THEN @openDept ELSE @openPlain END),
                               N'{OBF}', N'decOpenBalanceF'), N'{OB}', N'decOpenBalance'),
                               N'{E}', N'tblJournalEnt'), N'{J}', N'tblJournal');
            ELSE IF @FinishDate >= DATEADD(year, -1, @ys)
                SET @sql = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(@bs, N'{OPEN}',
                               CASE WHEN @hasDept = 1 THEN @openDept ELSE @openPlain END),
                               N'{OBF}', N'decLYOpenBalanceF'), N'{OB}', N'decLYOpenBalance'),
                               N'{E}', N'tblJournalEntLY'), N'{J}', N'tblJournalLY');
            ELSE
            BEGIN
                SET @skip = 1;
                -- The date written out, whatever the login's language.
                DECLARE @ly date = DATEADD(year, -1, @ys);
                INSERT INTO #warn (Msg)
                VALUES (LEFT(@db + N': balance sheet dates before ' + RIGHT(N'0' + CAST(DAY(@ly) AS nvarchar(2)), 2) + N' '
                             + SUBSTRING(N'JanFebMarAprMayJunJulAugSepOctNovDec', 3 * MONTH(@ly) - 2, 3) + N' '
                             + RIGHT(N'000' + CAST(YEAR(@ly) AS nvarchar(4)), 4) + N' are not available yet', 500));
            END
        END
        ELSE IF @Mode = 'CF'
            SET @sql = @lines + NCHAR(10) + @cf;
        ELSE
            SET @sql = @lines + NCHAR(10) + CASE WHEN @AtDates = 1 THEN @isd ELSE @is END;

        IF @skip = 0
        BEGIN
            SET @sql = REPLACE(@sql, N'{db}', @q);
            BEGIN TRY
                EXEC sp_executesql @sql,
                    N'@DatabaseName nvarchar(128), @HomeCur nvarchar(10), @StartDate date, @FinishDate date, @CurList nvarchar(max), @AllDepts bit',
                    @DatabaseName = @db, @HomeCur = @home, @StartDate = @StartDate, @FinishDate = @FinishDate,
                    @CurList = @CurList, @AllDepts = @AllDepts;
            END TRY
            BEGIN CATCH
                -- A doomed transaction cannot take the warning; the error itself goes up instead.
                IF XACT_STATE() = -1 THROW;
                INSERT INTO #warn (Msg) VALUES (LEFT(@db + N': ' + ERROR_MESSAGE(), 500));
            END CATCH
        END
        FETCH NEXT FROM gl_co INTO @db;
    END
    CLOSE gl_co;
    DEALLOCATE gl_co;
END
GO

-- ---- Procedures for outside report designers ---------------------------------------------------

-- Every statement in the long form that a cross-tab shows: the statement procedure without its
-- zero-balance option, and without ClassID and ColKey.
CREATE OR ALTER PROCEDURE dbo.usp_Statement
    @Statement varchar(20) = 'IS_IFRS',
    @Company nvarchar(max) = N'ALL',
    @Department nvarchar(max) = N'ALL',
    @Currencies nvarchar(200) = N'ALL',
    @Columns varchar(20) = 'CURRENCY',
    @StartDate date = NULL,
    @FinishDate date = NULL,
    @ShowAccounts tinyint = 0
AS
BEGIN
    SET NOCOUNT ON;
    CREATE TABLE #st_rows (
        RowSeq int NULL, RowType char(1) NULL, Indent tinyint NULL, Bold bit NULL, Label nvarchar(150) NULL,
        LineCode varchar(20) NULL, AccountCode nvarchar(50) NULL, ClassID int NULL, ColKey nvarchar(130) NULL,
        DisplayLabel nvarchar(170) NULL, RowText nvarchar(200) NULL, ColText nvarchar(130) NULL, ColSeq int NULL,
        ColName nvarchar(120) NULL, Amount decimal(18,2) NULL, Title nvarchar(150) NULL, SubTitle nvarchar(400) NULL,
        PeriodText nvarchar(100) NULL, BasisText nvarchar(400) NULL, CompanyLabel nvarchar(400) NULL,
        Footer nvarchar(80) NULL, Warning nvarchar(1000) NULL);
    INSERT INTO #st_rows
    EXEC dbo.usp_StatementEx @Statement = @Statement, @Company = @Company, @Department = @Department,
         @Currencies = @Currencies, @Columns = @Columns, @StartDate = @StartDate, @FinishDate = @FinishDate,
         @ShowAccounts = @ShowAccounts, @IncludeZero = 0;
    SELECT RowSeq, RowType, Indent, Bold, Label, LineCode, AccountCode, DisplayLabel, RowText, ColText, ColSeq,
           ColName, Amount, Title, SubTitle, PeriodText, BasisText, CompanyLabel, Footer, Warning
    FROM #st_rows
    ORDER BY ColSeq, RowSeq;
END
GO

-- The older income statement with up to four currency columns (the home currency first) and a
-- consolidated column, kept for the reports built on it. Income and costs both show positive.
CREATE OR ALTER PROCEDURE dbo.usp_IncomeStatementByCurrency
    @Company nvarchar(max) = N'ALL',
    @Currencies nvarchar(200) = N'ALL',
    @StartDate date,
    @FinishDate date
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @cl nvarchar(max) = UPPER(LTRIM(RTRIM(REPLACE(REPLACE(ISNULL(@Currencies, N'ALL'), N',', N' '), N';', N' '))));
    SET @cl = CASE WHEN @cl = N'' OR @cl = N'ALL' THEN N' ALL ' ELSE N' ' + @cl + N' ' END;

    CREATE TABLE #sel (DatabaseName nvarchar(128) NOT NULL, CompanyName nvarchar(120) NULL, Seq int NOT NULL);
    CREATE TABLE #dept (Department int NOT NULL);
    CREATE TABLE #warn (Msg nvarchar(500) NULL);
    CREATE TABLE #GL (DatabaseName nvarchar(128) NULL, HomeCur nvarchar(10) NULL, TypeID int NULL, ClassID int NULL,
                      AccountCode nvarchar(50) NULL, AccountName nvarchar(120) NULL, Dept int NULL,
                      Currency nvarchar(10) NULL, Orig decimal(19,4) NULL, Base decimal(19,4) NULL);
    EXEC dbo.usp_ResolveCompanies @Company = @Company;
    EXEC dbo.usp_LoadGL @Mode = 'IS', @StartDate = @StartDate, @FinishDate = @FinishDate, @CurList = @cl;

    DECLARE @home nvarchar(10) = ISNULL((SELECT TOP 1 g.HomeCur FROM #GL g JOIN #sel s ON s.DatabaseName = g.DatabaseName
                                         ORDER BY s.Seq), N'USD');
    DECLARE @n int = (SELECT COUNT(*) FROM #sel);
    DECLARE @label nvarchar(400) =
        CASE WHEN @n = 0 THEN N'No company selected'
             WHEN @n = 1 THEN (SELECT TOP 1 CompanyName FROM #sel)
             WHEN UPPER(LTRIM(@Company)) LIKE N'G:%'
                 THEN LEFT(SUBSTRING(LTRIM(@Company), 3, 4000), 200) + N' (consolidated, ' + CAST(@n AS nvarchar(10))
                      + N' companies)'
             ELSE N'Consolidated: ' + CAST(@n AS nvarchar(10)) + N' companies' END;

    -- Category labels of the first company; a failure here is the caller's.
    CREATE TABLE #isc_class (ClassID int NOT NULL, Label nvarchar(60) NULL);
    DECLARE @first nvarchar(128) = (SELECT TOP 1 DatabaseName FROM #sel ORDER BY Seq), @sql nvarchar(max);
    IF @first IS NOT NULL
    BEGIN
        SET @sql = N'INSERT INTO #isc_class (ClassID, Label) SELECT intAcctClassID, '
                 + N'ISNULL(NULLIF(LTRIM(RTRIM(strCustomLabel)), N''''), strDefaultLabel) FROM '
                 + QUOTENAME(@first) + N'.dbo.tblAccountClass;';
        EXEC sp_executesql @sql;
    END

    SELECT CASE WHEN g.ClassID IN (29, 30) THEN 1 WHEN g.ClassID = 35 THEN 2 WHEN g.ClassID IN (31, 32, 33) THEN 3
                WHEN g.ClassID = 42 THEN 5 WHEN g.ClassID = 43 THEN 6 ELSE 4 END AS Section,
           g.ClassID, g.AccountCode, g.AccountName, g.Currency,
           CASE WHEN g.TypeID = 4 THEN -g.Orig ELSE g.Orig END AS Orig,
           CASE WHEN g.TypeID = 4 THEN -g.Base ELSE g.Base END AS Base
    INTO #isc_r
    FROM #GL g;

    CREATE TABLE #isc_slot (Currency nvarchar(10) NOT NULL, Slot int NOT NULL);
    INSERT INTO #isc_slot (Currency, Slot)
    SELECT Currency, ROW_NUMBER() OVER (ORDER BY CASE WHEN Currency = @home THEN 0 ELSE 1 END, Currency)
    FROM (SELECT DISTINCT Currency FROM #isc_r) c;

    CREATE TABLE #isc_sec (Section int NOT NULL, Name nvarchar(30) NOT NULL, Sgn int NOT NULL, Profit nvarchar(30) NULL);
    INSERT INTO #isc_sec (Section, Name, Sgn, Profit) VALUES
        (1, N'REVENUE', 1, NULL), (2, N'COST OF SALES', -1, N'GROSS PROFIT'), (3, N'OTHER INCOME', 1, NULL),
        (4, N'EXPENSE', -1, N'OPERATING PROFIT'), (5, N'INTEREST', -1, N'PROFIT BEFORE TAX'),
        (6, N'TAX', -1, N'PROFIT AFTER TAX');

    -- Blk orders the rows of a section: 0 heading, 1 categories with their accounts, 2 total, 3 profit.
    CREATE TABLE #isc_out (Section int NOT NULL, Blk int NOT NULL, ClassID int NOT NULL, Sub int NOT NULL,
                           AccountCode nvarchar(50) NULL, LineType char(1) NOT NULL, Label nvarchar(150) NULL,
                           A1 decimal(38,4) NULL, A2 decimal(38,4) NULL, A3 decimal(38,4) NULL, A4 decimal(38,4) NULL,
                           C decimal(38,4) NULL);
    INSERT INTO #isc_out (Section, Blk, ClassID, Sub, AccountCode, LineType, Label, A1, A2, A3, A4, C)
    SELECT r.Section, 1, r.ClassID, 1, r.AccountCode, 'A', MAX(r.AccountName),
           SUM(CASE WHEN s.Slot = 1 THEN r.Orig ELSE 0 END), SUM(CASE WHEN s.Slot = 2 THEN r.Orig ELSE 0 END),
           SUM(CASE WHEN s.Slot = 3 THEN r.Orig ELSE 0 END), SUM(CASE WHEN s.Slot = 4 THEN r.Orig ELSE 0 END),
           SUM(r.Base)
    FROM #isc_r r JOIN #isc_slot s ON s.Currency = r.Currency
    GROUP BY r.Section, r.ClassID, r.AccountCode;

    INSERT INTO #isc_out (Section, Blk, ClassID, Sub, AccountCode, LineType, Label)
    SELECT DISTINCT o.Section, 1, o.ClassID, 0, NULL, 'C',
           ISNULL(c.Label, N'Category ' + CAST(o.ClassID AS nvarchar(10)))
    FROM #isc_out o LEFT JOIN #isc_class c ON c.ClassID = o.ClassID
    WHERE o.LineType = 'A';

    INSERT INTO #isc_out (Section, Blk, ClassID, Sub, AccountCode, LineType, Label, A1, A2, A3, A4, C)
    SELECT o.Section, 2, 0, 0, NULL, 'T', N'TOTAL ' + MAX(x.Name), SUM(o.A1), SUM(o.A2), SUM(o.A3), SUM(o.A4), SUM(o.C)
    FROM #isc_out o JOIN #isc_sec x ON x.Section = o.Section
    WHERE o.LineType = 'A'
    GROUP BY o.Section;

    INSERT INTO #isc_out (Section, Blk, ClassID, Sub, AccountCode, LineType, Label)
    SELECT DISTINCT o.Section, 0, 0, 0, NULL, 'H', x.Name
    FROM #isc_out o JOIN #isc_sec x ON x.Section = o.Section
    WHERE o.LineType = 'T';

    -- Each profit row is the signed sum of every section up to it, empty sections included.
    INSERT INTO #isc_out (Section, Blk, ClassID, Sub, AccountCode, LineType, Label, A1, A2, A3, A4, C)
    SELECT p.Section, 3, 0, 0, NULL, 'P', p.Profit,
           ISNULL(SUM(s.Sgn * t.A1), 0), ISNULL(SUM(s.Sgn * t.A2), 0), ISNULL(SUM(s.Sgn * t.A3), 0),
           ISNULL(SUM(s.Sgn * t.A4), 0), ISNULL(SUM(s.Sgn * t.C), 0)
    FROM #isc_sec p
    LEFT JOIN #isc_out t ON t.LineType = 'T' AND t.Section <= p.Section
    LEFT JOIN #isc_sec s ON s.Section = t.Section
    WHERE p.Profit IS NOT NULL
    GROUP BY p.Section, p.Profit;

    DECLARE @c1 nvarchar(10) = (SELECT Currency FROM #isc_slot WHERE Slot = 1),
            @c2 nvarchar(10) = (SELECT Currency FROM #isc_slot WHERE Slot = 2),
            @c3 nvarchar(10) = (SELECT Currency FROM #isc_slot WHERE Slot = 3),
            @c4 nvarchar(10) = (SELECT Currency FROM #isc_slot WHERE Slot = 4);
    SELECT ROW_NUMBER() OVER (ORDER BY Section, Blk, ClassID, Sub, AccountCode) AS LineSeq,
           LineType, Label, AccountCode, @c1 AS Cur1, @c2 AS Cur2, @c3 AS Cur3, @c4 AS Cur4,
           CAST(N'Consolidated ' + @home AS nvarchar(30)) AS ConsName,
           CAST(CASE WHEN @c1 IS NOT NULL AND LineType IN ('A', 'T', 'P') THEN ISNULL(A1, 0) END AS decimal(18,2)) AS Amt1,
           CAST(CASE WHEN @c2 IS NOT NULL AND LineType IN ('A', 'T', 'P') THEN ISNULL(A2, 0) END AS decimal(18,2)) AS Amt2,
           CAST(CASE WHEN @c3 IS NOT NULL AND LineType IN ('A', 'T', 'P') THEN ISNULL(A3, 0) END AS decimal(18,2)) AS Amt3,
           CAST(CASE WHEN @c4 IS NOT NULL AND LineType IN ('A', 'T', 'P') THEN ISNULL(A4, 0) END AS decimal(18,2)) AS Amt4,
           CAST(CASE WHEN LineType IN ('A', 'T', 'P') THEN ISNULL(C, 0) END AS decimal(18,2)) AS Consolidated,
           @label AS CompanyLabel, @StartDate AS PeriodStart, @FinishDate AS PeriodFinish
    FROM #isc_out
    ORDER BY LineSeq;
END
GO

-- The designed reports, one statement each.
CREATE OR ALTER PROCEDURE dbo.usp_RPT_ProfitLoss_IFRS
    @Company nvarchar(max) = N'ALL',
    @Department nvarchar(max) = N'ALL',
    @Currencies nvarchar(200) = N'ALL',
    @Columns varchar(20) = 'CURRENCY',
    @StartDate date = NULL,
    @FinishDate date = NULL,
    @ShowAccounts tinyint = 0
AS
BEGIN
    SET NOCOUNT ON;
    EXEC dbo.usp_Statement @Statement = 'IS_IFRS', @Company = @Company, @Department = @Department,
         @Currencies = @Currencies, @Columns = @Columns, @StartDate = @StartDate, @FinishDate = @FinishDate,
         @ShowAccounts = @ShowAccounts;
END
GO

CREATE OR ALTER PROCEDURE dbo.usp_RPT_IncomeStatement
    @Company nvarchar(max) = N'ALL',
    @Department nvarchar(max) = N'ALL',
    @Currencies nvarchar(200) = N'ALL',
    @Columns varchar(20) = 'CURRENCY',
    @StartDate date = NULL,
    @FinishDate date = NULL,
    @ShowAccounts tinyint = 1
AS
BEGIN
    SET NOCOUNT ON;
    EXEC dbo.usp_Statement @Statement = 'IS_KLIP', @Company = @Company, @Department = @Department,
         @Currencies = @Currencies, @Columns = @Columns, @StartDate = @StartDate, @FinishDate = @FinishDate,
         @ShowAccounts = @ShowAccounts;
END
GO

CREATE OR ALTER PROCEDURE dbo.usp_RPT_BalanceSheet_IFRS
    @Company nvarchar(max) = N'ALL',
    @Department nvarchar(max) = N'ALL',
    @Currencies nvarchar(200) = N'ALL',
    @Columns varchar(20) = 'CURRENCY',
    @StartDate date = NULL,
    @FinishDate date = NULL,
    @ShowAccounts tinyint = 0
AS
BEGIN
    SET NOCOUNT ON;
    EXEC dbo.usp_Statement @Statement = 'BS_IFRS', @Company = @Company, @Department = @Department,
         @Currencies = @Currencies, @Columns = @Columns, @StartDate = @StartDate, @FinishDate = @FinishDate,
         @ShowAccounts = @ShowAccounts;
END
GO

CREATE OR ALTER PROCEDURE dbo.usp_RPT_CashFlow_Direct
    @Company nvarchar(max) = N'ALL',
    @Department nvarchar(max) = N'ALL',
    @Currencies nvarchar(200) = N'ALL',
    @Columns varchar(20) = 'CURRENCY',
    @StartDate date = NULL,
    @FinishDate date = NULL,
    @ShowAccounts tinyint = 1
AS
BEGIN
    SET NOCOUNT ON;
    EXEC dbo.usp_Statement @Statement = 'CF_DIRECT', @Company = @Company, @Department = @Department,
         @Currencies = @Currencies, @Columns = @Columns, @StartDate = @StartDate, @FinishDate = @FinishDate,
         @ShowAccounts = @ShowAccounts;
END
GO
