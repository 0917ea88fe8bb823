// The host page in headless Chromium against the whole program, with the
// headless client in the world beside a sparring partner:
//   node host_page.test.mjs PROGRAM HEADLESS_CLIENT CHROMIUM SCREENSHOT [WINE]
// With WINE (a wine loader), PROGRAM and HEADLESS_CLIENT are the Windows
// build's and the program runs under it.
// Every wait has a time-out; the program and the browser are ended at the
// end whatever happened. Prints one line per check and "N passed, N failed".
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [program, client, chromium, screenshot, wine] = process.argv.slice(2).map((a) => path.resolve(a));
if (process.argv.length < 6) {
  console.error('usage: node host_page.test.mjs PROGRAM HEADLESS_CLIENT CHROMIUM SCREENSHOT [WINE]');
  process.exit(2);
}

const results = [];
function check(name, ok, detail = '') {
  results.push(ok);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`);
}

// Free loopback ports: all held at once, so they differ.
async function freePorts(count) {
  const servers = await Promise.all(Array.from({ length: count }, () => new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => resolve(s));
  })));
  const ports = servers.map((s) => s.address().port);
  await Promise.all(servers.map((s) => new Promise((r) => s.close(r))));
  return ports;
}

// Resolves once `text` matches the program's output so far, or null after
// `ms`. Woken by each chunk the program writes.
function outputWaiter(child) {
  let output = '';
  const waiting = [];
  const feed = (chunk) => {
    output += chunk.toString();
    for (const w of waiting.slice()) {
      const m = w.pattern.exec(output);
      if (m) { waiting.splice(waiting.indexOf(w), 1); clearTimeout(w.timer); w.resolve(m); }
    }
  };
  child.stdout.on('data', feed);
  child.stderr.on('data', feed);
  return {
    text: () => output,
    wait(pattern, ms) {
      const m = pattern.exec(output);
      if (m) return Promise.resolve(m);
      return new Promise((resolve) => {
        const w = { pattern, resolve, timer: setTimeout(() => { waiting.splice(waiting.indexOf(w), 1); resolve(null); }, ms) };
        waiting.push(w);
      });
    },
  };
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'host-page-'));
fs.copyFileSync(client, path.join(folder, 'cindervault.exe'));
fs.chmodSync(path.join(folder, 'cindervault.exe'), 0o755);
const [login, queue, game, discovery, page] = await freePorts(5);
const env = { ...process.env };
for (const k of Object.keys(env)) if (k.startsWith('MARROWSPINDLE_')) delete env[k];
Object.assign(env, {
  MARROWSPINDLE_LOGIN_PORT: String(login), MARROWSPINDLE_QUEUE_PORT: String(queue),
  MARROWSPINDLE_GAME_PORT: String(game), MARROWSPINDLE_DISCOVERY_PORT: String(discovery),
  MARROWSPINDLE_PAGE_PORT: String(page), MARROWSPINDLE_CLIENT_LOAD: '--stay --spar',
});
const child = wine ? spawn(wine, [program], { cwd: folder, env, stdio: ['ignore', 'pipe', 'pipe'] })
  : spawn(program, [], { cwd: folder, env, stdio: ['ignore', 'pipe', 'pipe'] });
const out = outputWaiter(child);
const exited = new Promise((resolve) => {
  child.once('exit', (code) => resolve(code));
  child.once('error', (e) => resolve(String(e.message)));
});
let browser = null;
const requests = [];

try {
  const link = await out.wait(/Host page: (http:\/\/127\.0\.0\.1:\d+\/#[0-9a-f]{64})/, 20000);
  check('the program prints the page\'s link', link !== null);
  if (!link) throw new Error('no link');
  const entered = await out.wait(/\[client\] stay: ok \(in the world/, 20000);
  check('the headless client is in the world', entered !== null);

  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    timeout: 60000,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-default-apps', '--disable-extensions', '--disable-features=Translate,OptimizationHints,MediaRouter'],
  });
  const tab = await browser.newPage();
  await tab.setViewport({ width: 1280, height: 1000 });
  tab.on('request', (r) => requests.push(r.url()));
  await tab.goto(link[1], { waitUntil: 'load', timeout: 30000 });

  const dot = 'circle[data-name="Stayer"]';
  const seen = await tab.waitForSelector(dot, { timeout: 2000 }).then(() => true, () => false);
  check('the player\'s dot is on the map within 2 s', seen);
  const bot = await tab.waitForSelector('circle.dot-bot', { timeout: 5000 }).then(() => true, () => false);
  check('the sparring partner is on the map as a bot', bot);
  const first = await tab.$eval(dot, (c) => c.getAttribute('cx')).catch(() => null);
  const moved = await tab.waitForFunction((sel, was) => {
    const c = document.querySelector(sel);
    return c && c.getAttribute('cx') !== was;
  }, { timeout: 10000 }, dot, first).then(() => true, () => false);
  check('the dot moves as the client walks', moved);

  const online = await tab.waitForFunction(() => [...document.querySelectorAll('#online tbody tr')]
    .some((tr) => tr.cells[0].textContent === 'Stayer' && tr.cells[1].textContent === 'player'),
  { timeout: 3000 }).then(() => true, () => false);
  check('who is online lists the player with its account', online);

  const logged = await tab.waitForFunction(() => document.querySelector('#log').textContent
    .includes('Character Stayer (slot 1) enters the world'), { timeout: 3000 }).then(() => true, () => false);
  check('the log view shows the enter line', logged);

  const characters = await tab.waitForFunction(() => [...document.querySelectorAll('#characters tbody tr')]
    .some((tr) => tr.cells[0].textContent === 'Stayer' && tr.cells[3].textContent === '1'),
  { timeout: 8000 }).then(() => true, () => false);
  check('the characters list holds the player\'s character at level 1 before its first save', characters);

  const before = await tab.$$eval('#backups tbody tr', (rows) => rows.length);
  await tab.click('#backup-now');
  const added = await tab.waitForFunction((n) => document.querySelectorAll('#backups tbody tr').length > n,
    { timeout: 15000 }, before).then(() => true, () => false);
  check('back up now adds a backup row', added, `${before} before`);

  // The views are drawn anew every second: find and click in one step.
  await tab.evaluate(() => document.querySelector('text[data-name="Stayer"]')
    ?.dispatchEvent(new MouseEvent('click', { bubbles: true })));
  const details = await tab.waitForFunction(() => /level \d+, health \d+\/\d+, position/.test(
    document.querySelector('#details').textContent), { timeout: 3000 }).then(() => true, () => false);
  check('clicking a name shows its level, health and position', details);

  fs.mkdirSync(path.dirname(screenshot), { recursive: true });
  await tab.screenshot({ path: screenshot, fullPage: true });
  check('a screenshot is kept', fs.existsSync(screenshot), screenshot);

  await tab.evaluate(() => [...document.querySelectorAll('#online tbody tr')]
    .find((tr) => tr.cells[0].textContent === 'Stayer')?.querySelector('button')?.click());
  const kicked = await out.wait(/\[client\] stay: ok \(the server closed the connection\)/, 10000);
  check('kick from the page disconnects the player', kicked !== null);

  const others = requests.filter((u) => new URL(u).hostname !== '127.0.0.1');
  check('the page asks nothing of any host but 127.0.0.1', requests.length > 0 && others.length === 0,
    others.slice(0, 3).join(' '));
} catch (e) {
  check('the run ended without an error', false, String(e && e.message));
} finally {
  if (browser) await browser.close().catch(() => {});
  // The client ends with the kick, and the program with the client.
  const stopped = await Promise.race([exited, new Promise((r) => setTimeout(() => r('running'), 15000))]);
  if (stopped === 'running') child.kill('SIGKILL');
  check('the program ends by itself after its client', stopped === 0, `exit ${stopped}`);
  fs.rmSync(folder, { recursive: true, force: true });
}

const failed = results.filter((ok) => !ok).length;
if (failed > 0) console.log(out.text());
console.log(`browser: ${results.length - failed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
