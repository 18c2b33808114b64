-- VORA Lumeo: the own database VORAReports, part 2 of 2 (the Suite). Runs after part 1.
-- Safe to run again, like part 1.

USE VORAReports;
GO

-- Named settings. Names are dotted families, many ending in a company database name of up to 128
-- characters, so the name takes the widest key an index allows.
IF OBJECT_ID('dbo.SuiteSettings') IS NULL
CREATE TABLE dbo.SuiteSettings (
    Name nvarchar(450) NOT NULL,
    Value nvarchar(max) NULL,
    UpdatedAt datetime2 NOT NULL DEFAULT SYSDATETIME(),
    UpdatedBy nvarchar(128) NOT NULL DEFAULT SUSER_SNAME(),
    CONSTRAINT PK_SuiteSettings PRIMARY KEY (Name)
);
GO

-- Databases made by earlier versions hold names of 100 characters only. A key column cannot be
-- altered, so the key is dropped (by whatever name it was given) and made again.
IF COL_LENGTH('dbo.SuiteSettings', 'Name') < 900
BEGIN
    DECLARE @pk sysname, @drop nvarchar(400);
    SELECT @pk = name FROM sys.indexes
    WHERE object_id = OBJECT_ID('dbo.SuiteSettings') AND is_primary_key = 1;
    IF @pk IS NOT NULL
    BEGIN
        SET @drop = N'ALTER TABLE dbo.SuiteSettings DROP CONSTRAINT ' + QUOTENAME(@pk);
        EXEC (@drop);
    END
    ALTER TABLE dbo.SuiteSettings ALTER COLUMN Name nvarchar(450) NOT NULL;
    ALTER TABLE dbo.SuiteSettings ADD CONSTRAINT PK_SuiteSettings PRIMARY KEY (Name);
END
GO

-- The company databases seen so far, with IT's decision: Y = report on it, N = leave it out.
IF OBJECT_ID('dbo.SuiteCompanies') IS NULL
CREATE TABLE dbo.SuiteCompanies (
    DatabaseName nvarchar(128) NOT NULL,
    CompanyName nvarchar(120) NULL,
    Decision char(1) NOT NULL DEFAULT 'Y',
    FirstSeen datetime2 NOT NULL DEFAULT SYSDATETIME(),
    CONSTRAINT PK_SuiteCompanies PRIMARY KEY (DatabaseName)
);
GO

-- Column overrides for Klipboard's tables; DatabaseName '' holds for every database.
IF OBJECT_ID('dbo.SchemaMap') IS NULL
CREATE TABLE dbo.SchemaMap (
    DatabaseName nvarchar(128) NOT NULL DEFAULT '',
    Area varchar(20) NOT NULL,
    Field varchar(40) NOT NULL,
    ColumnName nvarchar(128) NOT NULL,
    CONSTRAINT PK_SchemaMap PRIMARY KEY (DatabaseName, Area, Field)
);
GO

-- The reminder ladder.
IF OBJECT_ID('dbo.ARReminderRules') IS NULL
CREATE TABLE dbo.ARReminderRules (
    Stage int NOT NULL,
    DaysOverdue int NOT NULL,
    Subject nvarchar(200) NOT NULL,
    Body nvarchar(max) NOT NULL,
    AttachStatement bit NOT NULL DEFAULT 1,
    AttachInvoices bit NOT NULL DEFAULT 1,
    Active bit NOT NULL DEFAULT 1,
    StepId varchar(20) NULL,
    CONSTRAINT PK_ARReminderRules PRIMARY KEY (Stage)
);
GO

-- A step's own ID, kept when other steps are added, removed or moved (Stage is only its place in
-- the ladder); the reminder log remembers letters by it. Rules made by earlier versions get the
-- ID of their stage, below, once the log has it too.
IF COL_LENGTH('dbo.ARReminderRules', 'StepId') IS NULL
    ALTER TABLE dbo.ARReminderRules ADD StepId varchar(20) NULL;
GO

-- The default ladder, only into an empty table: rules that IT kept or changed stay as they are.
IF NOT EXISTS (SELECT 1 FROM dbo.ARReminderRules)
    INSERT INTO dbo.ARReminderRules (Stage, DaysOverdue, Subject, Body, AttachStatement, AttachInvoices, Active,
                                     StepId)
    VALUES
    (1, 7, N'Friendly reminder: {Company} account {CustomerID}',
     N'Dear {CustomerName},<br><br>This is a friendly reminder that the invoices below are now past their due date. If you have already paid, thank you, and please ignore this message.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Kind regards,<br>{Company} Accounts Receivable', 1, 0, 1, 's1'),
    (2, 14, N'Second reminder: overdue invoices - {Company}',
     N'Dear {CustomerName},<br><br>Our records show the invoices below are still unpaid two weeks after their due date. Please arrange payment or let us know if there is a query.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Kind regards,<br>{Company} Accounts Receivable', 1, 0, 1, 's2'),
    (3, 21, N'Third reminder: payment required - {Company}',
     N'Dear {CustomerName},<br><br>The invoices below are now three weeks overdue. Please settle the balance this week or contact us to agree a payment date.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Kind regards,<br>{Company} Accounts Receivable', 1, 1, 1, 's3'),
    (4, 30, N'Account 30 days overdue - {Company}',
     N'Dear {CustomerName},<br><br>Your account is now 30 days overdue. Further supplies may be placed on hold until the balance below is cleared.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Regards,<br>{Company} Accounts Receivable', 1, 1, 1, 's4'),
    (5, 60, N'Final notice: account 60 days overdue - {Company}',
     N'Dear {CustomerName},<br><br>This is a final notice. Your account is 60 days overdue. The account is now being referred out of our accounts department to management for a decision. Please contact us today if there is a reason we should know about.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Regards,<br>{Company} Accounts Receivable', 1, 1, 1, 's5');
GO

-- Customer e-mail overrides.
IF OBJECT_ID('dbo.ARContacts') IS NULL
CREATE TABLE dbo.ARContacts (
    DatabaseName nvarchar(128) NOT NULL,
    CustomerID nvarchar(50) NOT NULL,
    Email nvarchar(400) NULL,
    CC nvarchar(400) NULL,
    Exclude bit NOT NULL DEFAULT 0,
    Notes nvarchar(400) NULL,
    CONSTRAINT PK_ARContacts PRIMARY KEY (DatabaseName, CustomerID)
);
GO

-- The reminder log; Id gives the order of writing. A letter is SENDING before it goes out.
IF OBJECT_ID('dbo.ARReminderLog') IS NULL
CREATE TABLE dbo.ARReminderLog (
    Id bigint IDENTITY(1, 1) NOT NULL,
    DatabaseName nvarchar(128) NOT NULL,
    CustomerID nvarchar(50) NOT NULL,
    DocNo nvarchar(60) NOT NULL,
    Stage int NOT NULL,
    SentAt datetime2 NOT NULL DEFAULT SYSDATETIME(),
    ToAddress nvarchar(max) NULL,
    Status varchar(10) NOT NULL,
    Message nvarchar(1000) NULL,
    StepId varchar(20) NULL,
    StepDays int NULL,
    CONSTRAINT PK_ARReminderLog PRIMARY KEY (Id)
);
GO

-- The whole recipient list is kept (earlier versions held 400 characters and refused longer lists),
-- and the step a letter was for, with the step's days overdue at the time.
IF COL_LENGTH('dbo.ARReminderLog', 'ToAddress') <> -1
    ALTER TABLE dbo.ARReminderLog ALTER COLUMN ToAddress nvarchar(max) NULL;
GO

IF COL_LENGTH('dbo.ARReminderLog', 'StepId') IS NULL
    ALTER TABLE dbo.ARReminderLog ADD StepId varchar(20) NULL;
GO

IF COL_LENGTH('dbo.ARReminderLog', 'StepDays') IS NULL
    ALTER TABLE dbo.ARReminderLog ADD StepDays int NULL;
GO

-- Rules and letters logged before steps had IDs: each rule takes the ID of its stage, and each
-- letter the ID of the rule that has its stage now. Quotation follow-ups ("Q:" accounts) are no
-- reminder steps.
UPDATE dbo.ARReminderLog
SET StepId = (SELECT ISNULL(r.StepId, 's' + CAST(r.Stage AS varchar(10))) FROM dbo.ARReminderRules r
              WHERE r.Stage = dbo.ARReminderLog.Stage),
    StepDays = (SELECT r.DaysOverdue FROM dbo.ARReminderRules r WHERE r.Stage = dbo.ARReminderLog.Stage)
WHERE StepId IS NULL AND CustomerID NOT LIKE N'Q:%';
GO

UPDATE dbo.ARReminderRules SET StepId = 's' + CAST(Stage AS varchar(10)) WHERE StepId IS NULL;
GO

IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'IX_ARReminderLog_Doc' AND object_id = OBJECT_ID('dbo.ARReminderLog'))
    CREATE INDEX IX_ARReminderLog_Doc ON dbo.ARReminderLog (DatabaseName, CustomerID, DocNo, Stage);
GO

-- Every e-mail sent or failed, kept for IT.
IF OBJECT_ID('dbo.EmailLog') IS NULL
CREATE TABLE dbo.EmailLog (
    Id bigint IDENTITY(1, 1) NOT NULL,
    SentAt datetime2 NOT NULL DEFAULT SYSDATETIME(),
    Kind varchar(20) NOT NULL,
    ToAddress nvarchar(max) NULL,
    Subject nvarchar(300) NULL,
    Status varchar(10) NOT NULL,
    Message nvarchar(1000) NULL,
    SentBy nvarchar(128) NOT NULL DEFAULT SUSER_SNAME(),
    CONSTRAINT PK_EmailLog PRIMARY KEY (Id)
);
GO

IF COL_LENGTH('dbo.EmailLog', 'ToAddress') <> -1
    ALTER TABLE dbo.EmailLog ALTER COLUMN ToAddress nvarchar(max) NULL;
GO

-- The version marker: the program needs SchemaVersion 3.6 exactly.
CREATE OR ALTER PROCEDURE dbo.usp_SuiteVersion
AS
BEGIN
    SET NOCOUNT ON;
    SELECT CAST('3.6' AS varchar(10)) AS SchemaVersion,
           @@SERVERNAME AS ServerName,
           CAST(SERVERPROPERTY('MachineName') AS nvarchar(128)) AS MachineName,
           CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(40)) AS ProductVersion;
END
GO

-- ---- Statement procedure -----------------------------------------------------------------------
-- Every financial statement: the lines of @Statement for the chosen companies, departments and
-- currencies, one result row per statement row and column, ordered by column, then row. The
-- statement's texts ride on every row.
CREATE OR ALTER PROCEDURE dbo.usp_StatementEx
    @Statement varchar(20) = 'IS_IFRS',
    @Company nvarchar(max) = N'ALL',
    @Department nvarchar(max) = N'ALL',
    @Currencies nvarchar(200) = N'ALL',
    @Columns varchar(20) = 'CURRENCY',
    @StartDate date = NULL,
    @FinishDate date = NULL,
    @ShowAccounts tinyint = 0,
    @IncludeZero bit = 0
