// Cancels long batches through the tedious driver (a TDS client that reads the reply message by
// message and takes the message after the cut-short reply as the acknowledgement).
//
// usage: node cancel_tedious.js MODULE_DIR PORT USER PASSWORD
// Each batch runs with a one-second request timeout, after which tedious sends an attention.
// Exits 0 when every batch was cut short and the connection answered a plain query afterwards.
'use strict';

const path = require('path');
const [moduleDir, port, userName, password] = process.argv.slice(2);
const { Connection, Request } = require(path.join(moduleDir, 'node_modules', 'tedious'));

const batches = [
  "WAITFOR DELAY '00:00:30'",
  "select 1 as a\ncreate table #t (n int)\ninsert into #t values (1)\nWAITFOR DELAY '00:00:30'",
];

function run(conn, sql) {
  return new Promise((resolve) => {
    const rows = [];
    const req = new Request(sql, (err) => resolve({ err, rows }));
    req.on('row', (columns) => rows.push(columns.map((c) => c.value)));
    conn.execSqlBatch(req);
  });
}

async function main() {
  const conn = new Connection({
    server: '127.0.0.1',
    authentication: { type: 'default', options: { userName, password } },
    options: {
      port: Number(port),
      database: 'shop',
      encrypt: false,
      requestTimeout: 1000,
      cancelTimeout: 10000,
      connectTimeout: 10000,
    },
  });
  let lost = null;
  conn.on('error', (err) => { lost = err; });
  await new Promise((resolve, reject) => {
    conn.on('connect', (err) => (err ? reject(err) : resolve()));
    conn.connect();
  });
  const failures = [];
  for (const sql of batches) {
    const started = Date.now();
    const cut = await run(conn, sql);
    if (!cut.err || cut.err.code !== 'ETIMEOUT')
      failures.push(`not cut short by the timeout: ${JSON.stringify(sql)}: ${cut.err}`);
    if (Date.now() - started > 15000)
      failures.push(`cancel took too long: ${JSON.stringify(sql)}`);
    if (lost) {
      failures.push(`connection lost after ${JSON.stringify(sql)}: ${lost.message}`);
      break;
    }
    const after = await run(conn, "select 'still here'");
    if (after.err || JSON.stringify(after.rows) !== JSON.stringify([['still here']]))
      failures.push(`after ${JSON.stringify(sql)} the connection answered ` +
                    `${after.err || JSON.stringify(after.rows)}`);
  }
  conn.close();
  return failures;
}

main().then(
  (failures) => {
    for (const f of failures) console.log(f);
    process.exit(failures.length ? 1 : 0);
  },
  (err) => {
    console.log(`failed: ${err && err.stack ? err.stack : err}`);
    process.exit(1);
  });
