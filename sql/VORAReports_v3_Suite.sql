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
    CONSTRAINT PK_ARReminderRules PRIMARY KEY (Stage)
);
GO

-- The default ladder, only into an empty table: rules that IT kept or changed stay as they are.
IF NOT EXISTS (SELECT 1 FROM dbo.ARReminderRules)
    INSERT INTO dbo.ARReminderRules (Stage, DaysOverdue, Subject, Body, AttachStatement, AttachInvoices, Active)
    VALUES
    (1, 7, N'Friendly reminder: {Company} account {CustomerID}',
     N'Dear {CustomerName},<br><br>This is a friendly reminder that the invoices below are now past their due date. If you have already paid, thank you, and please ignore this message.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Kind regards,<br>{Company} Accounts Receivable', 1, 0, 1),
    (2, 14, N'Second reminder: overdue invoices - {Company}',
     N'Dear {CustomerName},<br><br>Our records show the invoices below are still unpaid two weeks after their due date. Please arrange payment or let us know if there is a query.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Kind regards,<br>{Company} Accounts Receivable', 1, 0, 1),
    (3, 21, N'Third reminder: payment required - {Company}',
     N'Dear {CustomerName},<br><br>The invoices below are now three weeks overdue. Please settle the balance this week or contact us to agree a payment date.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Kind regards,<br>{Company} Accounts Receivable', 1, 1, 1),
    (4, 30, N'Account 30 days overdue - {Company}',
     N'Dear {CustomerName},<br><br>Your account is now 30 days overdue. Further supplies may be placed on hold until the balance below is cleared.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Regards,<br>{Company} Accounts Receivable', 1, 1, 1),
    (5, 60, N'Final notice: account 60 days overdue - {Company}',
     N'Dear {CustomerName},<br><br>This is a final notice. Your account is 60 days overdue. The account is now being referred out of our accounts department to management for a decision. Please contact us today if there is a reason we should know about.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Regards,<br>{Company} Accounts Receivable', 1, 1, 1);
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
    ToAddress nvarchar(400) NULL,
    Status varchar(10) NOT NULL,
    Message nvarchar(1000) NULL,
    CONSTRAINT PK_ARReminderLog PRIMARY KEY (Id)
);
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
    ToAddress nvarchar(400) NULL,
    Subject nvarchar(300) NULL,
    Status varchar(10) NOT NULL,
    Message nvarchar(1000) NULL,
    SentBy nvarchar(128) NOT NULL DEFAULT SUSER_SNAME(),
    CONSTRAINT PK_EmailLog PRIMARY KEY (Id)
);
GO

-- The version marker: the program needs SchemaVersion 3.5 exactly.
CREATE OR ALTER PROCEDURE dbo.usp_SuiteVersion
AS
BEGIN
    SET NOCOUNT ON;
    SELECT CAST('3.5' AS varchar(10)) AS SchemaVersion,
           @@SERVERNAME AS ServerName,
           CAST(SERVERPROPERTY('MachineName') AS nvarchar(128)) AS MachineName,
           CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(40)) AS ProductVersion;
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