AS
BEGIN
    SET NOCOUNT ON;
    SET @Statement = UPPER(ISNULL(@Statement, 'IS_IFRS'));
    SET @Columns = UPPER(ISNULL(NULLIF(LTRIM(RTRIM(@Columns)), ''), 'CURRENCY'));
    IF @FinishDate IS NULL SET @FinishDate = CAST(GETDATE() AS date);
    IF @StartDate IS NULL SET @StartDate = DATEFROMPARTS(YEAR(@FinishDate), 1, 1);
    SET @ShowAccounts = ISNULL(@ShowAccounts, 0);
    SET @IncludeZero = ISNULL(@IncludeZero, 0);
    DECLARE @Mode char(2) = CASE WHEN @Statement LIKE 'BS%' THEN 'BS' WHEN @Statement LIKE 'CF%' THEN 'CF' ELSE 'IS' END;
    SET @Department = LTRIM(RTRIM(ISNULL(@Department, N'ALL')));

    DECLARE @cur nvarchar(400) = UPPER(LTRIM(RTRIM(REPLACE(REPLACE(ISNULL(@Currencies, N'ALL'), N',', N' '), N';', N' '))));
    WHILE CHARINDEX(N'  ', @cur) > 0 SET @cur = REPLACE(@cur, N'  ', N' ');
    DECLARE @CurList nvarchar(400) = CASE WHEN @cur = N'' OR @cur = N'ALL' THEN N' ALL ' ELSE N' ' + @cur + N' ' END;
    DECLARE @OneCur bit = CASE WHEN @CurList <> N' ALL ' AND CHARINDEX(N' ', @cur) = 0 THEN 1 ELSE 0 END;

    CREATE TABLE #sel (DatabaseName nvarchar(128) NOT NULL, CompanyName nvarchar(120) NULL, Seq int NOT NULL);
    CREATE TABLE #dept (Department int NOT NULL);
    CREATE TABLE #warn (Id int IDENTITY(1, 1) NOT NULL, Msg nvarchar(500) NULL);
    CREATE TABLE #GL (DatabaseName nvarchar(128) NULL, HomeCur nvarchar(10) NULL, TypeID int NULL, ClassID int NULL,
                      AccountCode nvarchar(50) NULL, AccountName nvarchar(120) NULL, Dept int NULL,
                      Currency nvarchar(10) NULL, Orig decimal(19, 4) NULL, Base decimal(19, 4) NULL,
                      ZeroFill bit NOT NULL DEFAULT 0);
    EXEC dbo.usp_ResolveCompanies @Company;
    EXEC dbo.usp_ResolveDepartments @Department;

    IF @Mode = 'CF'
    BEGIN
        -- Opening cash: what the cash accounts held the day before the period.
        DECLARE @before date = DATEADD(day, -1, @StartDate);
        EXEC dbo.usp_LoadGL 'BS', @before, @before, @CurList;
        DELETE FROM #GL WHERE TypeID IN (4, 5);
        DELETE g FROM #GL g
        WHERE NOT EXISTS (SELECT 1 FROM dbo.CashClasses c
                          WHERE c.AcctClassID = g.ClassID AND c.IsCash = 1
                            AND (c.DatabaseName = N'' OR UPPER(c.DatabaseName) = UPPER(g.DatabaseName)))
           OR EXISTS (SELECT 1 FROM dbo.CashClasses c
                      WHERE c.AcctClassID = g.ClassID AND c.IsCash = 0 AND UPPER(c.DatabaseName) = UPPER(g.DatabaseName));
        UPDATE #GL SET ClassID = 9001;
        EXEC dbo.usp_LoadGL 'CF', @StartDate, @FinishDate, @CurList;
    END
    ELSE
        EXEC dbo.usp_LoadGL @Mode, @StartDate, @FinishDate, @CurList;

    DECLARE @db nvarchar(128), @q nvarchar(260), @sql nvarchar(max), @zh nvarchar(10), @seq int;

    -- Accounts without postings, so that they show with zeros.
    IF @IncludeZero = 1 AND @Mode IN ('IS', 'BS')
    BEGIN
        DECLARE zf CURSOR LOCAL FAST_FORWARD FOR SELECT DatabaseName FROM #sel ORDER BY Seq;
        OPEN zf;
        FETCH NEXT FROM zf INTO @db;
        WHILE @@FETCH_STATUS = 0
        BEGIN
            BEGIN TRY
                SET @q = QUOTENAME(@db);
                SET @zh = NULL;
                SET @sql = N'SELECT TOP 1 @h = UPPER(LTRIM(RTRIM(strCurrency))) FROM ' + @q
                         + N'.dbo.tblCurrency WHERE bitHome = 1;';
                EXEC sp_executesql @sql, N'@h nvarchar(10) OUTPUT', @h = @zh OUTPUT;
                SET @zh = ISNULL(NULLIF(@zh, N''), N'USD');
                SET @sql = N'INSERT INTO #GL (DatabaseName, HomeCur, TypeID, ClassID, AccountCode, AccountName, Dept, Currency, Orig, Base, ZeroFill)
SELECT @db, @h, a.intAccType, a.intAccClass, CAST(a.intGLNumber AS nvarchar(50)), a.strDesc, -1, @h, 0, 0, 1
FROM ' + @q + N'.dbo.tblAccounts a
WHERE ISNULL(a.bitInactive, 0) = 0 AND a.intAccType IN ' + CASE WHEN @Mode = 'IS' THEN N'(4, 5)' ELSE N'(1, 2, 3)' END + N';';
                EXEC sp_executesql @sql, N'@db nvarchar(128), @h nvarchar(10)', @db = @db, @h = @zh;
            END TRY
            BEGIN CATCH
                IF XACT_STATE() = -1 THROW;
                INSERT INTO #warn (Msg) VALUES (LEFT(@db + N': ' + ERROR_MESSAGE(), 500));
            END CATCH
            FETCH NEXT FROM zf INTO @db;
        END
        CLOSE zf;
        DEALLOCATE zf;
    END

    -- The statement's home currency is the first company's. Amounts of companies in other home
    -- currencies are never added to it: a column that would mix currencies is left out below.
    DECLARE @Home nvarchar(10) = NULL;
    SELECT TOP 1 @Home = UPPER(g.HomeCur)
    FROM #GL g JOIN #sel s ON s.DatabaseName = g.DatabaseName
    ORDER BY s.Seq;
    SET @Home = ISNULL(NULLIF(@Home, N''), N'USD');
    DECLARE @Basis nvarchar(10) = CASE WHEN @Columns <> 'CURRENCY' AND @OneCur = 1 THEN @cur ELSE @Home END;

    -- Category labels of the first company, and of the program's own categories.
    CREATE TABLE #lbl (ClassID int NOT NULL, Label nvarchar(120) NULL);
    SELECT TOP 1 @db = DatabaseName FROM #sel ORDER BY Seq;
    IF @@ROWCOUNT > 0
    BEGIN
        BEGIN TRY
            SET @sql = N'INSERT INTO #lbl (ClassID, Label)
