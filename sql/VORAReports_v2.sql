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
-- every later install and a statement deleted whole comes back.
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
    ) v(t,l,c);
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
    ) v(t,l);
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
    ) v(t,l,c);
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
    ) v(t,l);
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
