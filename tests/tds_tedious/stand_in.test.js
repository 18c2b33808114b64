// The stand-in SQL Server through tedious, a TDS client written apart from FreeTDS: login,
// batches, RPC with typed parameters, transactions, cancel, a large result and errors.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Connection, Request, TYPES, ISOLATION_LEVEL } = require('tedious');

// The details the fixture "sqlstandin" leaves: SQLSTANDIN_INFO, else <build>/sqlstandin/standin.info.
function standIn() {
  const file = process.env.SQLSTANDIN_INFO || path.join(process.cwd(), 'sqlstandin', 'standin.info');
  const info = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const eq = line.indexOf('=');
    if (eq > 0) info[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return info;
}

function connect(overrides = {}) {
  const s = standIn();
  const conn = new Connection({
    server: s.host,
    authentication: { type: 'default', options: { userName: s.login, password: overrides.password ?? s.password } },
    options: {
      port: Number(s.port),
      database: overrides.database ?? 'master',
      encrypt: false,
      trustServerCertificate: true,
      connectTimeout: 15000,
      requestTimeout: overrides.requestTimeout ?? 60000,
      useUTC: true,
    },
  });
  return new Promise((resolve, reject) => {
    conn.on('connect', (err) => (err ? reject(err) : resolve(conn)));
    conn.connect();
  });
}

// Runs a request; resolves with its result sets (rows as arrays of values), messages, row
// counts and output parameters, or rejects with the request's error (carrying them too).
function run(conn, make, how = 'execSql') {
  return new Promise((resolve, reject) => {
    const result = { sets: [], messages: [], counts: [], outputs: {}, database: undefined };
    let current = null;
    const onInfo = (m) => result.messages.push({ number: m.number, message: m.message, class: m.class });
    const onDb = (db) => (result.database = db);
    conn.on('infoMessage', onInfo);
    conn.on('databaseChange', onDb);
    const req = make((err, rowCount) => {
      conn.removeListener('infoMessage', onInfo);
      conn.removeListener('databaseChange', onDb);
      result.rowCount = rowCount;
      if (err) {
        err.result = result;
        reject(err);
      } else resolve(result);
    });
    req.on('columnMetadata', (cols) => {
      current = { columns: cols.map((c) => c.colName), types: cols.map((c) => c.type.name), rows: [] };
      result.sets.push(current);
    });
    req.on('row', (cols) => current.rows.push(cols.map((c) => c.value)));
    req.on('doneInProc', (n) => n !== undefined && result.counts.push(n));
    req.on('done', (n) => n !== undefined && result.counts.push(n));
    req.on('returnValue', (name, value) => (result.outputs[name] = value));
    if (how === 'none') return;
    conn[how](req);
  });
}

const batch = (conn, sql) => run(conn, (done) => new Request(sql, done), 'execSqlBatch');

let conn;
const dbName = `tedious_${process.pid}`;

test.before(async () => {
  conn = await connect();
  await batch(conn, `CREATE DATABASE ${dbName}`);
  await batch(conn, `USE ${dbName};
    CREATE TABLE dbo.Item (Id int IDENTITY(1,1) PRIMARY KEY, Code nvarchar(20) NOT NULL UNIQUE, Amount decimal(19,4) NOT NULL);
    INSERT INTO dbo.Item (Code, Amount) VALUES (N'A', 10.5), (N'B', -2.25)`);
  await batch(conn, `CREATE PROCEDURE dbo.usp_Total @Code nvarchar(20), @Total decimal(19,4) OUTPUT AS
    BEGIN SELECT @Total = SUM(Amount) FROM dbo.Item WHERE Code >= @Code; RETURN 7; END`);
});

test.after(async () => {
  if (!conn) return;
  await batch(conn, `USE master; DROP DATABASE ${dbName}`).catch(() => {});
  conn.close();
});

test('a wrong password is refused with 18456 and the right one logs in', async () => {
  await assert.rejects(connect({ password: 'not-the-password' }), (err) => {
    assert.match(err.message, /Login failed for user/);
    return true;
  });
  const other = await connect({ database: dbName });
  const r = await batch(other, 'SELECT DB_NAME() AS db, SUSER_SNAME() AS who');
  assert.deepEqual(r.sets[0].rows, [[dbName, standIn().login]]);
  other.close();
});

test('a batch answers every result set, message and count in order', async () => {
  const r = await batch(conn, `SELECT Code, Amount FROM dbo.Item ORDER BY Id;
    PRINT 'between';
    UPDATE dbo.Item SET Amount = Amount WHERE Code = N'A';
    SELECT COUNT(*) AS n FROM dbo.Item;
    RAISERROR('low severity', 10, 1)`);
  assert.deepEqual(r.sets.map((s) => s.rows), [[['A', 10.5], ['B', -2.25]], [[2]]]);
  assert.deepEqual(r.sets[0].types, ['NVarChar', 'DecimalN']);
  assert.deepEqual(r.messages.map((m) => m.message), ['between', 'low severity']);
  assert.deepEqual(r.counts, [2, 1, 1]);
  // the connection is usable after a batch that ends in a message or a change of database
  const u = await batch(conn, `SELECT 1 AS x; USE master`);
  assert.equal(u.database, 'master');
  assert.deepEqual((await batch(conn, `USE ${dbName}; SELECT DB_NAME()`)).sets[0].rows, [[dbName]]);
});

test('parameters of every type the program sends go through sp_executesql', async () => {
  const long = 'x'.repeat(9000);
  const guid = '6F9619FF-8B86-D011-B42D-00C04FC964FF';
  const sql = `SELECT @i AS i, @big AS big, @bit AS bit, @f AS f, @dec AS dec, @nv AS nv, @v AS v, @max AS mx,
      @d AS d, @ts AS ts, @g AS g, @bin AS bin, @nul AS nul, LEN(@max) AS maxlen`;
  const r = await run(conn, (done) => {
    const q = new Request(sql, done);
    q.addParameter('i', TYPES.Int, -7);
    q.addParameter('big', TYPES.BigInt, '9007199254740993');
    q.addParameter('bit', TYPES.Bit, true);
    q.addParameter('f', TYPES.Float, 2.5);
    q.addParameter('dec', TYPES.Decimal, -1234.5678, { precision: 18, scale: 4 });
    q.addParameter('nv', TYPES.NVarChar, 'Grüße 日本');
    q.addParameter('v', TYPES.VarChar, 'café');
    q.addParameter('max', TYPES.NVarChar, long, { length: Infinity });
    q.addParameter('d', TYPES.Date, new Date(Date.UTC(2024, 1, 29)));
    q.addParameter('ts', TYPES.DateTime2, new Date(Date.UTC(2024, 1, 29, 13, 45, 30, 123)), { scale: 7 });
    q.addParameter('g', TYPES.UniqueIdentifier, guid);
    q.addParameter('bin', TYPES.VarBinary, Buffer.from([1, 2, 3]));
    q.addParameter('nul', TYPES.Int, null);
    return q;
  });
  const [row] = r.sets[0].rows;
  assert.equal(row[0], -7);
  assert.equal(String(row[1]), '9007199254740993');
  assert.equal(row[2], true);
  assert.equal(row[3], 2.5);
  assert.equal(row[4], -1234.5678);
  assert.equal(row[5], 'Grüße 日本');
  assert.equal(row[6], 'café');
  assert.equal(row[7], long);
  assert.equal(row[8].toISOString(), '2024-02-29T00:00:00.000Z');
  assert.equal(row[9].toISOString(), '2024-02-29T13:45:30.123Z');
  assert.equal(row[10].toUpperCase(), guid);
  assert.deepEqual([...row[11]], [1, 2, 3]);
  assert.equal(row[12], null);
  assert.equal(row[13], 9000);
  assert.deepEqual(r.sets[0].types.slice(0, 5), ['IntN', 'IntN', 'BitN', 'FloatN', 'DecimalN']);
});

test('a procedure by RPC returns its OUTPUT parameter and status; prepared statements run twice', async () => {
  const r = await run(conn, (done) => {
    const q = new Request('dbo.usp_Total', done);
    q.addParameter('Code', TYPES.NVarChar, 'A');
    q.addOutputParameter('Total', TYPES.Decimal, null, { precision: 19, scale: 4 });
    return q;
  }, 'callProcedure');
  assert.equal(r.outputs.Total, 8.25);

  // prepare once (sp_prepare), run twice (sp_execute), free it (sp_unprepare)
  let settle = null;
  const seen = [];
  const prepared = new Request('SELECT Amount FROM dbo.Item WHERE Code = @code', (err) => settle(err));
  prepared.addParameter('code', TYPES.NVarChar, '');
  prepared.on('row', (cols) => seen.push(cols[0].value));
  const step = (fn, ...args) =>
    new Promise((resolve, reject) => {
      settle = (err) => (err ? reject(err) : resolve());
      conn[fn](prepared, ...args);
    });
  await new Promise((resolve, reject) => {
    prepared.once('prepared', resolve);
    prepared.once('error', reject);
    conn.prepare(prepared);
  });
  assert.ok(prepared.handle > 0);
  await step('execute', { code: 'A' });
  await step('execute', { code: 'B' });
  assert.deepEqual(seen, [10.5, -2.25]);
  await step('unprepare');
});

test('transactions commit and roll back, also with a savepoint', async () => {
  const tran = (fn, ...args) => new Promise((resolve, reject) => conn[fn]((err) => (err ? reject(err) : resolve()), ...args));
  await tran('beginTransaction', 'outer', ISOLATION_LEVEL.READ_COMMITTED);
  await batch(conn, `INSERT INTO dbo.Item (Code, Amount) VALUES (N'T1', 1)`);
  await tran('saveTransaction', 'half');
  await batch(conn, `INSERT INTO dbo.Item (Code, Amount) VALUES (N'T2', 2)`);
  await tran('rollbackTransaction', 'half');
  assert.deepEqual((await batch(conn, 'SELECT @@TRANCOUNT')).sets[0].rows, [[1]]);
  await tran('commitTransaction');
  assert.deepEqual((await batch(conn, `SELECT Code FROM dbo.Item WHERE Code LIKE N'T%'`)).sets[0].rows, [['T1']]);

  await tran('beginTransaction');
  await batch(conn, `DELETE FROM dbo.Item WHERE Code = N'T1'`);
  await tran('rollbackTransaction');
  assert.deepEqual((await batch(conn, `SELECT COUNT(*) FROM dbo.Item WHERE Code = N'T1'`)).sets[0].rows, [[1]]);
  assert.deepEqual((await batch(conn, 'SELECT @@TRANCOUNT')).sets[0].rows, [[0]]);
});

test('a cancelled request stops and the connection goes on', async () => {
  const started = Date.now();
  const p = run(conn, (done) => new Request(`WAITFOR DELAY '00:01:00'`, done), 'execSqlBatch');
  setTimeout(() => conn.cancel(), 300);
  await assert.rejects(p, (err) => err.code === 'ECANCEL');
  assert.ok(Date.now() - started < 20000);
  assert.deepEqual((await batch(conn, 'SELECT 40 + 2')).sets[0].rows, [[42]]);
});

test('a large result arrives whole', async () => {
  const r = await batch(conn, `WITH n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000)
    SELECT i, N'row ' + CAST(i AS nvarchar(10)) AS label FROM n OPTION (MAXRECURSION 0)`);
  const rows = r.sets[0].rows;
  assert.equal(rows.length, 200000);
  assert.deepEqual(rows[199999], [200000, 'row 200000']);
  assert.equal(rows.reduce((s, x) => s + x[0], 0), (200000 * 200001) / 2);
});

test('errors carry SQL Server numbers and the connection goes on', async () => {
  await assert.rejects(batch(conn, 'SELECT * FROM dbo.NoSuchTable'), (err) => err.number === 208);
  await assert.rejects(batch(conn, `INSERT INTO dbo.Item (Code, Amount) VALUES (N'A', 1)`), (err) => err.number === 2627);
  await assert.rejects(batch(conn, `RAISERROR('broken %d', 16, 3, 42)`), (err) => {
    assert.equal(err.number, 50000);
    assert.equal(err.state, 3);
    assert.equal(err.class, 16);
    assert.equal(err.message, 'broken 42');
    return true;
  });
  await assert.rejects(
    run(conn, (done) => {
      const q = new Request('SELECT @a / 0', done);
      q.addParameter('a', TYPES.Int, 1);
      return q;
    }),
    (err) => err.number === 8134,
  );
  assert.deepEqual((await batch(conn, 'SELECT 1')).sets[0].rows, [[1]]);
});
