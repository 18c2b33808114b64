-- Proves that a sample company's books hold together. Run it once per company database:
--   sqlcmd -S server -d master -v DB=paldbDEMO1 -i check.sql        (SQL Server's own tool)
--   sampleload ... --check --var DB=paldbDEMO1 check.sql              (the loader here)
-- Every row names one check, what was expected, what the books hold, and OK or FAIL.
USE [$(DB)];
GO
-- Every journal of each generation balances in the home currency, and every line has its journal.
SELECT CAST(N'Journals balance (current year)' AS nvarchar(80)) AS [Check], DB_NAME() AS [Database],
       CAST(0 AS decimal(19,2)) AS [Expected], CAST(COUNT(*) AS decimal(19,2)) AS [Actual],
       CASE WHEN COUNT(*) = 0 THEN 'OK' ELSE 'FAIL' END AS [Result]
FROM (SELECT e.lngJourID FROM dbo.tblJournalEnt e GROUP BY e.lngJourID
      HAVING SUM(e.decDebits) <> SUM(e.decCredits)) x;
SELECT CAST(N'Journals balance (last year)' AS nvarchar(80)) AS [Check], DB_NAME() AS [Database],
       CAST(0 AS decimal(19,2)) AS [Expected], CAST(COUNT(*) AS decimal(19,2)) AS [Actual],
       CASE WHEN COUNT(*) = 0 THEN 'OK' ELSE 'FAIL' END AS [Result]
FROM (SELECT e.lngJourID FROM dbo.tblJournalEntLY e GROUP BY e.lngJourID
      HAVING SUM(e.decDebits) <> SUM(e.decCredits)) x;
SELECT CAST(N'Journals balance (history)' AS nvarchar(80)) AS [Check], DB_NAME() AS [Database],
       CAST(0 AS decimal(19,2)) AS [Expected], CAST(COUNT(*) AS decimal(19,2)) AS [Actual],
       CASE WHEN COUNT(*) = 0 THEN 'OK' ELSE 'FAIL' END AS [Result]
FROM (SELECT e.uidYearID, e.lngJourID FROM dbo.tblJournalEntHist e GROUP BY e.uidYearID, e.lngJourID
      HAVING SUM(e.decDebits) <> SUM(e.decCredits)) x;
SELECT CAST(N'Journal lines without their journal' AS nvarchar(80)) AS [Check], DB_NAME() AS [Database],
       CAST(0 AS decimal(19,2)) AS [Expected], CAST(COUNT(*) AS decimal(19,2)) AS [Actual],
       CASE WHEN COUNT(*) = 0 THEN 'OK' ELSE 'FAIL' END AS [Result]
FROM (SELECT e.lngJourID FROM dbo.tblJournalEnt e
        WHERE NOT EXISTS (SELECT 1 FROM dbo.tblJournal h WHERE h.lngJourID = e.lngJourID)
      UNION ALL
      SELECT e.lngJourID FROM dbo.tblJournalEntLY e
        WHERE NOT EXISTS (SELECT 1 FROM dbo.tblJournalLY h WHERE h.lngJourID = e.lngJourID)
      UNION ALL
      SELECT e.lngJourID FROM dbo.tblJournalEntHist e
        WHERE NOT EXISTS (SELECT 1 FROM dbo.tblJournalHist h
                          WHERE h.lngJourID = e.lngJourID AND h.uidYearID = e.uidYearID)) x;
GO
-- Openings: assets are kept debit-positive, liabilities and equity credit-positive, so the assets
-- equal the rest; and this year's openings are last year's openings moved on by last year's
-- journals, with last year's profit in retained earnings.
SELECT CAST(CASE WHEN o.y = 1 THEN N'Openings balance (current year)' ELSE N'Openings balance (last year)' END
            AS nvarchar(80)) AS [Check], DB_NAME() AS [Database],
       CAST(SUM(CASE WHEN o.t = 1 THEN o.amount ELSE 0 END) AS decimal(19,2)) AS [Expected],
       CAST(SUM(CASE WHEN o.t IN (2, 3) THEN o.amount ELSE 0 END) AS decimal(19,2)) AS [Actual],
       CASE WHEN SUM(CASE WHEN o.t = 1 THEN o.amount WHEN o.t IN (2, 3) THEN -o.amount ELSE 0 END) = 0
            THEN 'OK' ELSE 'FAIL' END AS [Result]
FROM (SELECT k.y, a.intAccType AS t, CASE WHEN k.y = 1 THEN a.decOpenBalance ELSE a.decLYOpenBalance END AS amount
      FROM dbo.tblAccounts a CROSS JOIN (SELECT 1 AS y UNION ALL SELECT 2) k) o
GROUP BY o.y
ORDER BY o.y;
WITH moved AS (
  SELECT e.intGLNumber, SUM(e.decDebits - e.decCredits) AS amount
  FROM dbo.tblJournalEntLY e GROUP BY e.intGLNumber
), profit AS (
  SELECT ISNULL(SUM(e.decDebits - e.decCredits), 0) AS amount
  FROM dbo.tblJournalEntLY e JOIN dbo.tblAccounts a ON a.intGLNumber = e.intGLNumber
  WHERE a.intAccType IN (4, 5)
)
SELECT CAST(N'Openings follow from last year' AS nvarchar(80)) AS [Check], DB_NAME() AS [Database],
       CAST(0 AS decimal(19,2)) AS [Expected], CAST(COUNT(*) AS decimal(19,2)) AS [Actual],
       CASE WHEN COUNT(*) = 0 THEN 'OK' ELSE 'FAIL' END AS [Result]
FROM dbo.tblAccounts a
LEFT JOIN moved m ON m.intGLNumber = a.intGLNumber
CROSS JOIN profit p
WHERE a.intAccType IN (1, 2, 3)
  AND CASE WHEN a.intAccType = 1 THEN 1 ELSE -1 END * (a.decOpenBalance - a.decLYOpenBalance)
      <> ISNULL(m.amount, 0) + CASE WHEN a.intAccClass = 24 THEN p.amount ELSE 0 END;
GO
-- Control accounts at the end of the books against the open items of the transaction tables.
WITH items AS (
  SELECT 'AR' AS side, ISNULL(SUM(c.decBalance), 0) AS amount FROM dbo.tblCustTrans c WHERE c.bitVoid = 0
  UNION ALL
  SELECT 'AP', ISNULL(SUM(v.decBalance), 0) FROM dbo.tblVendTrans v WHERE v.bitVoid = 0
), ctl AS (
  -- debtors (category 3) are kept debit-positive, creditors (category 10) credit-positive
  SELECT CASE WHEN a.intAccClass = 3 THEN 'AR' ELSE 'AP' END AS side,
         SUM(CASE WHEN a.intAccClass = 3 THEN a.decOpenBalance + ISNULL(mv.amount, 0)
                  ELSE a.decOpenBalance - ISNULL(mv.amount, 0) END) AS amount
  FROM dbo.tblAccounts a
  LEFT JOIN (SELECT e.intGLNumber, SUM(e.decDebits - e.decCredits) AS amount
             FROM dbo.tblJournalEnt e GROUP BY e.intGLNumber) mv ON mv.intGLNumber = a.intGLNumber
  WHERE a.intAccClass IN (3, 10)
  GROUP BY CASE WHEN a.intAccClass = 3 THEN 'AR' ELSE 'AP' END
)
SELECT CAST(CASE WHEN i.side = 'AR' THEN N'Debtors control equals open customer items'
                 ELSE N'Creditors control equals open supplier items' END AS nvarchar(80)) AS [Check],
       DB_NAME() AS [Database], CAST(i.amount AS decimal(19,2)) AS [Expected],
       CAST(ISNULL(c.amount, 0) AS decimal(19,2)) AS [Actual],
       CASE WHEN i.amount = ISNULL(c.amount, 0) THEN 'OK' ELSE 'FAIL' END AS [Result]
FROM items i LEFT JOIN ctl c ON c.side = i.side
ORDER BY CASE WHEN i.side = 'AR' THEN 1 ELSE 2 END;
GO
-- VAT: what the sales and purchase documents carry reaches the VAT accounts month by month, over
-- every generation of journals (a year kept in two generations counted once), and what stands on
-- the VAT accounts is the VAT of the months not yet paid over.
WITH cy AS (
  SELECT ISNULL(MIN(h.dteJournalDate), CAST('99991231' AS datetime)) AS firstDay FROM dbo.tblJournal h
), ly AS (
  SELECT ISNULL(MIN(h.dteJournalDate), (SELECT firstDay FROM cy)) AS firstDay FROM dbo.tblJournalLY h
), jl AS (
  SELECT h.dteJournalDate AS d, h.strSource AS src, e.intGLNumber AS gl, e.decDebits AS dr, e.decCredits AS cr
  FROM dbo.tblJournal h JOIN dbo.tblJournalEnt e ON e.lngJourID = h.lngJourID
  UNION ALL
  SELECT h.dteJournalDate, h.strSource, e.intGLNumber, e.decDebits, e.decCredits
  FROM dbo.tblJournalLY h JOIN dbo.tblJournalEntLY e ON e.lngJourID = h.lngJourID
  WHERE h.dteJournalDate < (SELECT firstDay FROM cy)
  UNION ALL
  SELECT h.dteJournalDate, h.strSource, e.intGLNumber, e.decDebits, e.decCredits
  FROM dbo.tblJournalHist h JOIN dbo.tblJournalEntHist e ON e.lngJourID = h.lngJourID AND e.uidYearID = h.uidYearID
  WHERE h.dteJournalDate < (SELECT firstDay FROM ly)
), ledger AS (
  -- output VAT is credited by sales documents, input VAT debited by purchase documents
  SELECT CASE WHEN l.src IN (N'Invoice', N'Credit note') THEN 'out' ELSE 'in' END AS side,
         YEAR(l.d) * 100 + MONTH(l.d) AS m,
         SUM(CASE WHEN l.src IN (N'Invoice', N'Credit note') THEN l.cr - l.dr ELSE l.dr - l.cr END) AS vat
  FROM jl l JOIN dbo.tblAccounts a ON a.intGLNumber = l.gl
  WHERE a.intAccClass = 15 AND l.src IN (N'Invoice', N'Credit note', N'Supplier invoice', N'Supplier credit note')
  GROUP BY CASE WHEN l.src IN (N'Invoice', N'Credit note') THEN 'out' ELSE 'in' END, YEAR(l.d) * 100 + MONTH(l.d)
), docs AS (
  SELECT 'out' AS side, YEAR(s.dteJournalDate) * 100 + MONTH(s.dteJournalDate) AS m, SUM(s.decVAT) AS vat
  FROM dbo.tblInvoiceDoc s GROUP BY YEAR(s.dteJournalDate) * 100 + MONTH(s.dteJournalDate)
  UNION ALL
  SELECT 'in', YEAR(p.dteJournalDate) * 100 + MONTH(p.dteJournalDate), SUM(p.decVAT)
  FROM dbo.tblPurchaseDoc p GROUP BY YEAR(p.dteJournalDate) * 100 + MONTH(p.dteJournalDate)
), wrong AS (
  SELECT ISNULL(ledger.side, docs.side) AS side
  FROM ledger FULL OUTER JOIN docs ON docs.side = ledger.side AND docs.m = ledger.m
  WHERE ISNULL(ledger.vat, 0) <> ISNULL(docs.vat, 0)
)
SELECT CAST(CASE WHEN k.side = 'out' THEN N'Output VAT of each month equals the VAT on sales documents'
                 ELSE N'Input VAT of each month equals the VAT on purchase documents' END AS nvarchar(80)) AS [Check],
       DB_NAME() AS [Database], CAST(0 AS decimal(19,2)) AS [Expected],
       CAST((SELECT COUNT(*) FROM wrong w WHERE w.side = k.side) AS decimal(19,2)) AS [Actual],
       CASE WHEN (SELECT COUNT(*) FROM wrong w WHERE w.side = k.side) = 0 THEN 'OK' ELSE 'FAIL' END AS [Result]
FROM (SELECT 'out' AS side, 1 AS n UNION ALL SELECT 'in', 2) k
ORDER BY k.n;
WITH paid AS (
  SELECT DATEFROMPARTS(YEAR(MAX(h.dteJournalDate)), MONTH(MAX(h.dteJournalDate)), 1) AS since
  FROM dbo.tblJournal h WHERE h.strSource = N'VAT payment'
), vat AS (
  -- the VAT accounts: credited by sales invoices (output), debited by supplier invoices (input)
  SELECT DISTINCT CASE WHEN h.strSource = N'Invoice' THEN 'out' ELSE 'in' END AS side, e.intGLNumber
  FROM dbo.tblJournalEnt e
  JOIN dbo.tblJournal h ON h.lngJourID = e.lngJourID
  JOIN dbo.tblAccounts a ON a.intGLNumber = e.intGLNumber
  WHERE a.intAccClass = 15 AND h.strSource IN (N'Invoice', N'Supplier invoice')
), docs AS (
  SELECT 'out' AS side, ISNULL(SUM(s.decVAT), 0) AS amount FROM dbo.tblInvoiceDoc s
  WHERE s.dteJournalDate >= (SELECT since FROM paid)
  UNION ALL
  SELECT 'in', ISNULL(SUM(p.decVAT), 0) FROM dbo.tblPurchaseDoc p
  WHERE p.dteJournalDate >= (SELECT since FROM paid)
), books AS (
  -- what stands on the accounts: openings are kept credit-positive, output VAT is a credit
  SELECT v.side,
         SUM(CASE WHEN v.side = 'out' THEN a.decOpenBalance - ISNULL(mv.amount, 0)
                  ELSE ISNULL(mv.amount, 0) - a.decOpenBalance END) AS amount
  FROM vat v
  JOIN dbo.tblAccounts a ON a.intGLNumber = v.intGLNumber
  LEFT JOIN (SELECT e.intGLNumber, SUM(e.decDebits - e.decCredits) AS amount
             FROM dbo.tblJournalEnt e GROUP BY e.intGLNumber) mv ON mv.intGLNumber = v.intGLNumber
  GROUP BY v.side
)
SELECT CAST(CASE WHEN d.side = 'out' THEN N'VAT Output stands at the VAT not yet paid over'
                 ELSE N'VAT Input stands at the VAT not yet claimed' END AS nvarchar(80)) AS [Check],
       DB_NAME() AS [Database], CAST(d.amount AS decimal(19,2)) AS [Expected],
       CAST(ISNULL(b.amount, 0) AS decimal(19,2)) AS [Actual],
       CASE WHEN d.amount = ISNULL(b.amount, 0) THEN 'OK' ELSE 'FAIL' END AS [Result]
FROM docs d LEFT JOIN books b ON b.side = d.side
ORDER BY CASE WHEN d.side = 'out' THEN 1 ELSE 2 END;
GO
-- Documents add up, and the stock at cost is what the stock account holds.
SELECT CAST(N'Sales documents add up' AS nvarchar(80)) AS [Check], DB_NAME() AS [Database],
       CAST(0 AS decimal(19,2)) AS [Expected], CAST(COUNT(*) AS decimal(19,2)) AS [Actual],
       CASE WHEN COUNT(*) = 0 THEN 'OK' ELSE 'FAIL' END AS [Result]
FROM dbo.tblInvoiceDoc s
LEFT JOIN (SELECT l.strInvDocID, SUM(l.decLineTotExc) AS amount FROM dbo.tblInvoiceDocDT l GROUP BY l.strInvDocID) l
  ON l.strInvDocID = s.strInvDocID
WHERE s.decTotal <> s.decSubTotal + s.decVAT OR s.decTotalF <> s.decSubTotalF + s.decVATF
   OR ISNULL(l.amount, 0) <> s.decSubTotal;
SELECT CAST(N'Purchase documents add up' AS nvarchar(80)) AS [Check], DB_NAME() AS [Database],
       CAST(0 AS decimal(19,2)) AS [Expected], CAST(COUNT(*) AS decimal(19,2)) AS [Actual],
       CASE WHEN COUNT(*) = 0 THEN 'OK' ELSE 'FAIL' END AS [Result]
FROM dbo.tblPurchaseDoc p
WHERE p.decTotal <> p.decSubTotal + p.decVAT OR p.decTotalF <> p.decSubTotalF + p.decVATF;
SELECT CAST(N'Stock at cost equals the stock account' AS nvarchar(80)) AS [Check], DB_NAME() AS [Database],
       CAST(s.amount AS decimal(19,2)) AS [Expected], CAST(g.amount AS decimal(19,2)) AS [Actual],
       CASE WHEN s.amount = g.amount THEN 'OK' ELSE 'FAIL' END AS [Result]
FROM (SELECT ISNULL(SUM(x.decQtyOnHand * i.decAvgCost), 0) AS amount
      FROM dbo.tblInvExt x JOIN dbo.tblInv i ON i.strPartNumber = x.strPartNumber) s
CROSS JOIN (
  SELECT ISNULL(SUM(a.decOpenBalance), 0)
         + ISNULL((SELECT SUM(e.decDebits - e.decCredits) FROM dbo.tblJournalEnt e
                   JOIN dbo.tblAccounts x ON x.intGLNumber = e.intGLNumber WHERE x.intAccClass = 5), 0) AS amount
  FROM dbo.tblAccounts a WHERE a.intAccClass = 5) g;
SELECT CAST(N'Stock by location adds up to the item' AS nvarchar(80)) AS [Check], DB_NAME() AS [Database],
       CAST(0 AS decimal(19,2)) AS [Expected], CAST(COUNT(*) AS decimal(19,2)) AS [Actual],
       CASE WHEN COUNT(*) = 0 THEN 'OK' ELSE 'FAIL' END AS [Result]
FROM dbo.tblInv i
LEFT JOIN (SELECT x.strPartNumber, SUM(x.decQtyOnHand) AS qty FROM dbo.tblInvExt x GROUP BY x.strPartNumber) x
  ON x.strPartNumber = i.strPartNumber
WHERE ISNULL(x.qty, 0) <> i.decQtyOnHand;
-- Lines in a currency other than the home currency carry their rate, and their own amount unless
-- that is left to the home amount divided by the rate.
SELECT CAST(N'Foreign lines carry their own amounts and rates' AS nvarchar(80)) AS [Check], DB_NAME() AS [Database],
       CAST(0 AS decimal(19,2)) AS [Expected], CAST(COUNT(*) AS decimal(19,2)) AS [Actual],
       CASE WHEN COUNT(*) = 0 THEN 'OK' ELSE 'FAIL' END AS [Result]
FROM (SELECT e.strCurrency, e.decDebits, e.decCredits, e.decDebitsF, e.decCreditsF, e.decExchange FROM dbo.tblJournalEnt e
      UNION ALL
      SELECT e.strCurrency, e.decDebits, e.decCredits, e.decDebitsF, e.decCreditsF, e.decExchange FROM dbo.tblJournalEntLY e
      UNION ALL
      SELECT e.strCurrency, e.decDebits, e.decCredits, e.decDebitsF, e.decCreditsF, e.decExchange FROM dbo.tblJournalEntHist e) l
WHERE l.strCurrency <> (SELECT TOP 1 c.strCurrency FROM dbo.tblCurrency c WHERE c.bitHome = 1)
  AND l.decExchange <= 0;
GO
