'use strict';
// The host page: polls the program once a second for the world's copy and
// the log, and every few seconds for the stored lists. The key comes from
// the link's fragment, which the browser never sends; every request carries
// it in the X-Page-Key header.
(function () {
  const key = location.hash.slice(1);
  const $ = (id) => document.getElementById(id);
  const SVG = 'http://www.w3.org/2000/svg';
  let logAfter = 0;
  let selected = null;
  let lastState = null;
  const mapNames = new Map();

  function api(path, body) {
    const init = { headers: { 'X-Page-Key': key }, cache: 'no-store' };
    if (body !== undefined) {
      init.method = 'POST';
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    return fetch(path, init).then((r) => {
      if (r.status === 401 || r.status === 429) $('nokey').hidden = false;
      return r;
    });
  }

  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = String(text);
    if (cls) e.className = cls;
    return e;
  }

  function row(cells) {
    const tr = el('tr');
    for (const c of cells) {
      const td = el('td');
      if (c instanceof Node) td.appendChild(c); else td.textContent = c === undefined ? '' : String(c);
      tr.appendChild(td);
    }
    return tr;
  }

  function fill(tableId, rows) {
    const body = $(tableId).tBodies[0];
    body.replaceChildren(...rows);
  }

  function button(text, onClick) {
    const b = el('button', text);
    b.type = 'button';
    b.addEventListener('click', onClick);
    return b;
  }

  const time = (s) => (s > 0 ? new Date(s * 1000).toLocaleString() : '—');
  const mapName = (id) => mapNames.get(id) || String(id);

  function svgEl(tag, attrs) {
    const e = document.createElementNS(SVG, tag);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    return e;
  }

  // One plot per map with anyone, x across and z up, scaled to what is on it.
  function drawMaps(state) {
    const holder = $('maps');
    if (state.maps.length === 0) {
      holder.replaceChildren(el('p', 'Nobody is in the world.', 'empty'));
      return;
    }
    const plots = el('div', null, 'plots');
    for (const map of state.maps) {
      const people = state.people.filter((p) => p.map === map.id);
      const points = state.controlPoints.filter((c) => c.map === map.id);
      const all = people.map((p) => [p.x, p.z]).concat(points.map((c) => [c.x, c.z]));
      if (state.start) all.push([state.start.x, state.start.z]);
      let minX = Math.min(...all.map((a) => a[0])), maxX = Math.max(...all.map((a) => a[0]));
      let minZ = Math.min(...all.map((a) => a[1])), maxZ = Math.max(...all.map((a) => a[1]));
      const span = Math.max(maxX - minX, maxZ - minZ, 20) * 1.15;
      const cx = (minX + maxX) / 2, cz = (minZ + maxZ) / 2;
      const W = 600, H = 360, scale = Math.min(W, H) / span;
      const px = (x) => W / 2 + (x - cx) * scale;
      const pz = (z) => H / 2 - (z - cz) * scale;
      const svg = svgEl('svg', { viewBox: `0 0 ${W} ${H}`, 'data-map': map.id });
      if (state.start) {
        const s = svgEl('rect', { x: px(state.start.x) - 6, y: pz(state.start.z) - 6, width: 12, height: 12, class: 'start' });
        s.appendChild(svgEl('title', {})).textContent = 'start position';
        svg.appendChild(s);
      }
      for (const c of points) {
        const d = svgEl('polygon', {
          points: `${px(c.x)},${pz(c.z) - 8} ${px(c.x) + 8},${pz(c.z)} ${px(c.x)},${pz(c.z) + 8} ${px(c.x) - 8},${pz(c.z)}`,
          class: c.owned ? 'cp-owned' : 'cp-free' });
        svg.appendChild(d);
        const t = svgEl('text', { x: px(c.x) + 10, y: pz(c.z) + 4 });
        t.textContent = c.owned ? 'control point (owned)' : 'control point (free)';
        svg.appendChild(t);
      }
      for (const p of people) {
        const dot = svgEl('circle', { cx: px(p.x).toFixed(1), cy: pz(p.z).toFixed(1), r: 5,
          class: p.bot ? 'dot-bot' : 'dot-player', 'data-name': p.name });
        const label = svgEl('text', { x: px(p.x) + 8, y: pz(p.z) - 6, 'data-name': p.name });
        label.textContent = p.name + (p.bot ? ' (bot)' : '');
        for (const e of [dot, label]) e.addEventListener('click', () => { selected = p.name; showDetails(); });
        svg.append(dot, label);
      }
      const plot = el('div', null, 'plot');
      plot.append(el('h3', `${map.name || 'map'} (${map.id}) — ${people.length} here`), svg);
      plots.appendChild(plot);
    }
    holder.replaceChildren(plots);
  }

  function showDetails() {
    const box = $('details');
    const p = lastState && lastState.people.find((q) => q.name === selected);
    if (!p) { box.hidden = true; return; }
    box.hidden = false;
    box.textContent = `${p.name}${p.bot ? ' (bot)' : ''} — level ${p.level}, health ${p.health}/${p.healthMax}, ` +
      `position ${p.x.toFixed(1)}, ${p.y.toFixed(1)}, ${p.z.toFixed(1)} on ${mapName(p.map)}`;
  }

  function command(path, name) {
    api(path, { name }).then((r) => r.json()).catch(() => null);
  }

  function drawOnline(state) {
    const rows = state.people.filter((p) => !p.bot).map((p) => row([
      p.name, p.account, mapName(p.map), p.level, time(p.since),
      (() => { const s = el('span'); s.append(button('kick', () => command('/api/kick', p.name)), ' ',
        button('unstuck', () => command('/api/unstuck', p.name))); return s; })()]));
    fill('online', rows);
  }

  function drawLog(lines) {
    const pre = $('log');
    const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
    for (const line of lines) {
      const m = /\]\[(INFO|WARN|ERROR)\]/.exec(line.text);
      pre.appendChild(el('div', line.text, 'lv-' + (m ? m[1] : 'INFO')));
      logAfter = line.n;
    }
    while (pre.childNodes.length > 200) pre.removeChild(pre.firstChild);
    if (atEnd) pre.scrollTop = pre.scrollHeight;
  }

  function poll() {
    api('/api/state?log=' + logAfter).then((r) => (r.ok ? r.json() : Promise.reject(r.status))).then((state) => {
      lastState = state;
      for (const m of state.maps) mapNames.set(m.id, m.name);
      $('status').textContent = 'live';
      $('status').className = 'status live';
      drawMaps(state);
      drawOnline(state);
      drawLog(state.log);
      showDetails();
    }).catch(() => {
      $('status').textContent = 'no answer from the program';
      $('status').className = 'status down';
    }).finally(() => setTimeout(poll, 1000));
  }

  function loadCharacters() {
    api('/api/characters').then((r) => (r.ok ? r.json() : [])).then((list) => {
      fill('characters', list.map((c) => row([c.name, c.account, c.slot, c.level, mapName(c.map),
        time(c.lastPlayed), button('export', () => exportCharacter(c.name))])));
    }).catch(() => {});
  }

  function exportCharacter(name) {
    api('/api/export?name=' + encodeURIComponent(name)).then((r) => (r.ok ? r.blob() : Promise.reject()))
      .then((blob) => {
        const a = el('a');
        a.href = URL.createObjectURL(blob);
        a.download = name + '.json';
        document.body.appendChild(a);
        a.click();
        a.remove();
        setTimeout(() => URL.revokeObjectURL(a.href), 1000);
      }).catch(() => {});
  }

  function loadBackups() {
    api('/api/backups').then((r) => (r.ok ? r.json() : [])).then((list) => {
      fill('backups', list.map((b, i) => row([i + 1, b.time, (b.size / 1024).toFixed(1) + ' KB',
        b.characters < 0 ? '—' : b.characters, b.ok ? 'ok' : 'failed', el('code', 'marrowspindle --restore ' + (i + 1))])));
    }).catch(() => {});
  }

  function loadAccounts() {
    api('/api/accounts').then((r) => {
      if (r.status === 404) { $('accounts-section').hidden = true; return null; }
      return r.ok ? r.json() : null;
    }).then((list) => {
      if (!list) return;
      $('accounts-section').hidden = false;
      fill('accounts', list.map((a) => row([a.name, time(a.created), time(a.lastLogin), a.characters,
        button('remove', () => removeAccount(a.name))])));
    }).catch(() => {});
  }

  function removeAccount(name) {
    const again = prompt(`Removing ${name} keeps their characters as files in removed-accounts/. Type the name again to remove it:`);
    if (again !== name) return;
    api('/api/accounts/remove', { name }).then((r) => r.json()).then((a) => {
      $('account-note').textContent = a.ok ? `${name} removed` : a.reason;
      loadAccounts();
    }).catch(() => {});
  }

  function slow() {
    loadCharacters();
    loadBackups();
    loadAccounts();
  }

  $('backup-now').addEventListener('click', () => {
    $('backup-note').textContent = 'backing up…';
    api('/api/backup', {}).then((r) => r.json()).then((a) => {
      $('backup-note').textContent = a.ok ? 'done' : a.reason;
      loadBackups();
    }).catch(() => { $('backup-note').textContent = 'failed'; });
  });

  $('account-add').addEventListener('submit', (e) => {
    e.preventDefault();
    const name = e.target.elements.namedItem('name');
    const password = e.target.elements.namedItem('password');
    api('/api/accounts/add', { name: name.value, password: password.value }).then((r) => r.json()).then((a) => {
      $('account-note').textContent = a.ok ? `${name.value} added` : a.reason;
      password.value = '';
      loadAccounts();
    }).catch(() => {});
  });

  if (!key) $('nokey').hidden = false;
  poll();
  slow();
  setInterval(slow, 5000);
})();