SELECT intAcctClassID, ISNULL(NULLIF(LTRIM(RTRIM(strCustomLabel)), N''''), strDefaultLabel) FROM '
                     + QUOTENAME(@db) + N'.dbo.tblAccountClass;';
            EXEC sp_executesql @sql;
        END TRY
        BEGIN CATCH
            IF XACT_STATE() = -1 THROW;
        END CATCH
    END
    DELETE FROM #lbl WHERE ClassID IN (9001, 9002, 9003);
    INSERT INTO #lbl (ClassID, Label) VALUES
        (9001, N'Cash and bank balances'), (9002, N'Transfers between cash accounts'),
        (9003, N'Exchange differences on cash');

    -- Department names, the first company's where several name a number.
    CREATE TABLE #dn (Dept int NOT NULL, Name nvarchar(120) NULL, Seq int NOT NULL);
    IF @Columns = 'DEPARTMENT'
    BEGIN
        DECLARE dn CURSOR LOCAL FAST_FORWARD FOR SELECT DatabaseName, Seq FROM #sel ORDER BY Seq;
        OPEN dn;
        FETCH NEXT FROM dn INTO @db, @seq;
        WHILE @@FETCH_STATUS = 0
        BEGIN
            BEGIN TRY
                IF OBJECT_ID(QUOTENAME(@db) + N'.dbo.tblDepartments') IS NOT NULL
                BEGIN
                    SET @sql = N'INSERT INTO #dn (Dept, Name, Seq) SELECT intDept, strDesc, @s FROM '
                             + QUOTENAME(@db) + N'.dbo.tblDepartments;';
                    EXEC sp_executesql @sql, N'@s int', @s = @seq;
                END
            END TRY
            BEGIN CATCH
                IF XACT_STATE() = -1 THROW;
            END CATCH
            FETCH NEXT FROM dn INTO @db, @seq;
        END
        CLOSE dn;
        DEALLOCATE dn;
    END

    -- The line of every loaded amount, then its column and total entries, signed as shown.
    CREATE TABLE #amt (LineCode varchar(20) NOT NULL, ClassID int NULL, ClassLabel nvarchar(120) NULL,
                       AccountCode nvarchar(50) NULL, AccountName nvarchar(120) NULL, ColKey nvarchar(130) NOT NULL,
                       Amount decimal(19, 4) NULL, ColCur nvarchar(10) NULL);
    WITH m AS (
        SELECT g.*,
               CASE WHEN @Mode = 'BS' AND g.TypeID IN (4, 5) THEN 1 ELSE 0 END AS ToDate,
               CASE WHEN @Mode = 'BS' AND g.TypeID IN (4, 5) THEN 'RE'
                    ELSE COALESCE(
                        (SELECT x.LineCode FROM dbo.LineMap x
                         WHERE x.Statement = @Statement AND x.AcctClassID = g.ClassID AND UPPER(x.DatabaseName) = UPPER(g.DatabaseName)),
                        (SELECT x.LineCode FROM dbo.LineMap x
                         WHERE x.Statement = @Statement AND x.AcctClassID = g.ClassID AND x.DatabaseName = N''),
                        CASE WHEN @Statement = 'BS_IFRS' THEN CASE g.TypeID WHEN 1 THEN 'OCA' WHEN 2 THEN 'TOP' ELSE 'OR' END
                             WHEN @Statement = 'IS_IFRS' THEN CASE WHEN g.TypeID = 4 THEN 'OI' ELSE 'OEX' END
                             WHEN @Statement = 'CF_DIRECT' THEN CASE WHEN g.TypeID = 4 THEN 'ORCPT' ELSE 'OPAY' END
                             ELSE CASE WHEN g.TypeID = 4 THEN 'OI' ELSE 'EXP' END END)
               END AS LineCode
        FROM #GL g
    ), s AS (
        SELECT m.LineCode, l.Sign, m.ZeroFill, m.Dept, m.DatabaseName, m.Currency, UPPER(m.HomeCur) AS HomeCur, m.Orig, m.Base,
               CASE WHEN m.ToDate = 1 THEN 9999 ELSE m.ClassID END AS ClassID,
               CASE WHEN m.ToDate = 1 THEN N'Profit / (loss) for the year to date'
                    ELSE ISNULL(b.Label, N'Category ' + CAST(m.ClassID AS nvarchar(12))) END AS ClassLabel,
               CASE WHEN m.ToDate = 1 THEN N'' ELSE m.AccountCode END AS AccountCode,
               CASE WHEN m.ToDate = 1 THEN N'Profit / (loss) for the year to date' ELSE m.AccountName END AS AccountName
        FROM m
        JOIN dbo.StatementLines l ON l.Statement = @Statement AND l.LineCode = m.LineCode
        LEFT JOIN #lbl b ON b.ClassID = m.ClassID
    )
    INSERT INTO #amt (LineCode, ClassID, ClassLabel, AccountCode, AccountName, ColKey, Amount, ColCur)
    SELECT LineCode, ClassID, ClassLabel, AccountCode, AccountName,
           CASE @Columns WHEN 'DEPARTMENT' THEN CAST(ISNULL(Dept, -1) AS nvarchar(12))
                         WHEN 'COMPANY' THEN DatabaseName ELSE Currency END,
           Sign * CASE WHEN @Columns = 'CURRENCY' OR @OneCur = 1 THEN Orig ELSE Base END,
           CASE WHEN @Columns = 'CURRENCY' OR @OneCur = 1 THEN Currency ELSE HomeCur END
    FROM s WHERE ZeroFill = 0
    UNION ALL
    SELECT LineCode, ClassID, ClassLabel, AccountCode, AccountName, N'~TOTAL',
           Sign * CASE WHEN @Columns <> 'CURRENCY' AND @OneCur = 1 THEN Orig ELSE Base END,
           CASE WHEN @Columns <> 'CURRENCY' AND @OneCur = 1 THEN Currency ELSE HomeCur END
    FROM s;

    -- The currency of every column. A column whose amounts are in more than one currency (home
    -- amounts of companies with different home currencies) is left out, and the warning says so.
    SELECT ColKey, MIN(ColCur) AS Cur, COUNT(DISTINCT ColCur) AS Curs INTO #ccur FROM #amt GROUP BY ColKey;
    DECLARE @TotalCur nvarchar(10) = ISNULL((SELECT Cur FROM #ccur WHERE ColKey = N'~TOTAL' AND Curs = 1), @Basis);
    DECLARE @Split bit = CASE WHEN EXISTS (SELECT 1 FROM #ccur WHERE Curs > 1) THEN 1 ELSE 0 END;

    -- Columns: the home currency first (by currency), by department number, by company name.
    CREATE TABLE #cols (ColKey nvarchar(130) NOT NULL, ColSeq int NOT NULL, ColName nvarchar(120) NULL);
    INSERT INTO #cols (ColKey, ColSeq, ColName)
    SELECT k.ColKey,
           ROW_NUMBER() OVER (ORDER BY CASE WHEN @Columns = 'CURRENCY' AND k.ColKey = @Home THEN 0 ELSE 1 END,
                                       CASE WHEN @Columns = 'DEPARTMENT' THEN TRY_CAST(k.ColKey AS int) END,
                                       CASE WHEN @Columns = 'COMPANY' THEN ISNULL(c.CompanyName, k.ColKey) END,
                                       k.ColKey),
           CASE WHEN @Columns = 'DEPARTMENT' THEN
                     CASE WHEN k.ColKey = N'-1' THEN N'No department'
                          ELSE ISNULL((SELECT TOP 1 d.Name FROM #dn d WHERE CAST(d.Dept AS nvarchar(12)) = k.ColKey
                                       ORDER BY d.Seq), N'Dept ' + k.ColKey) END
                WHEN @Columns = 'COMPANY' THEN ISNULL(c.CompanyName, k.ColKey)
                ELSE k.ColKey END
    FROM (SELECT DISTINCT ColKey FROM #amt WHERE ColKey <> N'~TOTAL') k
    LEFT JOIN #sel c ON @Columns = 'COMPANY' AND c.DatabaseName = k.ColKey;
    INSERT INTO #cols (ColKey, ColSeq, ColName)
    VALUES (N'~TOTAL', 999, CASE WHEN @Columns = 'CURRENCY' THEN N'Consolidated ' + @TotalCur
                                 WHEN @Columns = 'COMPANY' THEN N'Consolidated ' + @TotalCur
                                 ELSE N'Total ' + @TotalCur END);

    DECLARE @Mixed nvarchar(1000) = NULL;
    IF @Split = 1
    BEGIN
        DECLARE @who nvarchar(max), @gone nvarchar(max);
        SELECT @who = STRING_AGG(CAST(h.HomeCur + N': ' + h.Names AS nvarchar(max)), N'; ') WITHIN GROUP (ORDER BY h.HomeCur)
        FROM (SELECT x.HomeCur, STRING_AGG(CAST(x.Name AS nvarchar(max)), N', ') WITHIN GROUP (ORDER BY x.Seq) AS Names
              FROM (SELECT DISTINCT UPPER(g.HomeCur) AS HomeCur, ISNULL(c.CompanyName, g.DatabaseName) AS Name, c.Seq
                    FROM #GL g JOIN #sel c ON c.DatabaseName = g.DatabaseName) x
              GROUP BY x.HomeCur) h;
        SELECT @gone = STRING_AGG(CAST(CASE WHEN c.ColKey = N'~TOTAL' THEN
                                                 CASE WHEN @Columns IN ('CURRENCY', 'COMPANY') THEN N'Consolidated' ELSE N'Total' END
                                            ELSE c.ColName END AS nvarchar(max)), N', ')
                      WITHIN GROUP (ORDER BY c.ColSeq)
        FROM #cols c JOIN #ccur m ON m.ColKey = c.ColKey AND m.Curs > 1;
        SET @Mixed = N'The companies keep their books in different home currencies (' + @who
                   + N'). Amounts in different currencies are never added up, so '
                   + CASE WHEN NOT EXISTS (SELECT 1 FROM #ccur WHERE Curs > 1 AND ColKey <> N'~TOTAL')
                          THEN N'the ' + CASE WHEN @Columns IN ('CURRENCY', 'COMPANY') THEN N'consolidated' ELSE N'total' END
                               + N' column is left out'
                          ELSE N'these columns are left out: ' + @gone END
                   + N'; choose companies that share a home currency, or one currency, for a total.';
        DELETE c FROM #cols c WHERE EXISTS (SELECT 1 FROM #ccur m WHERE m.ColKey = c.ColKey AND m.Curs > 1);
        -- Each column says its currency, as no total names one for all.
        IF @Columns IN ('COMPANY', 'DEPARTMENT')
            UPDATE c SET ColName = LEFT(ISNULL(c.ColName, c.ColKey) + N' (' + m.Cur + N')', 120)
            FROM #cols c JOIN #ccur m ON m.ColKey = c.ColKey;
    END

    -- Amounts by line; by line and category; by line, category and account.
    SELECT LineCode, ColKey, SUM(Amount) AS Amount INTO #l0 FROM #amt GROUP BY LineCode, ColKey;
    SELECT LineCode, ClassID, ColKey, SUM(Amount) AS Amount INTO #l1 FROM #amt GROUP BY LineCode, ClassID, ColKey;
    SELECT LineCode, ClassID, AccountCode, ColKey, SUM(Amount) AS Amount, MAX(AccountName) AS AccountName
    INTO #l2 FROM #amt GROUP BY LineCode, ClassID, AccountCode, ColKey;
    INSERT INTO #l0 (LineCode, ColKey, Amount)
    SELECT t.TotalCode, a.ColKey, SUM(t.Coef * a.Amount)
    FROM dbo.StatementTotals t
    JOIN dbo.StatementLines l ON l.Statement = t.Statement AND l.LineCode = t.LineCode AND l.Kind = 'L'
    JOIN #l0 a ON a.LineCode = t.LineCode
    WHERE t.Statement = @Statement
    GROUP BY t.TotalCode, a.ColKey;

    -- Lines that open into categories and accounts.
    CREATE TABLE #open (LineCode varchar(20) NOT NULL);
    IF @ShowAccounts IN (1, 2)
        INSERT INTO #open (LineCode)
        SELECT DISTINCT LineCode FROM #l2 WHERE @IncludeZero = 1 OR ROUND(Amount, 2) <> 0;

    CREATE TABLE #rows (LineOrder int NOT NULL, Place int NOT NULL, RowType char(1) NOT NULL, Indent int NOT NULL,
                        Bold bit NOT NULL, Label nvarchar(150) NULL, LineCode varchar(20) NULL,
                        AccountCode nvarchar(50) NULL, ClassID int NULL, Fmt int NOT NULL, Lvl int NOT NULL);
    INSERT INTO #rows (LineOrder, Place, RowType, Indent, Bold, Label, LineCode, AccountCode, ClassID, Fmt, Lvl)
    SELECT l.LineOrder, 0,
           CASE WHEN o.LineCode IS NOT NULL THEN 'S' ELSE l.Kind END,
           l.Indent, CASE WHEN o.LineCode IS NOT NULL THEN 1 ELSE l.Bold END, l.Caption, l.LineCode, NULL, NULL,
           CASE WHEN o.LineCode IS NOT NULL OR l.Kind = 'H' THEN 1 WHEN l.Kind = 'T' THEN 4 ELSE 2 END, 0
    FROM dbo.StatementLines l
    LEFT JOIN #open o ON l.Kind = 'L' AND o.LineCode = l.LineCode
    WHERE l.Statement = @Statement
      AND (l.AlwaysShow = 1 OR l.Kind <> 'L'
           OR EXISTS (SELECT 1 FROM #l0 a WHERE a.LineCode = l.LineCode AND (@IncludeZero = 1 OR ROUND(a.Amount, 2) <> 0)));

    -- Categories of the opened lines, ranked by number within their line.
    SELECT c.LineCode, c.ClassID, ROW_NUMBER() OVER (PARTITION BY c.LineCode ORDER BY c.ClassID) AS Rnk,
           (SELECT MAX(a.ClassLabel) FROM #amt a WHERE a.LineCode = c.LineCode AND a.ClassID = c.ClassID) AS Label,
           l.LineOrder, l.Indent
    INTO #cat
    FROM (SELECT DISTINCT x.LineCode, x.ClassID FROM #l1 x JOIN #open o ON o.LineCode = x.LineCode
          WHERE @IncludeZero = 1 OR ROUND(x.Amount, 2) <> 0) c
    JOIN dbo.StatementLines l ON l.Statement = @Statement AND l.LineCode = c.LineCode;

    IF @ShowAccounts = 2
        INSERT INTO #rows (LineOrder, Place, RowType, Indent, Bold, Label, LineCode, AccountCode, ClassID, Fmt, Lvl)
        SELECT LineOrder, Rnk * 1000, 'C', Indent + 1, 0, Label, LineCode, NULL, ClassID, 2, 1 FROM #cat;
    IF @ShowAccounts = 1
    BEGIN
        INSERT INTO #rows (LineOrder, Place, RowType, Indent, Bold, Label, LineCode, AccountCode, ClassID, Fmt, Lvl)
        SELECT LineOrder, Rnk * 1000, CASE WHEN ClassID = 9999 THEN 'C' ELSE 'K' END, Indent + 1,
               CASE WHEN ClassID = 9999 THEN 0 ELSE 1 END, Label, LineCode, NULL, ClassID,
               CASE WHEN ClassID = 9999 THEN 2 ELSE 1 END, CASE WHEN ClassID = 9999 THEN 1 ELSE 0 END
        FROM #cat;
        INSERT INTO #rows (LineOrder, Place, RowType, Indent, Bold, Label, LineCode, AccountCode, ClassID, Fmt, Lvl)
        SELECT c.LineOrder, c.Rnk * 1000 + ROW_NUMBER() OVER (PARTITION BY a.LineCode, a.ClassID ORDER BY a.AccountCode),
               'A', c.Indent + 2, 0, a.AccountCode + N'  ' + ISNULL(a.AccountName, N''), a.LineCode, a.AccountCode,
               a.ClassID, 3, 2
        FROM (SELECT LineCode, ClassID, AccountCode, MAX(AccountName) AS AccountName FROM #l2
              WHERE @IncludeZero = 1 OR ROUND(Amount, 2) <> 0
              GROUP BY LineCode, ClassID, AccountCode) a
        JOIN #cat c ON c.LineCode = a.LineCode AND c.ClassID = a.ClassID
        WHERE a.ClassID <> 9999;
    END
    INSERT INTO #rows (LineOrder, Place, RowType, Indent, Bold, Label, LineCode, AccountCode, ClassID, Fmt, Lvl)
    SELECT l.LineOrder, 999999, 'U', l.Indent, 1,
           CASE WHEN CAST(l.Caption AS varbinary(300)) = CAST(UPPER(l.Caption) AS varbinary(300)) THEN N'TOTAL ' + l.Caption
                ELSE N'Total ' + LOWER(LEFT(l.Caption, 1)) + SUBSTRING(l.Caption, 2, 200) END,
           l.LineCode, NULL, NULL, 4, 0
    FROM dbo.StatementLines l JOIN #open o ON o.LineCode = l.LineCode
    WHERE l.Statement = @Statement AND l.Kind = 'L';

    -- Texts.
    DECLARE @n int = (SELECT COUNT(*) FROM #sel);
    DECLARE @CompanyLabel nvarchar(400) =
        CASE WHEN @n = 0 THEN N'No company selected'
             WHEN @n = 1 THEN (SELECT TOP 1 ISNULL(CompanyName, DatabaseName) FROM #sel)
             WHEN LTRIM(@Company) LIKE N'G:%' THEN LEFT(SUBSTRING(LTRIM(@Company), 3, 4000), 200) + N' (consolidated, '
                                                   + CAST(@n AS nvarchar(12)) + N' companies)'
             ELSE N'Consolidated: ' + CAST(@n AS nvarchar(12)) + N' companies' END;
    DECLARE @Title nvarchar(150) = CASE @Statement WHEN 'BS_IFRS' THEN N'Statement of Financial Position'
                                                   WHEN 'IS_IFRS' THEN N'Statement of Profit or Loss'
                                                   WHEN 'CF_DIRECT' THEN N'Statement of Cash Flows (direct method)'
                                                   ELSE N'Income Statement' END;
    -- Dates written out here, not with a CONVERT style, whose month names follow the login's language.
    DECLARE @StartText nvarchar(11) = RIGHT(N'0' + CAST(DAY(@StartDate) AS nvarchar(2)), 2) + N' '
        + SUBSTRING(N'JanFebMarAprMayJunJulAugSepOctNovDec', 3 * MONTH(@StartDate) - 2, 3) + N' '
        + RIGHT(N'000' + CAST(YEAR(@StartDate) AS nvarchar(4)), 4);
    DECLARE @FinishText nvarchar(11) = RIGHT(N'0' + CAST(DAY(@FinishDate) AS nvarchar(2)), 2) + N' '
        + SUBSTRING(N'JanFebMarAprMayJunJulAugSepOctNovDec', 3 * MONTH(@FinishDate) - 2, 3) + N' '
        + RIGHT(N'000' + CAST(YEAR(@FinishDate) AS nvarchar(4)), 4);
    DECLARE @PeriodText nvarchar(100) =
        CASE WHEN @Mode = 'BS' THEN N'as at ' + @FinishText ELSE @StartText + N' to ' + @FinishText END;
    DECLARE @BasisText nvarchar(400) =
        CASE WHEN @Department <> N'' AND @Department <> N'ALL' THEN N'Department: ' + @Department + N'   ' ELSE N'' END
        + CASE WHEN @CurList = N' ALL ' THEN N'All currencies' ELSE N'Currency: ' + @cur END
        + CASE WHEN @Columns = 'CURRENCY' AND @Split = 1 THEN N' - original transaction amounts, not consolidated'
               WHEN @Columns = 'CURRENCY' THEN N' - original transaction amounts, consolidated in ' + @Home
               WHEN @OneCur = 1 THEN N' - original ' + @cur + N' amounts'
               WHEN @Split = 1 THEN N' - amounts in each company''s home currency'
               ELSE N' - amounts in ' + @Home END;
    DECLARE @Warning nvarchar(1000) = (SELECT TOP 1 Msg FROM #warn ORDER BY Id);
    IF @Mixed IS NOT NULL SET @Warning = LEFT(@Mixed + ISNULL(N' ' + @Warning, N''), 1000);

    SELECT CAST(r.RowSeq AS int) AS RowSeq, r.RowType, CAST(r.Indent AS tinyint) AS Indent, r.Bold,
           CAST(r.Label AS nvarchar(150)) AS Label, r.LineCode, r.AccountCode, r.ClassID,
           CAST(c.ColKey AS nvarchar(130)) AS ColKey,
           CAST(REPLICATE(NCHAR(160), 4 * r.Indent) + ISNULL(r.Label, N'') AS nvarchar(170)) AS DisplayLabel,
           CAST(RIGHT(N'000000' + CAST(r.RowSeq AS nvarchar(12)), 6) + CAST(r.Fmt AS nvarchar(1))
                + CASE WHEN r.Bold = 1 THEN N'1' ELSE N'0' END + CAST(r.Indent AS nvarchar(3)) + N'|'
                + REPLICATE(NCHAR(160), 4 * r.Indent) + ISNULL(r.Label, N'') AS nvarchar(200)) AS RowText,
           CAST(RIGHT(N'000' + CAST(c.ColSeq AS nvarchar(12)), 3) + N'|' + ISNULL(c.ColName, N'') AS nvarchar(130)) AS ColText,
           c.ColSeq, CAST(c.ColName AS nvarchar(120)) AS ColName,
           CAST(CASE WHEN r.Fmt = 1 THEN NULL
                     ELSE ROUND(ISNULL(CASE r.Lvl WHEN 0 THEN a0.Amount WHEN 1 THEN a1.Amount ELSE a2.Amount END, 0), 2)
                END AS decimal(18, 2)) AS Amount,
           @Title AS Title, CAST(@Title + N' ' + @PeriodText AS nvarchar(400)) AS SubTitle, @PeriodText AS PeriodText,
           @BasisText AS BasisText, @CompanyLabel AS CompanyLabel, CAST(N'Generated by VORA Lumeo' AS nvarchar(80)) AS Footer,
           @Warning AS Warning
    FROM (SELECT *, ROW_NUMBER() OVER (ORDER BY LineOrder, Place) AS RowSeq FROM #rows) r
    CROSS JOIN #cols c
    LEFT JOIN #l0 a0 ON r.Lvl = 0 AND a0.LineCode = r.LineCode AND a0.ColKey = c.ColKey
    LEFT JOIN #l1 a1 ON r.Lvl = 1 AND a1.LineCode = r.LineCode AND a1.ClassID = r.ClassID AND a1.ColKey = c.ColKey
    LEFT JOIN #l2 a2 ON r.Lvl = 2 AND a2.LineCode = r.LineCode AND a2.ClassID = r.ClassID
                        AND a2.AccountCode = r.AccountCode AND a2.ColKey = c.ColKey
    ORDER BY c.ColSeq, r.RowSeq;
END
GO

-- The journal lines behind one figure of a statement: the figure's statement, prompts and period,
-- narrowed to a line, a category and an account. A statement of financial position shows the
-- movements of the period here, not the balance. At most @MaxRows lines per company and in all,
-- the earliest first; a company that cannot be read gives one "Error: " line.
CREATE OR ALTER PROCEDURE dbo.usp_Transactions
    @Statement varchar(20) = 'IS_IFRS',
    @Company nvarchar(max) = N'ALL',
    @Department nvarchar(max) = N'ALL',
    @Currencies nvarchar(200) = N'ALL',
    @StartDate date = NULL,
    @FinishDate date = NULL,
    @LineCode varchar(20) = NULL,
    @ClassID int = NULL,
    @AccountCode nvarchar(50) = NULL,
    @MaxRows int = 20000
AS
BEGIN
    SET NOCOUNT ON;
    SET @Statement = UPPER(ISNULL(NULLIF(LTRIM(RTRIM(@Statement)), ''), 'IS_IFRS'));
    IF @FinishDate IS NULL SET @FinishDate = CAST(GETDATE() AS date);
    IF @StartDate IS NULL SET @StartDate = DATEFROMPARTS(YEAR(@FinishDate), 1, 1);
    SET @LineCode = NULLIF(LTRIM(RTRIM(@LineCode)), '');
    SET @AccountCode = NULLIF(LTRIM(RTRIM(@AccountCode)), N'');
    SET @MaxRows = ISNULL(@MaxRows, 20000);
    IF @MaxRows < 0 SET @MaxRows = 0;
    DECLARE @Mode char(2) = CASE WHEN @Statement LIKE 'BS%' THEN 'BS' WHEN @Statement LIKE 'CF%' THEN 'CF' ELSE 'IS' END;
    DECLARE @CurList nvarchar(400) = UPPER(LTRIM(RTRIM(REPLACE(REPLACE(ISNULL(@Currencies, N'ALL'), N',', N' '), N';', N' '))));
    SET @CurList = CASE WHEN @CurList = N'' OR @CurList = N'ALL' THEN N' ALL ' ELSE N' ' + @CurList + N' ' END;

    CREATE TABLE #sel (DatabaseName nvarchar(128) NOT NULL, CompanyName nvarchar(120) NULL, Seq int NULL);
    CREATE TABLE #dept (Department int NOT NULL);
    CREATE TABLE #tx (CompanyName nvarchar(120) NULL, DatabaseName nvarchar(128) NULL, JournalDate date NULL,
                      Journal nvarchar(60) NULL, Source nvarchar(100) NULL, Reference nvarchar(100) NULL,
                      Description nvarchar(400) NULL, AccountCode nvarchar(50) NULL, AccountName nvarchar(120) NULL,
                      ClassID int NULL, LineCode varchar(20) NULL, Dept int NULL, Currency nvarchar(10) NULL,
                      Debit decimal(19,2) NULL, Credit decimal(19,2) NULL, OrigAmount decimal(19,2) NULL,
                      Rate decimal(19,6) NULL, UserName nvarchar(60) NULL, Gen int NULL, Seq int NULL);
    EXEC dbo.usp_ResolveCompanies @Company = @Company;
    EXEC dbo.usp_ResolveDepartments @Department = @Department;
    -- A database named in the prompt that the company list left out, because a table it needs
    -- cannot be read, says so rather than drilling to nothing.
    DECLARE @named nvarchar(128), @probe nvarchar(max);
    DECLARE tx_named CURSOR LOCAL FAST_FORWARD FOR
        SELECT DISTINCT LTRIM(RTRIM(value)) FROM STRING_SPLIT(REPLACE(ISNULL(@Company, N''), N';', N','), N',')
        WHERE LTRIM(RTRIM(value)) <> N'' AND UPPER(LTRIM(RTRIM(value))) <> N'ALL'
          AND UPPER(LTRIM(RTRIM(value))) NOT LIKE N'G:%' AND LEN(LTRIM(RTRIM(value))) <= 128;
    OPEN tx_named;
    FETCH NEXT FROM tx_named INTO @named;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        IF DB_ID(@named) IS NOT NULL AND NOT EXISTS (SELECT 1 FROM #sel WHERE DatabaseName = @named OR CompanyName = @named)
        BEGIN
            BEGIN TRY
                SET @probe = N'DECLARE @x int; SELECT TOP (0) @x = 1 FROM ' + QUOTENAME(@named)
                           + N'.dbo.tblCompany; SELECT TOP (0) @x = 1 FROM ' + QUOTENAME(@named) + N'.dbo.tblJournalEnt;';
                EXEC sp_executesql @probe;
            END TRY
            BEGIN CATCH
                IF XACT_STATE() = -1 THROW;
                INSERT INTO #tx (CompanyName, DatabaseName, Description)
                VALUES (@named, @named, LEFT(N'Error: ' + ERROR_MESSAGE(), 400));
            END CATCH
        END
        FETCH NEXT FROM tx_named INTO @named;
    END
    CLOSE tx_named;
    DEALLOCATE tx_named;
    DECLARE @AllDepts bit = CASE WHEN EXISTS (SELECT 1 FROM #dept) THEN 0 ELSE 1 END;

    -- Lines of all three journal generations, a year kept in two generations counted once; in a
    -- cash flow the exchange differences of cash journals go on the line of category 9003, as the
    -- statement puts them.
    DECLARE @q nvarchar(max) = N'DECLARE @c0 date, @l0 date, @h0 date;
SELECT @c0 = CAST(MIN(dteJournalDate) AS date) FROM {db}.dbo.tblJournal;
SELECT @l0 = CAST(MIN(dteJournalDate) AS date) FROM {db}.dbo.tblJournalLY;
SET @h0 = ISNULL(@l0, @c0);
WITH ln AS (
    SELECT 1 AS Gen, j.lngJourID AS JourID, CAST(NULL AS uniqueidentifier) AS YearID,
           j.dteJournalDate AS JDate, j.strSource AS Src, j.strCuVeGeInID AS Ref, j.strComment AS JCom,
           j.strUserName AS UName, e.strComment AS LCom, e.intGLNumber AS GL, e.intDept AS Dept, e.strCurrency AS Cur,
           e.decDebits AS Dr, e.decCredits AS Cr, e.decDebitsF AS DrF, e.decCreditsF AS CrF, e.decExchange AS Rate
    FROM {db}.dbo.tblJournalEnt e JOIN {db}.dbo.tblJournal j ON j.lngJourID = e.lngJourID
    UNION ALL
    SELECT 2, j.lngJourID, NULL, j.dteJournalDate, j.strSource, j.strCuVeGeInID, j.strComment,
           j.strUserName, e.strComment, e.intGLNumber, e.intDept, e.strCurrency, e.decDebits, e.decCredits,
           e.decDebitsF, e.decCreditsF, e.decExchange
    FROM {db}.dbo.tblJournalEntLY e JOIN {db}.dbo.tblJournalLY j ON j.lngJourID = e.lngJourID
    WHERE @c0 IS NULL OR j.dteJournalDate < @c0
    UNION ALL
    SELECT 3, j.lngJourID, j.uidYearID, j.dteJournalDate, j.strSource, j.strCuVeGeInID, j.strComment,
           j.strUserName, e.strComment, e.intGLNumber, e.intDept, e.strCurrency, e.decDebits, e.decCredits,
           e.decDebitsF, e.decCreditsF, e.decExchange
    FROM {db}.dbo.tblJournalEntHist e
    JOIN {db}.dbo.tblJournalHist j ON j.lngJourID = e.lngJourID AND j.uidYearID = e.uidYearID
    WHERE @h0 IS NULL OR j.dteJournalDate < @h0
), lc AS (
    SELECT ln.Gen, ln.JourID, ln.YearID, ln.JDate, ln.Src, ln.Ref, ln.JCom, ln.UName, ln.LCom, ln.GL,
           a.intAccType AS TypeID, a.intAccClass AS ClassID, a.strDesc AS AName, ISNULL(ln.Dept, -1) AS Dept,
           ISNULL(UPPER(NULLIF(LTRIM(RTRIM(ln.Cur)), N'''')), @HomeCur) AS Cur, ln.Dr, ln.Cr, ln.DrF, ln.CrF, ln.Rate,
           CASE WHEN EXISTS (SELECT 1 FROM VORAReports.dbo.CashClasses c
                             WHERE c.AcctClassID = a.intAccClass AND c.IsCash = 1
                               AND (c.DatabaseName = N'''' OR UPPER(c.DatabaseName) = UPPER(@DatabaseName)))
                 AND NOT EXISTS (SELECT 1 FROM VORAReports.dbo.CashClasses c
                                 WHERE c.AcctClassID = a.intAccClass AND c.IsCash = 0 AND UPPER(c.DatabaseName) = UPPER(@DatabaseName))
                THEN 1 ELSE 0 END AS IsCash
    FROM ln JOIN {db}.dbo.tblAccounts a ON a.intGLNumber = ln.GL
    WHERE ln.JDate >= @StartDate AND ln.JDate < DATEADD(day, 1, @FinishDate)
), kj AS (
    SELECT lc.Gen, lc.JourID, lc.YearID, lc.JDate, lc.Src, lc.Ref, lc.JCom, lc.UName, lc.LCom, lc.GL, lc.TypeID,
           lc.ClassID, lc.AName, lc.Dept, lc.Cur, lc.Dr, lc.Cr, lc.DrF, lc.CrF, lc.Rate, lc.IsCash,
           MAX(lc.IsCash) OVER (PARTITION BY lc.Gen, lc.JourID, lc.YearID) AS HasCash,
           MIN(lc.IsCash) OVER (PARTITION BY lc.Gen, lc.JourID, lc.YearID) AS AllCash
    FROM lc
), km AS (
    SELECT kj.Gen, kj.JourID, kj.YearID, kj.JDate, kj.Src, kj.Ref, kj.JCom, kj.UName, kj.LCom, kj.GL, kj.TypeID,
           kj.ClassID, kj.AName, kj.Dept, kj.Cur, kj.Dr, kj.Cr, kj.DrF, kj.CrF, kj.Rate,
           CASE WHEN @Mode = ''CF'' AND kj.TypeID IN (4, 5)
                     AND (LOWER(kj.AName) LIKE N''%foreign exchange%'' OR LOWER(kj.AName) LIKE N''%exchange gain%''
                          OR LOWER(kj.AName) LIKE N''%exchange loss%'' OR LOWER(kj.AName) LIKE N''%exchange diff%''
                          OR LOWER(kj.AName) LIKE N''%forex%'' OR LOWER(kj.AName) LIKE N''%revaluation%''
                          OR LOWER(kj.AName) LIKE N''%on exchange%'' OR LOWER(kj.AName) LIKE N''%exchange rate%'')
                THEN 9003 ELSE kj.ClassID END AS StmtClass
    FROM kj
    WHERE (@Mode = ''IS'' AND kj.TypeID IN (4, 5))
       OR @Mode = ''BS''
       OR (@Mode = ''CF'' AND kj.HasCash = 1 AND kj.AllCash = 0 AND kj.IsCash = 0)
), mp AS (
    SELECT km.Gen, km.JourID, km.YearID, km.JDate, km.Src, km.Ref, km.JCom, km.UName, km.LCom, km.GL, km.ClassID,
           km.StmtClass, km.AName, km.Dept, km.Cur, km.Dr, km.Cr, km.DrF, km.CrF, km.Rate,
           CASE WHEN @Mode = ''BS'' AND km.TypeID IN (4, 5) THEN ''RE''
                ELSE COALESCE(mc.LineCode, md.LineCode,
                     CASE WHEN @Statement = ''BS_IFRS''
                               THEN CASE km.TypeID WHEN 1 THEN ''OCA'' WHEN 2 THEN ''TOP'' ELSE ''OR'' END
                          WHEN @Statement = ''IS_IFRS'' THEN CASE WHEN km.TypeID = 4 THEN ''OI'' ELSE ''OEX'' END
                          WHEN @Statement = ''CF_DIRECT'' THEN CASE WHEN km.TypeID = 4 THEN ''ORCPT'' ELSE ''OPAY'' END
                          ELSE CASE WHEN km.TypeID = 4 THEN ''OI'' ELSE ''EXP'' END END) END AS LineCode
    FROM km
    LEFT JOIN VORAReports.dbo.LineMap mc
           ON mc.Statement = @Statement AND mc.AcctClassID = km.StmtClass AND UPPER(mc.DatabaseName) = UPPER(@DatabaseName)
    LEFT JOIN VORAReports.dbo.LineMap md
           ON md.Statement = @Statement AND md.AcctClassID = km.StmtClass AND md.DatabaseName = N''''
)
INSERT INTO #tx (CompanyName, DatabaseName, JournalDate, Journal, Source, Reference, Description, AccountCode,
                 AccountName, ClassID, LineCode, Dept, Currency, Debit, Credit, OrigAmount, Rate, UserName, Gen, Seq)
SELECT TOP (@MaxRows) @CompanyName, @DatabaseName, CAST(JDate AS date), CAST(JourID AS nvarchar(60)), LEFT(Src, 100),
       LEFT(Ref, 100),
       LEFT(LTRIM(RTRIM(CASE WHEN NULLIF(LTRIM(RTRIM(LCom)), N'''') IS NULL OR LTRIM(RTRIM(LCom)) = LTRIM(RTRIM(ISNULL(JCom, N'''')))
                                  THEN ISNULL(JCom, N'''')
                             WHEN NULLIF(LTRIM(RTRIM(JCom)), N'''') IS NULL THEN LCom
                             ELSE LTRIM(RTRIM(JCom)) + N'' - '' + LTRIM(RTRIM(LCom)) END)), 400),
       CAST(GL AS nvarchar(50)), LEFT(AName, 120), ClassID, LineCode, Dept, LEFT(Cur, 10), Dr, Cr,
       CASE WHEN Cur = @HomeCur THEN Dr - Cr
            WHEN DrF <> 0 OR CrF <> 0 THEN DrF - CrF
            WHEN Rate <> 0 THEN (Dr - Cr) / Rate END,
       Rate, LEFT(UName, 60), Gen,
       ROW_NUMBER() OVER (ORDER BY JDate, Gen, JourID, YearID, GL, Dept, Cur, Dr, Cr, DrF, CrF)
FROM mp
WHERE (@AccountCode IS NULL OR CAST(GL AS nvarchar(50)) = @AccountCode)
  AND (@ClassID IS NULL OR StmtClass = @ClassID)
  AND (@LineCode IS NULL OR LineCode = @LineCode)
  AND (@CurList = N'' ALL '' OR CHARINDEX(N'' '' + Cur + N'' '', @CurList) > 0)
  AND (@AllDepts = 1 OR Dept IN (SELECT Department FROM #dept))
ORDER BY JDate, Gen, JourID, YearID, GL, Dept, Cur, Dr, Cr, DrF, CrF;';

    DECLARE @db nvarchar(128), @co nvarchar(120), @home nvarchar(10), @sql nvarchar(max);
    DECLARE tx_co CURSOR LOCAL FAST_FORWARD FOR SELECT DatabaseName, CompanyName FROM #sel ORDER BY Seq, DatabaseName;
    OPEN tx_co;
    FETCH NEXT FROM tx_co INTO @db, @co;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        -- Without the home currency nothing below is right, so this failure is the caller's.
        SET @home = NULL;
        SET @sql = N'SELECT TOP 1 @h = UPPER(LTRIM(RTRIM(strCurrency))) FROM ' + QUOTENAME(@db)
                 + N'.dbo.tblCurrency WHERE bitHome = 1;';
        EXEC sp_executesql @sql, N'@h nvarchar(10) OUTPUT', @h = @home OUTPUT;
        SET @home = ISNULL(NULLIF(@home, N''), N'USD');
        BEGIN TRY
            SET @sql = REPLACE(@q, N'{db}', QUOTENAME(@db));
            EXEC sp_executesql @sql,
                N'@DatabaseName nvarchar(128), @CompanyName nvarchar(120), @HomeCur nvarchar(10), @Statement varchar(20), @Mode char(2), @StartDate date, @FinishDate date, @LineCode varchar(20), @ClassID int, @AccountCode nvarchar(50), @CurList nvarchar(400), @AllDepts bit, @MaxRows int',
                @DatabaseName = @db, @CompanyName = @co, @HomeCur = @home, @Statement = @Statement, @Mode = @Mode,
                @StartDate = @StartDate, @FinishDate = @FinishDate, @LineCode = @LineCode, @ClassID = @ClassID,
                @AccountCode = @AccountCode, @CurList = @CurList, @AllDepts = @AllDepts, @MaxRows = @MaxRows;
        END TRY
        BEGIN CATCH
            IF XACT_STATE() = -1 THROW;
            INSERT INTO #tx (CompanyName, DatabaseName, Description)
            VALUES (@co, @db, LEFT(N'Error: ' + ERROR_MESSAGE(), 400));
        END CATCH
        FETCH NEXT FROM tx_co INTO @db, @co;
    END
    CLOSE tx_co;
    DEALLOCATE tx_co;

    SELECT TOP (@MaxRows) CompanyName, DatabaseName, JournalDate, Journal, Source, Reference, Description, AccountCode,
           AccountName, ClassID, LineCode, Dept, Currency, Debit, Credit, OrigAmount, Rate, UserName
    FROM #tx
    ORDER BY JournalDate, CompanyName, Journal, Gen, Seq;
END
GO

-- Sign-in attempts.
IF OBJECT_ID('dbo.AccessLog') IS NULL
CREATE TABLE dbo.AccessLog (
    Id bigint IDENTITY(1, 1) NOT NULL,
    At datetime2 NOT NULL DEFAULT SYSDATETIME(),
    KlipUser nvarchar(100) NOT NULL,
    SqlLogin nvarchar(128) NOT NULL DEFAULT SUSER_SNAME(),
    Computer nvarchar(128) NULL,
    Result varchar(40) NOT NULL,
    Companies nvarchar(max) NULL,
    CONSTRAINT PK_AccessLog PRIMARY KEY (Id)
);
GO

-- Every account of the chosen companies with its balance at the end of @FinishDate, in home
-- currency and debit-positive, zero balances included; income and expense accounts carry their
-- movement since the start of the financial year. Beside it, what of the account is held in
-- currencies other than the home currency. Problems of one company travel as the warning on every
-- row, so the others are still read.
CREATE OR ALTER PROCEDURE dbo.usp_AccountBalances
    @Company nvarchar(max) = N'ALL',
    @FinishDate date = NULL
AS
BEGIN
    SET NOCOUNT ON;
    -- A Klipboard posting always wins: this read is the one the server ends in a deadlock.
    SET DEADLOCK_PRIORITY LOW;
    IF @FinishDate IS NULL SET @FinishDate = CAST(GETDATE() AS date);

    CREATE TABLE #sel (DatabaseName nvarchar(128) NOT NULL, CompanyName nvarchar(120) NULL, Seq int NULL);
    CREATE TABLE #dept (Department int NOT NULL);
    CREATE TABLE #warn (Msg nvarchar(500) NULL);
    CREATE TABLE #GL (DatabaseName nvarchar(128) NULL, HomeCur nvarchar(10) NULL, TypeID int NULL, ClassID int NULL,
                      AccountCode nvarchar(50) NULL, AccountName nvarchar(120) NULL, Dept int NULL,
                      Currency nvarchar(10) NULL, Orig decimal(19,4) NULL, Base decimal(19,4) NULL,
                      ZeroFill bit NOT NULL DEFAULT 0);
    EXEC dbo.usp_ResolveCompanies @Company = @Company;
    EXEC dbo.usp_LoadGL @Mode = 'BS', @StartDate = NULL, @FinishDate = @FinishDate, @CurList = N' ALL ';

    DECLARE @db nvarchar(128), @sql nvarchar(max);
    DECLARE ab_co CURSOR LOCAL FAST_FORWARD FOR SELECT DatabaseName FROM #sel ORDER BY Seq, DatabaseName;
    OPEN ab_co;
    FETCH NEXT FROM ab_co INTO @db;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        BEGIN TRY
            SET @sql = N'DECLARE @home nvarchar(10);
SELECT TOP 1 @home = UPPER(LTRIM(RTRIM(strCurrency))) FROM {db}.dbo.tblCurrency WHERE bitHome = 1;
SET @home = ISNULL(NULLIF(@home, N''''), N''USD'');
INSERT INTO #GL (DatabaseName, HomeCur, TypeID, ClassID, AccountCode, AccountName, Dept, Currency, Orig, Base, ZeroFill)
SELECT @DatabaseName, @home, a.intAccType, a.intAccClass, CAST(a.intGLNumber AS nvarchar(50)), LEFT(a.strDesc, 120),
       -1, @home, 0, 0, 1
FROM {db}.dbo.tblAccounts a;';
            SET @sql = REPLACE(@sql, N'{db}', QUOTENAME(@db));
            EXEC sp_executesql @sql, N'@DatabaseName nvarchar(128)', @DatabaseName = @db;
        END TRY
        BEGIN CATCH
            IF XACT_STATE() = -1 THROW;
            INSERT INTO #warn (Msg) VALUES (LEFT(@db + N': ' + ERROR_MESSAGE(), 500));
        END CATCH
        FETCH NEXT FROM ab_co INTO @db;
    END
    CLOSE ab_co;
    DEALLOCATE ab_co;

    DECLARE @warning nvarchar(500) = (SELECT TOP 1 Msg FROM #warn);
    SELECT g.DatabaseName, CAST(s.CompanyName AS nvarchar(120)) AS CompanyName, MAX(g.HomeCur) AS HomeCur,
           MAX(g.TypeID) AS TypeID, MAX(g.ClassID) AS ClassID, g.AccountCode, MAX(g.AccountName) AS AccountName,
           CAST(SUM(g.Base) AS float) AS Balance, @warning AS Warning,
           CAST(ISNULL(MAX(CASE WHEN g.Currency <> g.HomeCur THEN g.Currency END), N'') AS nvarchar(10)) AS FCur,
           CAST(ISNULL(SUM(CASE WHEN g.Currency <> g.HomeCur THEN g.Orig END), 0) AS float) AS FOrig,
           COUNT(DISTINCT CASE WHEN g.Currency <> g.HomeCur THEN g.Currency END) AS FCurs,
           CAST(ISNULL(SUM(CASE WHEN g.Currency <> g.HomeCur THEN g.Base END), 0) AS float) AS FHome
    FROM #GL g
    JOIN #sel s ON s.DatabaseName = g.DatabaseName
    GROUP BY g.DatabaseName, s.CompanyName, g.AccountCode
    ORDER BY g.DatabaseName, g.AccountCode;
END
GO

-- Exchange differences on cash (category 9003) between the net change and the closing cash.
IF NOT EXISTS (SELECT 1 FROM dbo.StatementLines WHERE Statement = 'CF_DIRECT' AND LineCode = 'FXE')
BEGIN
    INSERT INTO dbo.StatementLines (Statement, LineOrder, LineCode, Kind, Caption, Sign, Indent, Bold, AlwaysShow)
    VALUES ('CF_DIRECT', 205, 'FXE', 'L', N'Effect of exchange rate changes on cash and cash equivalents', 1, 0, 0, 0);
    IF NOT EXISTS (SELECT 1 FROM dbo.StatementTotals WHERE Statement = 'CF_DIRECT' AND TotalCode = 'CLOSE' AND LineCode = 'FXE')
        INSERT INTO dbo.StatementTotals (Statement, TotalCode, LineCode, Coef) VALUES ('CF_DIRECT', 'CLOSE', 'FXE', 1);
END
GO

IF NOT EXISTS (SELECT 1 FROM dbo.LineMap WHERE Statement = 'CF_DIRECT' AND AcctClassID = 9003 AND DatabaseName = '')
    INSERT INTO dbo.LineMap (Statement, AcctClassID, LineCode, DatabaseName) VALUES ('CF_DIRECT', 9003, 'FXE', '');
GO

-- Named people of a contact: a JSON list.
IF COL_LENGTH('dbo.ARContacts', 'People') IS NULL
    ALTER TABLE dbo.ARContacts ADD People nvarchar(max) NULL;
GO

-- Follow-up threads; rows are only added, and Id keeps the order of writing.
IF OBJECT_ID('dbo.ARNotes') IS NULL
CREATE TABLE dbo.ARNotes (
    Id bigint IDENTITY(1, 1) NOT NULL,
    DatabaseName nvarchar(128) NOT NULL,
    CustomerID nvarchar(50) NOT NULL,
    At datetime2 NOT NULL DEFAULT SYSDATETIME(),
    ByUser nvarchar(128) NOT NULL,
    Kind varchar(20) NOT NULL,
    DocNo nvarchar(60) NULL,
    Body nvarchar(2000) NULL,
    PromiseDate date NULL,
    PromiseAmount decimal(19,2) NULL,
    PromiseCurrency varchar(10) NULL,
    NextAction nvarchar(200) NULL,
    NextDate date NULL,
    CONSTRAINT PK_ARNotes PRIMARY KEY (Id)
);
GO

IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'IX_ARNotes_Customer' AND object_id = OBJECT_ID('dbo.ARNotes'))
    CREATE INDEX IX_ARNotes_Customer ON dbo.ARNotes (DatabaseName, CustomerID, Id);
GO

-- The reminder wording of November 2026, applied once: the final notice no longer threatens
-- collection, and the first two reminders stop attaching invoice copies. Bodies a user changed
-- are left alone.
IF NOT EXISTS (SELECT 1 FROM dbo.SuiteSettings WHERE Name = 'AR.Wording.2026-11')
BEGIN
    UPDATE dbo.ARReminderRules
    SET Body = N'Dear {CustomerName},<br><br>This is a final notice. Your account is 60 days overdue. The account is now being referred out of our accounts department to management for a decision. Please contact us today if there is a reason we should know about.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Regards,<br>{Company} Accounts Receivable'
    WHERE Body = N'Dear {CustomerName},<br><br>This is a final notice. Your account is 60 days overdue. Unless payment is received within 7 days, the account may be handed over for collection.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Regards,<br>{Company} Accounts Receivable';

    UPDATE dbo.ARReminderRules
    SET AttachInvoices = 0
    WHERE Body = N'Dear {CustomerName},<br><br>This is a friendly reminder that the invoices below are now past their due date. If you have already paid, thank you, and please ignore this message.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Kind regards,<br>{Company} Accounts Receivable'
       OR Body = N'Dear {CustomerName},<br><br>Our records show the invoices below are still unpaid two weeks after their due date. Please arrange payment or let us know if there is a query.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Kind regards,<br>{Company} Accounts Receivable';

    INSERT INTO dbo.SuiteSettings (Name, Value) VALUES ('AR.Wording.2026-11', N'1');
END
GO

-- ---- What the everyday login reaches only through procedures ---------------------------------
-- The everyday reporting login is saved on every desktop. It reads the settings and the sign-in
-- log, but the two-step secrets, the sign-in settings and the log's history are IT's: the login
-- reaches them only through the procedures below, owned by dbo and doing one thing each (SQL
-- Server's ownership chaining lets them use the tables that the login itself may not).

-- Two-step sign-in, one row per Klipboard user (the name trimmed and in upper case). No procedure
-- answers Secret; Pending only until the authenticator app is set up with it.
IF OBJECT_ID('dbo.TwoStepUsers') IS NULL
CREATE TABLE dbo.TwoStepUsers (
    UserName nvarchar(100) NOT NULL,
    IsOn bit NOT NULL DEFAULT 0,
    Secret varchar(64) NULL,
    Pending varchar(64) NULL,
    LastStep bigint NOT NULL DEFAULT 0,
    SignIns int NOT NULL DEFAULT 0,
    Fails int NOT NULL DEFAULT 0,
    LockedUntil datetime2 NULL,
    Since varchar(10) NULL,
    CONSTRAINT PK_TwoStepUsers PRIMARY KEY (UserName)
);
GO

-- Earlier versions kept the two-step records among the settings, where every reader saw them.
-- They move here and leave the settings; a record that cannot be read (or whose "on" is neither
-- true nor false) stays on without a secret, so that its user is refused until IT resets it, never
-- let in as if two-step had never been set up.
IF EXISTS (SELECT 1 FROM dbo.SuiteSettings WHERE Name LIKE N'TwoStep.%')
BEGIN
    INSERT INTO dbo.TwoStepUsers (UserName, IsOn, Secret, Pending, LastStep, SignIns, Fails, Since)
    SELECT SUBSTRING(s.Name, 9, 100),
           CASE WHEN ISJSON(s.Value) = 0 THEN 1 WHEN ISNULL(JSON_VALUE(s.Value, '$.on'), 'false') = 'false' THEN 0 ELSE 1 END,
           CASE WHEN ISJSON(s.Value) = 1 THEN JSON_VALUE(s.Value, '$.secret') END,
           CASE WHEN ISJSON(s.Value) = 1 THEN JSON_VALUE(s.Value, '$.pending') END,
           CASE WHEN ISJSON(s.Value) = 1 THEN ISNULL(TRY_CAST(JSON_VALUE(s.Value, '$.last') AS bigint), 0) ELSE 0 END,
           CASE WHEN ISJSON(s.Value) = 1 THEN ISNULL(TRY_CAST(JSON_VALUE(s.Value, '$.signIns') AS int), 0) ELSE 0 END,
           CASE WHEN ISJSON(s.Value) = 1 THEN ISNULL(TRY_CAST(JSON_VALUE(s.Value, '$.fails') AS int), 0) ELSE 0 END,
           CASE WHEN ISJSON(s.Value) = 1 THEN JSON_VALUE(s.Value, '$.since') END
    FROM dbo.SuiteSettings s
    WHERE s.Name LIKE N'TwoStep.%' AND ISNULL(s.Value, N'') <> N''
      AND NOT EXISTS (SELECT 1 FROM dbo.TwoStepUsers t WHERE t.UserName = SUBSTRING(s.Name, 9, 100));
    DELETE FROM dbo.SuiteSettings WHERE Name LIKE N'TwoStep.%';
END
GO

-- A user's two-step state for the sign-in: on or not, sign-ins so far, the secret offered for
-- set-up (only while two-step is not on), the lock, and whether the record lost its secret.
CREATE OR ALTER PROCEDURE dbo.usp_TwoStepState
    @User nvarchar(100)
AS
BEGIN
    SET NOCOUNT ON;
    SELECT IsOn, SignIns, CASE WHEN IsOn = 0 THEN Pending END AS Pending, LockedUntil,
           CAST(CASE WHEN IsOn = 1 AND ISNULL(Secret, '') = '' THEN 1 ELSE 0 END AS bit) AS Damaged
    FROM dbo.TwoStepUsers
    WHERE UserName = @User;
END
GO

-- The first sign-in of a user is counted.
CREATE OR ALTER PROCEDURE dbo.usp_TwoStepFirst
    @User nvarchar(100)
AS
BEGIN
    SET NOCOUNT ON;
    UPDATE dbo.TwoStepUsers SET SignIns = 1 WHERE UserName = @User AND SignIns = 0 AND IsOn = 0;
    IF @@ROWCOUNT = 0 AND NOT EXISTS (SELECT 1 FROM dbo.TwoStepUsers WHERE UserName = @User)
    BEGIN
        BEGIN TRY
            INSERT INTO dbo.TwoStepUsers (UserName, SignIns) VALUES (@User, 1);
        END TRY
        BEGIN CATCH
            IF ERROR_NUMBER() NOT IN (2601, 2627) THROW;
        END CATCH
    END
END
GO

-- Offers a new secret for the set-up of a user who signed in before and has none on offer; answers
-- the secret on offer (this one, or the one offered first).
CREATE OR ALTER PROCEDURE dbo.usp_TwoStepOffer
    @User nvarchar(100),
    @Pending varchar(64)
AS
BEGIN
    SET NOCOUNT ON;
    UPDATE dbo.TwoStepUsers SET Pending = @Pending
    WHERE UserName = @User AND IsOn = 0 AND SignIns >= 1 AND ISNULL(Pending, '') = '';
    SELECT Pending FROM dbo.TwoStepUsers WHERE UserName = @User AND IsOn = 0;
END
GO

-- Checks a six-digit code of the authenticator app (RFC 6238: HMAC-SHA1, 30-second steps, the
-- step before and after accepted too) against the user's secret, or with @Setup against the secret
-- on offer, which it then turns on. A code is taken once, and five wrong ones in a row lock the
-- user for 15 minutes. Answers OK, WRONG or LOCKED with the end of the lock (UTC).
CREATE OR ALTER PROCEDURE dbo.usp_TwoStepVerify
    @User nvarchar(100),
    @Code nvarchar(4000),
    @Setup bit = 0,
    @Today varchar(10) = NULL
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @now datetime2 = SYSUTCDATETIME();
    DECLARE @secret varchar(64), @last bigint, @lock datetime2, @found bit = 0;
    SELECT @secret = CASE WHEN @Setup = 1 AND IsOn = 0 THEN Pending WHEN @Setup = 0 AND IsOn = 1 THEN Secret END,
           @last = LastStep, @lock = LockedUntil, @found = 1
    FROM dbo.TwoStepUsers
    WHERE UserName = @User;
    IF @lock > @now
    BEGIN
        SELECT CAST('LOCKED' AS varchar(10)) AS Outcome, @lock AS LockedUntil;
        RETURN;
    END

    DECLARE @typed nvarchar(4000) = REPLACE(REPLACE(REPLACE(REPLACE(@Code, N' ', N''), NCHAR(9), N''), NCHAR(13), N''),
                                            NCHAR(10), N'');
    DECLARE @matched bigint = NULL;
    IF ISNULL(@secret, '') <> '' AND LEN(@typed) = 6
    BEGIN
        -- The key: the secret's Base32 letters, five bits each.
        DECLARE @key varbinary(64) = 0x, @buf int = 0, @bits int = 0, @i int = 1, @v int;
        WHILE @i <= LEN(@secret)
        BEGIN
            SET @v = CHARINDEX(SUBSTRING(@secret, @i, 1), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567') - 1;
            IF @v >= 0
            BEGIN
                SET @buf = @buf * 32 + @v;
                SET @bits = @bits + 5;
                IF @bits >= 8
                BEGIN
                    SET @bits = @bits - 8;
                    SET @key = @key + CAST(@buf / POWER(2, @bits) AS binary(1));
                    SET @buf = @buf % POWER(2, @bits);
                END
            END
            SET @i = @i + 1;
        END
        -- HMAC's inner and outer keys.
        DECLARE @ipad varbinary(64) = 0x, @opad varbinary(64) = 0x, @b int;
        SET @i = 1;
        WHILE @i <= 64
        BEGIN
            SET @b = CASE WHEN @i <= DATALENGTH(@key) THEN CAST(SUBSTRING(@key, @i, 1) AS int) ELSE 0 END;
            SET @ipad = @ipad + CAST(@b ^ 54 AS binary(1));
            SET @opad = @opad + CAST(@b ^ 92 AS binary(1));
            SET @i = @i + 1;
        END
        DECLARE @step bigint = DATEDIFF_BIG(SECOND, '19700101', @now) / 30, @try bigint, @h varbinary(20), @off int,
                @k int = 0;
        WHILE @k < 3 AND @matched IS NULL
        BEGIN
            SET @try = @step + CASE @k WHEN 1 THEN -1 WHEN 2 THEN 1 ELSE 0 END;
            SET @h = HASHBYTES('SHA1', @opad + HASHBYTES('SHA1', @ipad + CAST(@try AS binary(8))));
            SET @off = CAST(SUBSTRING(@h, 20, 1) AS int) & 15;
            IF RIGHT('00000' + CAST((CAST(SUBSTRING(@h, @off + 1, 4) AS int) & 2147483647) % 1000000 AS varchar(7)), 6) = @typed
                SET @matched = @try;
            SET @k = @k + 1;
        END
    END

    IF @matched IS NOT NULL AND @matched > @last
    BEGIN
        UPDATE dbo.TwoStepUsers
        SET LastStep = @matched, Fails = 0, LockedUntil = NULL, SignIns = SignIns + 1,
            IsOn = CASE WHEN @Setup = 1 THEN 1 ELSE IsOn END,
            Secret = CASE WHEN @Setup = 1 THEN Pending ELSE Secret END,
            Pending = CASE WHEN @Setup = 1 THEN NULL ELSE Pending END,
            Since = CASE WHEN @Setup = 1 THEN @Today ELSE Since END
        WHERE UserName = @User AND LastStep < @matched AND (LockedUntil IS NULL OR LockedUntil <= @now)
          AND ((@Setup = 1 AND IsOn = 0 AND Pending = @secret) OR (@Setup = 0 AND IsOn = 1 AND Secret = @secret));
        IF @@ROWCOUNT = 1
        BEGIN
            SELECT CAST('OK' AS varchar(10)) AS Outcome, CAST(NULL AS datetime2) AS LockedUntil;
            RETURN;
        END
    END
    IF @found = 1
        UPDATE dbo.TwoStepUsers
        SET Fails = CASE WHEN Fails + 1 >= 5 THEN 0 ELSE Fails + 1 END,
            LockedUntil = CASE WHEN Fails + 1 >= 5 THEN DATEADD(MINUTE, 15, @now) ELSE LockedUntil END
        WHERE UserName = @User;
    SELECT CAST('WRONG' AS varchar(10)) AS Outcome, CAST(NULL AS datetime2) AS LockedUntil;
END
GO

-- IT's reset of a user's two-step sign-in: the next sign-in sets the authenticator app up anew.
CREATE OR ALTER PROCEDURE dbo.usp_TwoStepReset
    @User nvarchar(100)
AS
BEGIN
    SET NOCOUNT ON;
    IF IS_MEMBER('db_owner') = 0
        THROW 50010, N'only a SQL administrator (e.g. sa) can reset two-step sign-in', 1;
    MERGE dbo.TwoStepUsers WITH (HOLDLOCK) AS t
    USING (SELECT @User AS UserName) AS s ON t.UserName = s.UserName
    WHEN MATCHED THEN UPDATE SET IsOn = 0, Secret = NULL, Pending = NULL, LastStep = 0, SignIns = 1, Fails = 0,
                                 LockedUntil = NULL, Since = NULL
    WHEN NOT MATCHED THEN INSERT (UserName, SignIns) VALUES (s.UserName, 1);
END
GO

-- IT's list of the users with two-step records.
CREATE OR ALTER PROCEDURE dbo.usp_TwoStepList
AS
BEGIN
    SET NOCOUNT ON;
    IF IS_MEMBER('db_owner') = 0
        THROW 50010, N'only a SQL administrator (e.g. sa) can see two-step sign-in', 1;
    SELECT UserName, IsOn, Since, LockedUntil FROM dbo.TwoStepUsers ORDER BY UserName;
END
GO

-- Settings are written through the two procedures after this one. The sign-in settings (and names
-- of two-step records of earlier versions) are changed only by a member of db_owner, so that no
-- everyday login can switch sign-in off. Parameters take any length: a name too long for the table
-- is refused by it, never cut to fit.
CREATE OR ALTER PROCEDURE dbo.usp_SettingMayChange
    @Name nvarchar(max)
AS
BEGIN
    SET NOCOUNT ON;
    IF (@Name LIKE N'Auth.%' OR @Name LIKE N'TwoStep.%') AND IS_MEMBER('db_owner') = 0
        THROW 50011, N'only a SQL administrator (e.g. sa) can change sign-in settings', 1;
END
GO

CREATE OR ALTER PROCEDURE dbo.usp_SetSetting
    @Name nvarchar(max),
    @Value nvarchar(max)
AS
BEGIN
    SET NOCOUNT ON;
    EXEC dbo.usp_SettingMayChange @Name;
    MERGE dbo.SuiteSettings WITH (HOLDLOCK) AS t
    USING (SELECT @Name AS Name, @Value AS Value) AS s ON t.Name = s.Name
    WHEN MATCHED THEN UPDATE SET Value = s.Value, UpdatedAt = SYSDATETIME(), UpdatedBy = SUSER_SNAME()
    WHEN NOT MATCHED THEN INSERT (Name, Value) VALUES (s.Name, s.Value);
END
GO

-- Compare-and-set of one setting: the row changes only while it still holds the expected value; a
-- missing name is inserted only for the empty expected value, and an insert that loses the race to
-- another connection counts as no row. Answers 1 when this call changed the setting.
CREATE OR ALTER PROCEDURE dbo.usp_ClaimSetting
    @Name nvarchar(max),
    @Expected nvarchar(max),
    @Value nvarchar(max)
AS
BEGIN
    SET NOCOUNT ON;
    EXEC dbo.usp_SettingMayChange @Name;
    DECLARE @n int;
    UPDATE dbo.SuiteSettings SET Value = @Value, UpdatedAt = SYSDATETIME(), UpdatedBy = SUSER_SNAME()
    -- compared as bytes: the column's collation would take a change of letter case or trailing
    -- blanks for no change at all
    WHERE Name = @Name AND CAST(ISNULL(Value, N'') AS varbinary(max)) = CAST(@Expected AS varbinary(max));
    SET @n = @@ROWCOUNT;
    IF @n = 0 AND @Expected = N''
    BEGIN
        BEGIN TRY
            INSERT INTO dbo.SuiteSettings (Name, Value)
            SELECT @Name, @Value
            WHERE NOT EXISTS (SELECT 1 FROM dbo.SuiteSettings WITH (UPDLOCK, HOLDLOCK) WHERE Name = @Name);
            SET @n = @@ROWCOUNT;
        END TRY
        BEGIN CATCH
            IF ERROR_NUMBER() NOT IN (2601, 2627) THROW;
            SET @n = 0;
        END CATCH
    END
    SELECT @n AS Claimed;
END
GO

-- One sign-in attempt appended to the log; its time and SQL login are the server's own. The program
-- cuts what it sends to the columns; the table refuses anything longer.
CREATE OR ALTER PROCEDURE dbo.usp_AccessLogAdd
    @KlipUser nvarchar(max),
    @Computer nvarchar(max),
    @Result varchar(max),
    @Companies nvarchar(max)
AS
BEGIN
    SET NOCOUNT ON;
    INSERT INTO dbo.AccessLog (KlipUser, Computer, Result, Companies) VALUES (@KlipUser, @Computer, @Result, @Companies);
END
GO

-- Every user of this database that is not its owner (the everyday logins) may not read the two-step
-- table, nor write the settings or the sign-in log itself, nor run IT's procedures. Run by IT when
-- the database is installed or updated, and when an everyday login is made.
CREATE OR ALTER PROCEDURE dbo.usp_SecureEverydayUsers
AS
BEGIN
    SET NOCOUNT ON;
    IF IS_MEMBER('db_owner') = 0
        THROW 50010, N'only a SQL administrator (e.g. sa) can change the rights of the everyday logins', 1;
    DECLARE @user sysname, @sql nvarchar(max);
    DECLARE c CURSOR LOCAL FAST_FORWARD FOR
        SELECT p.name FROM sys.database_principals p
        WHERE p.type IN ('S', 'U', 'G') AND p.principal_id > 4
          AND NOT EXISTS (SELECT 1 FROM sys.database_role_members m
                          JOIN sys.database_principals r ON r.principal_id = m.role_principal_id
                          WHERE m.member_principal_id = p.principal_id AND r.name = 'db_owner');
    OPEN c;
    FETCH NEXT FROM c INTO @user;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        SET @sql = N'DENY SELECT, INSERT, UPDATE, DELETE ON dbo.TwoStepUsers TO ' + QUOTENAME(@user) + N'; '
                 + N'DENY INSERT, UPDATE, DELETE ON dbo.SuiteSettings TO ' + QUOTENAME(@user) + N'; '
                 + N'DENY INSERT, UPDATE, DELETE ON dbo.AccessLog TO ' + QUOTENAME(@user) + N'; '
                 + N'DENY EXECUTE ON dbo.usp_TwoStepReset TO ' + QUOTENAME(@user) + N'; '
                 + N'DENY EXECUTE ON dbo.usp_TwoStepList TO ' + QUOTENAME(@user) + N'; '
                 + N'DENY EXECUTE ON dbo.usp_SecureEverydayUsers TO ' + QUOTENAME(@user) + N';';
        EXEC sp_executesql @sql;
        FETCH NEXT FROM c INTO @user;
    END
    CLOSE c;
    DEALLOCATE c;
END
GO

-- The everyday logins of earlier versions get these rights with the update.
IF OBJECT_ID('dbo.TwoStepUsers') IS NOT NULL
    EXEC dbo.usp_SecureEverydayUsers;
GO
