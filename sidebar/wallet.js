// The sidebar's wallet section: the active account's balance and security,
// the send and receive panels, tokens, collectibles, accounts, connected
// sites, the activity of the wallet's requests and the recent transactions.
// The page only draws and asks: every change is a message to the browser,
// and every figure is the snapshot's.
//
// Anyone can send any wallet a token, so token names and symbols,
// collectible names, history titles and counterparties come from strangers,
// and recipient checks and errors from endpoints: all of it is drawn as
// text in elements of its own, never as markup.
'use strict';
(() => {
  // The public devnet faucet page. The browser's settings carry the same one.
  const DEVNET_FAUCET = 'https://faucet.solana.com';
  const TOKEN_2022 = 'TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb';
  const CHECK_DELAY_MS = 350;
  const CLOSE_AT_ONCE = 20;
  const DOT = ' \u00b7 ';
  const MINUS = '\u2212';

  const el = (...args) => kit.el(...args);
  const obj = (v) => (v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {});
  const list = (v) => (Array.isArray(v) ? v : []);
  const str = (v) => (typeof v === 'string' ? v : '');
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const objects = (v) => list(v).filter((x) => x !== null && typeof x === 'object' && !Array.isArray(x));
  const short = (v, n) => fmt.short(str(v), n, n);
  const setText = (node, value) => sidebar.setText(node, value);

  // ---- exact amounts ------------------------------------------------------------

  // Raw integer amounts reach the page as numbers or, above 2^53, as digit
  // strings; they are handled as digit strings end to end.
  function digitsOf(raw) {
    if (typeof raw === 'bigint') return raw >= 0n ? raw.toString() : null;
    if (typeof raw === 'number') return Number.isSafeInteger(raw) && raw >= 0 ? String(raw) : null;
    if (typeof raw === 'string' && raw.length <= 80 && /^\d+$/.test(raw)) return raw;
    return null;
  }

  // A raw amount with `decimals` decimals as a decimal text: "1500000", 6
  // gives "1.5"; null when the raw amount is not an integer.
  function rawDecimal(raw, decimals) {
    const digits = digitsOf(raw);
    const d = Number.isSafeInteger(decimals) && decimals >= 0 && decimals <= 40 ? decimals : null;
    if (digits === null || d === null) return null;
    const trimmed = digits.replace(/^0+/, '');
    if (d === 0) return trimmed || '0';
    const padded = trimmed.padStart(d + 1, '0');
    const whole = padded.slice(0, padded.length - d);
    const fraction = padded.slice(padded.length - d).replace(/0+$/, '');
    return fraction ? `${whole}.${fraction}` : whole;
  }

  const US = Object.freeze({ locale: 'en-US' });
  const US_FIXED = Object.freeze({ locale: 'en-US', fixed: true });

  // A decimal text grouped the en-US way: at most 2 fraction digits from
  // 1000 up, at most 6 below, rounded half up; "–" for anything else.
  const PLAIN_DECIMAL = /^(\d{1,80})(?:\.\d{1,80})?$/;
  function decimalText(text) {
    const plain = typeof text === 'string' ? text.trim() : '';
    const m = PLAIN_DECIMAL.exec(plain);
    return m ? fmt.decimal(plain, Number(m[1]) >= 1000 ? 2 : 6, US) : '\u2013';
  }

  const amountText = (raw, decimals) => decimalText(rawDecimal(raw, decimals));
  const solText = (lamports, places) => fmt.sol(lamports, places, US);

  // ---- avatars ------------------------------------------------------------------

  const MASK = (1n << 64n) - 1n;

  function fnv1a(text) {
    let h = 0xcbf29ce484222325n;
    for (const byte of new TextEncoder().encode(text)) h = ((h ^ BigInt(byte)) * 0x100000001b3n) & MASK;
    return h;
  }

  // The hue of an address, kept once worked out: 64-bit arithmetic in
  // BigInt is slow enough that a wallet of hundreds of tokens would pay for
  // it on every snapshot.
  const hues = new Map();
  const HUES_KEPT = 4096;

  function hueOf(address) {
    const key = str(address);
    const known = hues.get(key);
    if (known !== undefined) return known;
    let h = fnv1a(key);
    h ^= h >> 33n;
    h = (h * 0xff51afd7ed558ccdn) & MASK;
    h ^= h >> 33n;
    const hue = Number((h >> 32n) % 360n);
    if (hues.size >= HUES_KEPT) hues.clear();
    hues.set(key, hue);
    return hue;
  }

  // An avatar is drawn once per hue and letter and copied after: a copy
  // takes its colours as they are, where a new one parses them again.
  const avatars = new Map();

  function avatar(address, label) {
    const hue = hueOf(address);
    const text = str(label);
    // The first character, a pair of UTF-16 halves kept whole.
    const letter = text ? String.fromCodePoint(text.codePointAt(0)).toUpperCase() : '?';
    const key = `${hue}|${letter}`;
    let drawn = avatars.get(key);
    if (drawn === undefined) {
      drawn = el('span.avatar', {
        data: { hue }, attrs: { 'aria-hidden': 'true' },
        css: { background: `hsl(${hue} 55% 42%)`, 'border-color': `hsl(${hue} 55% 62%)` },
        text: letter,
      });
      if (avatars.size >= HUES_KEPT) avatars.clear();
      avatars.set(key, drawn);
    }
    return drawn.cloneNode(true);
  }

  // ---- view state ----------------------------------------------------------------

  const state = {
    panel: null,
    send: { asset: null, to: '', amount: '', max: null, check: null, result: null, busy: false, seq: 0 },
    funds: null,
    renaming: null,
    upkeep: { busy: false, result: null },
  };

  const redraw = () => sidebar.redraw();

  // ---- kept nodes -------------------------------------------------------------------

  // A snapshot comes every few seconds and most often changes nothing, or
  // only an amount or an age: the wallet may hold hundreds of tokens, so
  // nothing on screen is built again for it. A card is kept whole while what
  // it shows besides its rows stays the same; its rows are kept while the
  // values they are built from stay the same, and the few values that
  // change often are written into them in place.
  const cards = new Map();

  function keptCard(name, key, make) {
    const last = cards.get(name);
    if (last && last.key === key) return last.value;
    const value = make();
    cards.set(name, { key, value });
    return value;
  }

  // What brings a row's often-changing values up to date, by the row.
  const updates = new WeakMap();

  function live(node, update) {
    updates.set(node, update);
    return node;
  }

  // The rows of each list as last drawn, by who they are, with the record
  // each was built from and what its marks showed. A row is built again
  // only when its `same` test finds a value it shows changed: the values
  // are compared one by one, with nothing made for the comparison, since a
  // wallet of hundreds of tokens would otherwise make garbage for each of
  // them on every snapshot.
  const lists = new Map();

  function updated(node, record) {
    const update = updates.get(node);
    if (update) update(record);
    return node;
  }

  // A kept row out of sight takes its new values once snapshots pause: a
  // snapshot that changes every amount of a long list then writes and lays
  // out the rows on screen alone, and the rest in a task of their own when
  // none has come for a quarter of a second. A waiting row takes its
  // values at once when the watch sees it come within a quarter of the
  // list's height of the view, and every waiting row does at the list's
  // first scroll, before the frame that scroll draws.
  const waiting = new Map();
  const away = new WeakSet();
  let nearby = null;
  let pause = 0;
  const PAUSE_MS = 250;

  function flushWaiting() {
    clearTimeout(pause);
    waiting.forEach((record, node) => updated(node, record));
    waiting.clear();
  }

  function watched(node) {
    if (nearby === null) {
      const body = document.getElementById('body');
      nearby = new IntersectionObserver((entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) {
            away.add(entry.target);
            continue;
          }
          away.delete(entry.target);
          const record = waiting.get(entry.target);
          if (record === undefined) continue;
          waiting.delete(entry.target);
          updated(entry.target, record);
        }
      }, { root: body, rootMargin: '25% 0px' });
      body.addEventListener('scroll', flushWaiting, { passive: true });
    }
    nearby.observe(node);
    return node;
  }

  function unwatched(node) {
    waiting.delete(node);
    nearby.unobserve(node);
  }

  function updatedNear(node, record) {
    if (!away.has(node) || !node.isConnected) {
      waiting.delete(node);
      return updated(node, record);
    }
    waiting.set(node, record);
    return node;
  }

  // The list's rows stay in one map from draw to draw, each marked with
  // the last draw that used it, and those no draw used are let go after it.
  let draws = 0;

  function keptRows(name, records, identity, marksOf, same, make) {
    let rows = lists.get(name);
    if (rows === undefined) lists.set(name, (rows = new Map()));
    const draw = ++draws;
    let used = 0;
    const nodes = new Array(records.length);
    for (let index = 0; index < records.length; index++) {
      const record = records[index];
      const id = identity(record, index);
      let row = rows.get(id);
      if (row !== undefined && row.draw === draw) {
        // A second record of one identity has a row of its own, not kept.
        nodes[index] = updated(make(record), record);
        continue;
      }
      const marks = marksOf(record);
      if (row !== undefined && row.marks === marks && same(row.record, record)) {
        row.record = record;
        nodes[index] = updatedNear(row.node, record);
      } else {
        if (row !== undefined) unwatched(row.node);
        row = { record, marks, node: watched(updated(make(record), record)), draw };
        rows.set(id, row);
        nodes[index] = row.node;
      }
      row.draw = draw;
      used++;
    }
    if (used !== rows.size) {
      rows.forEach((row, id) => {
        if (row.draw !== draw) {
          rows.delete(id);
          unwatched(row.node);
        }
      });
    }
    if (waiting.size > 0) {
      clearTimeout(pause);
      pause = setTimeout(flushWaiting, PAUSE_MS);
    }
    return nodes;
  }

  // A long list's rows stand in groups of sixteen, kept from draw to
  // draw: a row whose height may change with an amount written into it is
  // laid out again with the rows of its group around it, not with every
  // row of the list.
  const GROUP = 16;

  function fillGroups(card, nodes) {
    card.groups ??= [];
    const count = Math.ceil(nodes.length / GROUP);
    while (card.groups.length < count) card.groups.push(el('div.row-group'));
    card.groups.length = count;
    for (let k = 0; k < count; k++) kit.fill(card.groups[k], nodes.slice(k * GROUP, (k + 1) * GROUP));
    kit.fill(card.rows, card.groups);
  }

  const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

  // Two values read from a snapshot are the same: equal primitives, or
  // lists and records of the same values, their keys in the same order
  // (rows draw some records' entries in that order).
  function sameValue(a, b) {
    if (a === b) return true;
    if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
    const list = Array.isArray(a);
    if (list !== Array.isArray(b)) return false;
    if (list) {
      if (a.length !== b.length) return false;
      for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i])) return false;
      return true;
    }
    const keys = Object.keys(b);
    let i = 0;
    for (const key in a) {
      if (!own(a, key)) continue;
      if (keys[i] !== key || !sameValue(a[key], b[key])) return false;
      i++;
    }
    return i === keys.length;
  }

  // The same named fields, compared as plain values.
  function sameFields(fields) {
    return (a, b) => {
      for (let i = 0; i < fields.length; i++) if (!sameValue(a[fields[i]], b[fields[i]])) return false;
      return true;
    };
  }

  // What a row's marks show besides its record: where explorer links go,
  // and which of its values was just copied.
  const rowMarks = (s, ...more) => JSON.stringify([s.explorer, s.cluster, s.endpoint, ...more]);
  // None of the values just copied, the most common case by far, is the
  // empty text, found without a look at each value while nothing is.
  function copied(values) {
    if (!sidebar.anyCopied()) return '';
    const by = values().map((v) => sidebar.copiedBy(str(v)) || '');
    return by.some(Boolean) ? JSON.stringify(by) : '';
  }

  function releaseFocus() {
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
  }

  function button(label, onClick, { kind = '', disabled = false, title, data } = {}) {
    return el('button.btn', { type: 'button', class: kind, text: label, disabled, title, data, on: { click: onClick } });
  }

  function line(result, extra = '') {
    if (!result || !result.text) return null;
    return el('p.card-note.result', { class: [result.tone, extra] }, kit.text(result.text, { title: false }));
  }

  // ---- connect card and connected sites -----------------------------------------

  // The card names who asks by what the browser knows: the origin, or an
  // on-chain site's name or address with its cluster and verified state.
  // The page's own title, which says whatever the page likes, comes second
  // on one cut line, marked as the page's words.
  function connectCard(s, overview) {
    const connect = s.connect && typeof s.connect === 'object' ? s.connect : null;
    if (!connect) return null;
    const id = Number(connect.id);
    const who = str(connect.label);
    const pageTitle = str(connect.pageTitle);
    const address = overview ? str(overview.address) : '';
    const answer = (approved) => vorlen.send('wallet:connect-answer', { id, approved });
    return el('section.card.connect-card',
      el('h2.connect-title', kit.text(who, { class: 'strong connect-who' }), ' wants to connect'),
      connect.verified === true
        ? el('div.connect-trust', sidebar.pill('verified', 'green', 'shield'), sidebar.pill(str(connect.cluster), 'purple'))
        : null,
      pageTitle ? el('p.connect-page.clip', "The page's own title: ", kit.text(pageTitle, { class: 'connect-page-title' })) : null,
      el('p.card-text',
        `It will see your wallet's address on ${str(connect.cluster)}`,
        address ? [', ', el('span.mono', { text: short(address, 4) })] : null,
        connect.manifest === true
          ? '. It cannot move funds: every transaction it asks for still comes to you, checked against the programs it declares.'
          : '. It cannot move funds: every transaction it asks for still comes to you first.'),
      connect.here === false ? el('p.card-note.connect-away', { text: 'Asked from another tab.' }) : null,
      el('div.btns',
        button('Connect', () => answer(true), { kind: 'primary' }),
        button('Not now', () => answer(false))));
  }

  function connectionsCard(s) {
    const grants = objects(s.connections).slice().sort((a, b) => num(b.at) - num(a.at));
    if (grants.length === 0) return null;
    return sidebar.card('Connected sites', el('span.count', { text: fmt.int(grants.length) }),
      el('div.wrows', grants.map((grant) => el('div.wrow2.site-row',
        el('div.wrow2-main',
          el('div.wrow2-head', kit.text(str(grant.title) || str(grant.label), { class: 'strong clip' }),
            sidebar.pill(str(grant.cluster), 'purple')),
          el('div.wrow2-sub', `${short(grant.key, 8)} \u00b7 connected ${fmt.ago(grant.at)}`)),
        button('Forget', () => vorlen.send('wallet:forget', str(grant.key)), { kind: 'quiet' })))),
      el('p.card-note', { text: 'Forgotten sites have to ask again before they can see your address.' }));
  }

  // ---- the main card ---------------------------------------------------------------

  function activeAccount(vault) {
    const accounts = objects(vault.accounts);
    return accounts.find((a) => a.active === true) || accounts[num(vault.active)] || null;
  }

  function securityBlock(vault) {
    const reveal = vault.hasPhrase === true
      ? button('Show recovery phrase', () => vorlen.send('wallet:dialog', { kind: 'reveal-phrase' }), { kind: 'quiet' }) : null;
    const stateName = str(vault.state);
    let pill;
    let text;
    let buttons;
    if (stateName === 'unlocked') {
      pill = sidebar.pill('encrypted \u00b7 unlocked', 'green', 'lock');
      text = `Locks after ${fmt.int(num(vault.autoLockMinutes))} minutes idle, when the screen locks or the computer sleeps, and when you quit.`;
      buttons = [button('Lock now', () => vorlen.send('wallet:lock'), { kind: 'quiet' }), reveal];
    } else if (stateName === 'locked') {
      pill = sidebar.pill('encrypted \u00b7 locked', 'green', 'lock');
      text = 'The next signature asks for your password.';
      buttons = [reveal];
    } else if (str(vault.source) === 'env') {
      pill = sidebar.pill('unencrypted', 'red', 'alert');
      text = 'The key is read in plain text from VORLEN_WALLET.';
      buttons = [];
    } else {
      pill = sidebar.pill('unencrypted', 'amber', 'alert');
      text = 'The key is stored in plain text in your profile.';
      buttons = [button('Encrypt with a password', () => vorlen.send('wallet:setup'))];
    }
    return el('div.security', { data: { state: stateName } },
      el('div.security-head', pill), el('p.card-note.security-text', { text }),
      buttons.some(Boolean) ? el('div.btns', buttons) : null);
  }

  function fundingButton(overview) {
    const cluster = str(overview.cluster);
    const address = str(overview.address);
    if (cluster === 'devnet') {
      return button('Get devnet SOL', () => {
        vorlen.send('clipboard', address);
        vorlen.send('tab:open', DEVNET_FAUCET);
        state.funds = {
          cluster, busy: false, tone: '',
          text: 'Your address is copied. Paste it into the faucet with devnet selected; the balance here updates when the SOL lands.',
        };
        redraw();
      }, { title: `Copies your address and opens ${DEVNET_FAUCET}`, data: { fund: 'devnet' } });
    }
    if (cluster === 'localnet') {
      const busy = state.funds !== null && state.funds.busy;
      return button(busy ? 'Airdropping\u2026' : 'Airdrop 2 SOL', () => {
        if (state.funds && state.funds.busy) return;
        state.funds = { cluster, busy: true, tone: '', text: '' };
        redraw();
        vorlen.invoke('wallet:airdrop').then(() => {
          state.funds = { cluster, busy: false, tone: 'ok', text: `2 SOL airdropped on ${cluster}.` };
        }, (error) => {
          state.funds = { cluster, busy: false, tone: 'bad', text: sidebar.rejectionText(error) };
        }).finally(redraw);
      }, { disabled: busy, data: { fund: 'localnet' } });
    }
    return null;
  }

  function copyButton(address) {
    const copied = sidebar.copiedBy(address) === 'button';
    return el('button.btn.quiet', { type: 'button', text: copied ? 'Copied' : 'Copy address', data: { copy: address } });
  }

  function togglePanel(name) {
    state.panel = state.panel === name ? null : name;
    redraw();
    if (state.panel === 'send') {
      const to = document.getElementById('send-to');
      if (to) to.focus();
    }
  }

  function mainCard(s, overview, vault) {
    const account = activeAccount(vault);
    const address = str(overview.address);
    const funds = state.funds && state.funds.cluster === str(overview.cluster) ? state.funds : null;
    const balance = el('span.balance-value');
    return live(el('section.card.main-card',
      el('h2.label', kit.text(account && str(account.label) ? account.label : 'Wallet'),
        el('span.note', { text: str(overview.cluster) })),
      el('div.balance', balance, el('span.balance-unit', { text: 'SOL' })),
      el('div.main-addr', sidebar.address(address)),
      el('div.btns.main-btns',
        button('Send', () => togglePanel('send'), { kind: state.panel === 'send' ? 'primary on' : '', data: { panel: 'send' } }),
        button('Receive', () => togglePanel('receive'), { kind: state.panel === 'receive' ? 'primary on' : '', data: { panel: 'receive' } }),
        fundingButton(overview),
        state.panel === null ? copyButton(address) : null),
      state.panel === 'send' ? sendPanel(s, overview) : null,
      state.panel === 'receive' ? receivePanel(s, overview) : null,
      line(state.send.result, 'send-result'),
      funds ? line(funds, 'funds-result') : null,
      str(overview.error) ? sidebar.failure(overview.error) : null,
      securityBlock(vault)),
    (lamports) => setText(balance, solText(lamports, 6)));
  }

  function backupBanner(vault) {
    if (vault.backedUp !== false) return null;
    return el('section.card.banner',
      el('h2.banner-title', { text: 'Back up your recovery phrase' }),
      el('p.card-text', { text: 'It is the only way back into this wallet if the computer is lost or the password forgotten. Write its words down, on paper, somewhere safe.' }),
      el('div.btns', button('Back up now', () => vorlen.send('wallet:dialog', { kind: 'backup' }), { kind: 'primary' })));
  }

  // ---- send panel ------------------------------------------------------------------

  function sendable(overview) {
    return objects(obj(overview.holdings).tokens).filter((t) => t.frozen !== true && !t.suspicious && str(t.account));
  }

  function chosenToken(overview) {
    const account = state.send.asset;
    return account === null ? null : sendable(overview).find((t) => t.account === account) || null;
  }

  // A check asked and not answered yet: one and the same while the user
  // types, so a keystroke leaves the line that says so as it is.
  const CHECKING = Object.freeze({ pending: true });
  // The check each area shows.
  const drawnChecks = new WeakMap();

  // The recipient check's answer, drawn into its own area alone: the body
  // is not redrawn while the field has the focus, and the area only when
  // its answer changed. Empty or waiting, the area is one line high, and
  // the box it shares with the field is laid out apart from the panel
  // around it.
  function drawCheck(area) {
    const check = state.send.check;
    if (!area || drawnChecks.get(area) === check) return;
    drawnChecks.set(area, check);
    area.parentElement.classList.toggle('one', !check || check.pending === true);
    if (!check) {
      kit.fill(area);
      return;
    }
    if (check.pending) {
      kit.fill(area, el('div.check-line.dim', { text: 'Checking the address\u2026' }));
      return;
    }
    const rows = [];
    if (typeof check.error === 'string') rows.push(el('div.check-line.bad', kit.text(check.error, { title: false })));
    if (str(check.name) || str(check.own)) rows.push(el('div.check-line.mono', kit.text(str(check.address), { title: false })));
    for (const [key, tone] of [['blockers', 'bad'], ['warnings', 'warn'], ['notes', 'dim']])
      for (const text of list(check[key]).filter((t) => typeof t === 'string'))
        rows.push(el('div.check-line', { class: tone }, tone === 'dim' ? kit.icon('check') : null, kit.text(text, { title: false })));
    kit.fill(area, rows);
  }

  // Whether the check's lines already say this text, as its error or one
  // of its blockers.
  function checkSays(check, text) {
    return !!check && check.pending !== true && (check.error === text || list(check.blockers).includes(text));
  }

  // A refused review answered the form as it was then: once a field
  // changes, its error is stale and goes at once (the body is not redrawn
  // while the field has the focus, so its line is taken out here).
  function dropSendError() {
    const send = state.send;
    if (!send.result || send.result.tone !== 'bad') return;
    send.result = null;
    for (const node of document.querySelectorAll('#body .send-result')) node.remove();
  }

  function runCheck() {
    const send = state.send;
    dropSendError();
    const seq = ++send.seq;
    const to = send.to.trim();
    if (!to) {
      send.check = null;
      drawCheck(document.getElementById('send-check'));
      return;
    }
    send.check = CHECKING;
    drawCheck(document.getElementById('send-check'));
    setTimeout(() => {
      if (seq !== send.seq) return;
      const settle = (check) => {
        if (seq !== send.seq) return;
        send.check = check;
        // An error is said once: under the field when the check says it.
        if (send.result && send.result.tone === 'bad' && checkSays(check, send.result.text)) dropSendError();
        drawCheck(document.getElementById('send-check'));
      };
      vorlen.invoke('wallet:send-check', { to, account: send.asset }).then(
        (answer) => settle(obj(answer)),
        (error) => settle({ error: sidebar.rejectionText(error) }));
    }, CHECK_DELAY_MS);
  }

  function review() {
    const send = state.send;
    if (send.busy) return;
    const to = send.to.trim();
    const typed = send.amount.trim();
    if (!to) send.result = { tone: 'bad', text: 'Enter who to send to.' };
    else if (!typed) send.result = { tone: 'bad', text: 'Enter an amount.' };
    if (!to || !typed) {
      redraw();
      return;
    }
    const amount = send.asset === null && send.max !== null && typed === send.max ? 'max' : typed;
    send.busy = true;
    send.result = null;
    releaseFocus();
    redraw();
    vorlen.invoke('wallet:send', { to, amount, account: send.asset }).then(() => {
      state.panel = null;
      send.to = '';
      send.amount = '';
      send.max = null;
      send.check = null;
      send.seq += 1;
      send.result = { tone: 'ok', text: 'Sent. Its progress is under Firewall activity.' };
    }, (error) => {
      const text = sidebar.rejectionText(error);
      send.result = text === 'cancelled' || checkSays(send.check, text) ? null : { tone: 'bad', text };
    }).finally(() => {
      send.busy = false;
      redraw();
    });
  }

  function closePanel() {
    state.panel = null;
    releaseFocus();
    redraw();
  }

  function fieldKeys(event, enterReviews) {
    if (event.key === 'Escape') { event.preventDefault(); closePanel(); }
    if (event.key === 'Enter' && enterReviews) { event.preventDefault(); review(); }
  }

  function sendPanel(s, overview) {
    const send = state.send;
    const tokens = sendable(overview);
    const token = chosenToken(overview);
    const symbol = token ? str(token.symbol) || short(token.mint, 4) : 'SOL';
    const available = token ? decimalText(str(token.ui)) : solText(overview.balance, 9);
    const recents = list(s.recipients).filter((r) => typeof r === 'string' && r).slice(0, 3);
    const asset = el('select.field.send-asset', {
      attrs: { 'aria-label': 'Asset' },
      on: {
        change: (event) => {
          send.asset = event.target.value || null;
          send.amount = '';
          send.max = null;
          const amount = document.getElementById('send-amount');
          if (amount) amount.value = '';
          runCheck();
        },
      },
    },
    el('option', { value: '', text: 'SOL' }),
    tokens.map((t) => el('option', { value: t.account, text: str(t.symbol) || short(t.mint, 4) })));
    asset.value = token ? token.account : '';
    const to = el('input.field', {
      type: 'text', id: 'send-to', value: send.to, spellcheck: false, placeholder: 'Address or .sol name',
      attrs: { 'aria-label': 'To', autocomplete: 'off' },
      on: {
        input: (event) => { send.to = event.target.value; runCheck(); },
        keydown: (event) => fieldKeys(event, false),
      },
    });
    const amount = el('input.field', {
      type: 'text', id: 'send-amount', value: send.amount, spellcheck: false, placeholder: '0', inputMode: 'decimal',
      attrs: { 'aria-label': 'Amount', autocomplete: 'off' },
      on: {
        input: (event) => { send.amount = event.target.value; dropSendError(); },
        keydown: (event) => fieldKeys(event, true),
      },
    });
    const max = () => {
      send.max = token ? str(token.ui) : rawDecimal(overview.balance, 9) || '0';
      send.amount = send.max;
      amount.value = send.max;
      dropSendError();
    };
    const check = el('div.send-check', { id: 'send-check', attrs: { 'aria-live': 'polite' } });
    // The field and its check's area in one box: a key that types into the
    // field and starts or clears the check changes that box alone. The
    // recent recipients stand between them while the field is empty.
    const withRecents = !send.to && recents.length > 0;
    const recipient = el('div.recipient', { class: withRecents ? 'with-recents' : '' }, to,
      withRecents ? el('div.recents', el('span.flabel', { text: 'Recent' }), recents.map((r) =>
        el('button.chip.recent', {
          type: 'button', title: r, text: short(r, 4),
          on: { click: () => { send.to = r; redraw(); runCheck(); } },
        }))) : null,
      check);
    drawCheck(check);
    return el('div.panel.send-panel',
      el('label.flabel', { text: 'Asset' }), asset,
      el('label.flabel', { text: 'To' }), recipient,
      el('label.flabel', { text: 'Amount' }),
      el('div.amount-row', amount, button('Max', max, { kind: 'quiet' })),
      el('p.card-note.available', { text: `${available} ${symbol} available` }),
      el('div.btns',
        button(send.busy ? 'Preparing\u2026' : 'Review', review, { kind: 'primary', disabled: send.busy, data: { act: 'review' } }),
        button('Cancel', closePanel, { kind: 'quiet' })),
      el('p.card-note', { text: 'Every send is simulated and shown for approval before it\u2019s signed, with a priority fee set from recent ones.' }));
  }

  // ---- receive panel ---------------------------------------------------------------

  const SVG_NS = 'http://www.w3.org/2000/svg';

  // The code on a white ground with a light margin of four modules, so a
  // camera reads it from the screen in either appearance.
  function receiveCode(receive) {
    const size = num(receive.size);
    const rows = list(receive.rows);
    if (!Number.isSafeInteger(size) || size <= 0 || size > 177) return null;
    const side = size + 8;
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', `0 0 ${side} ${side}`);
    svg.setAttribute('width', '176');
    svg.setAttribute('height', '176');
    svg.setAttribute('shape-rendering', 'crispEdges');
    svg.setAttribute('class', 'qr');
    svg.setAttribute('role', 'img');
    svg.setAttribute('aria-label', 'QR code of the address');
    const ground = document.createElementNS(SVG_NS, 'rect');
    for (const [k, v] of [['width', side], ['height', side], ['fill', '#fff']]) ground.setAttribute(k, String(v));
    let path = '';
    for (let y = 0; y < Math.min(size, rows.length); y++) {
      const row = str(rows[y]);
      for (let x = 0; x < Math.min(size, row.length); x++) if (row[x] === '1') path += `M${x + 4} ${y + 4}h1v1h-1z`;
    }
    const dark = document.createElementNS(SVG_NS, 'path');
    dark.setAttribute('d', path);
    dark.setAttribute('fill', '#111');
    svg.append(ground, dark);
    return svg;
  }

  function receivePanel(s, overview) {
    const receive = obj(s.receive);
    const address = str(overview.address);
    const code = typeof receive.size === 'number' ? receiveCode(receive) : null;
    return el('div.panel.receive-panel',
      code ? el('div.qr-box', code) : null,
      el('div.receive-addr.mono', kit.text(address, { title: false })),
      el('div.btns', el('button.btn', {
        type: 'button', text: sidebar.copiedBy(address) === 'button' ? 'Copied' : 'Copy address', data: { copy: address },
      })),
      el('p.card-note', { text: `Send only Solana tokens on ${str(overview.cluster)} to this address.` }));
  }

  // ---- tokens and collectibles -------------------------------------------------------

  function upkeep(kind, accounts) {
    if (state.upkeep.busy) return;
    state.upkeep = { busy: true, result: null };
    redraw();
    vorlen.invoke('wallet:upkeep', { kind, accounts }).then(() => {
      state.upkeep.result = {
        tone: 'ok',
        text: kind === 'revoke' ? 'Revoked. Its progress is under Firewall activity.'
          : 'Closed. The rent is on its way back; progress is under Firewall activity.',
      };
    }, (error) => {
      const text = sidebar.rejectionText(error);
      state.upkeep.result = text === 'cancelled' ? null : { tone: 'bad', text };
    }).finally(() => {
      state.upkeep.busy = false;
      redraw();
    });
  }

  function revokeButton(holding) {
    return button('Revoke', () => upkeep('revoke', [str(holding.account)]),
      { kind: 'quiet', disabled: state.upkeep.busy, data: { revoke: str(holding.account) } });
  }

  function tokenRow(t) {
    const symbol = str(t.symbol);
    const delegated = rawDecimal(t.delegated, t.decimals);
    const amount = el('div.trow-amount');
    let shown = null;
    const plain = typeof t.suspicious !== 'string' && !str(t.delegate);
    return live(el('div.trow.token-row', { class: plain ? 'fixed' : '', data: { mint: str(t.mint) } }, el('div.trow-in',
      avatar(str(t.mint), symbol),
      el('div.trow-main',
        el('div.trow-head', kit.text(symbol || 'Unknown token', { class: 'strong clip token-symbol' }),
          str(t.name) ? kit.text(t.name, { class: 'trow-name clip token-name' }) : null,
          t.frozen === true ? sidebar.pill('frozen', 'red') : null,
          t.suspicious ? sidebar.pill('likely scam', 'red', 'alert') : null,
          str(t.program) === TOKEN_2022 ? sidebar.pill('Token-2022', 'gray') : null),
        el('div.trow-sub', sidebar.copyChip(t.mint, { head: 4, tail: 4 }), sidebar.explorerMark(str(t.mint)))),
      el('div.trow-side', amount, kit.text(symbol, { class: 'trow-unit clip' }))),
    // The warning and the delegate run under the whole row, beside the
    // avatar, not in the column the amount narrows: an amount that gains
    // a digit would wrap them anew, and every row below would jump.
    typeof t.suspicious === 'string' ? el('div.trow-warn.trow-note.bad', kit.text(t.suspicious, { title: false })) : null,
    str(t.delegate) ? el('div.trow-delegate.trow-note', sidebar.pill('delegated', 'amber'),
      el('span.delegate-grant', el('span.delegate-text', { text: `${short(t.delegate, 4)} may spend ${decimalText(delegated)}` }),
        revokeButton(t))) : null),
    (token) => {
      if (shown === str(token.ui)) return;
      shown = str(token.ui);
      setText(amount, decimalText(shown));
    });
  }

  function emptyAccounts(holdings, owner) {
    const empty = objects(holdings.empty);
    if (empty.length === 0) return null;
    const n = empty.length;
    const closable = empty.filter((a) => a.closeAuthority === null || a.closeAuthority === undefined
      || a.closeAuthority === owner).slice(0, CLOSE_AT_ONCE);
    const sum = closable.reduce((total, a) => total + BigInt(digitsOf(a.lamports) || '0'), 0n);
    const partial = closable.length < n ? ` (${closable.length} of ${n})` : '';
    return el('div.empty-accounts',
      el('p.card-note', {
        text: `${fmt.int(n)} empty token account${n === 1 ? ' holds' : 's hold'} ${solText(holdings.emptyRent, 6)} SOL of rent that closing them would return.`,
      }),
      closable.length ? el('div.btns', button(state.upkeep.busy ? 'Preparing\u2026' : `Reclaim ${solText(sum, 6)} SOL${partial}`,
        () => upkeep('close', closable.map((a) => str(a.account))), { disabled: state.upkeep.busy, data: { act: 'reclaim' } })) : null);
  }

  const sameToken = sameFields(['account', 'mint', 'symbol', 'name', 'frozen', 'suspicious', 'program', 'delegate', 'delegated',
    'decimals']);

  function tokensCard(s, overview) {
    const holdings = obj(overview.holdings);
    const tokens = objects(holdings.tokens);
    const empty = objects(holdings.empty);
    if (tokens.length === 0 && empty.length === 0) {
      const upkeepLine = line(state.upkeep.result, 'upkeep-result');
      if (str(overview.holdingsError)) return sidebar.card('Tokens', null, sidebar.failure(overview.holdingsError), upkeepLine);
      return upkeepLine ? sidebar.card('Tokens', null, upkeepLine) : null;
    }
    const card = keptCard('tokens', JSON.stringify([holdings.empty, holdings.emptyRent, overview.address, state.upkeep]), () => {
      const parts = { count: el('span.count'), rows: el('div.trows') };
      parts.node = sidebar.card('Tokens', parts.count, parts.rows, emptyAccounts(holdings, str(overview.address)),
        line(state.upkeep.result, 'upkeep-result'));
      return parts;
    });
    const marks = rowMarks(s, state.upkeep.busy);
    setText(card.count, fmt.int(tokens.length));
    const copiedMint = sidebar.anyCopied();
    fillGroups(card, keptRows('tokens', tokens, (t, i) => str(t.account) || `#${i}`,
      (t) => (copiedMint && sidebar.copiedBy(str(t.mint)) !== null ? `${marks}${sidebar.copiedBy(str(t.mint))}` : marks),
      sameToken, tokenRow));
    return card.node;
  }

  function collectiblesCard(overview) {
    const items = objects(obj(overview.holdings).collectibles);
    if (items.length === 0) return null;
    return sidebar.card('Collectibles', el('span.count', { text: fmt.int(items.length) }),
      el('div.trows', items.map((c) => el('div.trow.collectible-row',
        avatar(str(c.mint), str(c.name)),
        el('div.trow-main',
          el('div.trow-head', kit.text(str(c.name) || 'Unnamed collectible', { class: 'strong clip' }),
            str(c.symbol) ? el('span.pill.gray', kit.text(c.symbol, { title: false })) : null,
            c.suspicious ? sidebar.pill('likely scam', 'red', 'alert') : null),
          str(c.delegate) ? el('div.trow-delegate', el('span', { text: `delegated to ${short(c.delegate, 4)}` }), revokeButton(c)) : null,
          el('div.trow-sub', sidebar.copyChip(c.mint, { head: 4, tail: 4 }), sidebar.explorerMark(str(c.mint))))))));
  }

  // ---- accounts --------------------------------------------------------------------

  // The browser refuses a name outside 1 to 40 characters and sends no word
  // back, so the field tells the user itself and keeps the name to mend. It
  // trims the blanks the browser trims and counts characters as code points,
  // as the browser does, so a long name of accented letters still fits.
  const NAME_RULE = 'A name is 1 to 40 characters.';
  const MAX_NAME = 40;
  const nameLength = (label) => [...label.replace(/^[ \t\n\r\f\v]+|[ \t\n\r\f\v]+$/g, '')].length;
  const nameFits = (label) => nameLength(label) >= 1 && nameLength(label) <= MAX_NAME;

  function renameRow(index) {
    const renaming = state.renaming;
    const hint = el('div.check-line.bad.rename-hint', { attrs: { 'aria-live': 'polite' } });
    const field = el('input.field', {
      type: 'text', value: renaming.label, attrs: { 'aria-label': 'Account name' },
      on: {
        input: (event) => {
          renaming.label = event.target.value;
          // Too long shows at once; a refused empty name clears once it fits.
          if (renaming.refused || nameLength(renaming.label) > MAX_NAME) refuse(!nameFits(renaming.label));
        },
        keydown: (event) => {
          if (event.key === 'Enter') { event.preventDefault(); save(); }
          if (event.key === 'Escape') { event.preventDefault(); cancel(); }
        },
      },
    });
    // Written into its own element: the body is not redrawn while the field
    // has the focus.
    function refuse(refused) {
      renaming.refused = refused;
      field.setAttribute('aria-invalid', refused ? 'true' : 'false');
      kit.fill(hint, refused ? el('span', { text: NAME_RULE }) : null);
    }
    function save() {
      if (!nameFits(renaming.label)) {
        refuse(true);
        field.focus();
        return;
      }
      state.renaming = null;
      releaseFocus();
      vorlen.send('wallet:rename', { index, label: renaming.label });
      redraw();
    }
    function cancel() {
      state.renaming = null;
      releaseFocus();
      redraw();
    }
    if (renaming.refused) refuse(true);
    return el('div.arow.renaming', field,
      button('Save', save, { kind: 'primary' }), button('Cancel', cancel, { kind: 'quiet' }), hint);
  }

  function accountRow(account, index, count, balances) {
    if (state.renaming && state.renaming.index === index) return renameRow(index);
    const address = str(account.address);
    const active = account.active === true;
    const balance = Object.prototype.hasOwnProperty.call(balances, address) ? balances[address] : null;
    const row = el('div.arow', { class: active ? 'active' : '', data: { index } },
      avatar(address, str(account.label)),
      el('div.arow-main',
        el('div.arow-head', kit.text(str(account.label), { class: 'strong clip' }),
          active ? sidebar.pill('active', 'green') : null,
          str(account.kind) === 'imported' ? sidebar.pill('imported', 'gray') : null),
        el('div.arow-sub', sidebar.copyChip(address, { head: 4, tail: 4 }),
          balance !== null && balance !== undefined ? el('span', { text: ` \u00b7 ${solText(balance, 4)} SOL` }) : null)),
      el('div.arow-tools',
        button('Rename', () => {
          state.renaming = { index, label: str(account.label) };
          redraw();
          const field = document.querySelector('#body .arow.renaming .field');
          if (field) field.focus();
        }, { kind: 'quiet' }),
        button('Export private key', () => vorlen.send('wallet:dialog', { kind: 'reveal-key', index }), { kind: 'quiet' }),
        count > 1 ? button('Remove', () => vorlen.send('wallet:dialog', { kind: 'remove', index }), { kind: 'quiet' }) : null));
    if (!active) {
      row.addEventListener('click', (event) => {
        if (event.target instanceof Element && event.target.closest('.chip, button, .arow-tools')) return;
        vorlen.send('wallet:select', { index });
      });
    }
    return row;
  }

  function accountsCard(overview, vault) {
    const accounts = objects(vault.accounts);
    if (accounts.length === 0 || str(vault.state) === 'plaintext') return null;
    const balances = obj(overview.balances);
    return sidebar.card('Accounts', el('span.count', { text: fmt.int(accounts.length) }),
      el('div.arows', accounts.map((a, i) => accountRow(a, i, accounts.length, balances))),
      el('div.btns',
        button('Add account', () => vorlen.send('wallet:dialog', { kind: 'add' })),
        button('Import private key', () => vorlen.send('wallet:dialog', { kind: 'import' }), { kind: 'quiet' })),
      el('p.card-note', { text: 'Sites you\u2019ve connected see the active account. Accounts from the recovery phrase are the same ones Phantom, Solflare and other wallets open from it.' }));
  }

  // ---- activity -----------------------------------------------------------------------

  function decision(entry) {
    if (entry.approved !== true) return sidebar.pill('rejected', 'red');
    const status = str(entry.status);
    if (status === 'failed') return sidebar.pill('failed', 'red');
    if (status === 'pending' || status === 'incomplete') return sidebar.pill(status, 'amber');
    if (str(entry.kind) === 'airdrop') return sidebar.pill('airdrop', 'green');
    return sidebar.pill(Array.isArray(entry.transactions) ? 'confirmed' : 'approved', 'green');
  }

  const COUNT_COLOURS = { confirmed: 'green', finalized: 'green', failed: 'red', 'never landed': 'amber' };

  function outcomes(entry) {
    if (!Array.isArray(entry.transactions)) return null;
    const txs = objects(entry.transactions);
    const counts = obj(entry.counts);
    const pills = [];
    if (txs.length > 1) pills.push(sidebar.pill(`${txs.length} signed`, 'gray'));
    for (const [status, n] of Object.entries(counts))
      pills.push(sidebar.pill(`${fmt.int(num(n))} ${status === 'signed' ? 'waiting' : status}`, COUNT_COLOURS[status] || 'gray'));
    const boxes = txs.filter((t) => t.status === 'failed' || t.status === 'never landed').map((t) => {
      const failed = t.status === 'failed';
      let text = `${fmt.int(num(t.index))}. ${str(t.title) || 'transaction'}${failed ? ' failed' : ' never landed'}`;
      if (str(t.error)) text += `: ${t.error}`;
      else if (!failed) text += ' (not sent, or dropped before it expired)';
      return el('div.outcome-box', { class: failed ? 'bad' : 'warn' }, kit.text(text, { title: false }),
        el('div.outcome-sig', sidebar.copyChip(t.signature, { head: 8, tail: 8 }),
          failed ? sidebar.explorerMark(str(t.signature), 'tx') : null));
    });
    return el('div.outcomes', el('div.outcome-pills', pills), boxes);
  }

  function programChips(entry) {
    const programs = objects(entry.programs);
    if (programs.length === 0) return null;
    return el('div.chips', programs.map((p) => {
      const chip = el('span.chip', { class: p.declared === false ? 'bad' : p.declared === true ? 'ok' : '' },
        str(p.name) ? kit.text(p.name, { tag: 'b', title: false }) : el('span.mono', { text: short(p.address, 4) }),
        p.declared === false ? el('span.tag.bad', { text: 'undeclared' }) : null);
      chip.title = str(p.address);
      return chip;
    }));
  }

  // A change of balance in lamports: its sign and digits, or null.
  const DELTA = /^([+-]?)(\d{1,40})$/;
  const deltaOf = (delta) => (typeof delta === 'number' ? String(Math.trunc(delta)) : str(delta));
  function deltaParts(delta) {
    if (delta === undefined || delta === null) return null;
    return DELTA.exec(deltaOf(delta));
  }
  const hasDelta = (delta) => delta !== undefined && delta !== null && DELTA.test(deltaOf(delta));

  function deltaText(delta) {
    const m = deltaParts(delta);
    if (!m) return null;
    return `${m[1] === '-' && /[1-9]/.test(m[2]) ? MINUS : '+'}${fmt.sol(m[2], 4, US_FIXED)}`;
  }

  // An activity row; its change of balance and its age are written in
  // place, since they change while the rest of the row stays.
  function activityRow(entry) {
    const signature = str(entry.signature);
    const error = str(entry.error).split('\n')[0];
    const delta = deltaParts(entry.delta) === null ? null : el('div.act-delta');
    const ago = el('div.dim');
    let shown;
    return live(el('div.act-row',
      el('div.act-main',
        el('div.act-head', kit.text(str(entry.kind), { tag: 'b', title: false }), decision(entry),
          kit.text(str(entry.label), { class: 'act-label clip' })),
        programChips(entry),
        signature ? el('div.act-sig', sidebar.copyChip(signature, { head: 8, tail: 8 }), sidebar.explorerMark(signature, 'tx'),
          el('span.dim', { text: str(entry.status) || 'sent' }))
          : error ? el('div.act-error.bad', kit.text(error, { title: false })) : null,
        outcomes(entry)),
      el('div.act-side', ago, delta)),
    (e) => {
      setText(ago, fmt.ago(e.at));
      const text = delta === null || shown === e.delta ? null : deltaText(e.delta);
      if (text === null) return;
      shown = e.delta;
      setText(delta, text);
      delta.classList.toggle('gain', !text.startsWith(MINUS));
    });
  }

  const sameActivityFields = sameFields(['signature', 'kind', 'label', 'approved', 'status', 'error', 'programs', 'transactions',
    'counts']);
  // A row has a change of balance or not; which change is written in place.
  const sameActivity = (a, b) => sameActivityFields(a, b) && (a.delta === b.delta || hasDelta(a.delta) === hasDelta(b.delta));

  function activityCard(s) {
    const entries = objects(s.activity);
    const card = keptCard('activity', entries.length === 0, () => {
      const parts = { count: el('span.count'), rows: el('div.act-rows') };
      parts.node = sidebar.card('Firewall activity', parts.count, entries.length ? parts.rows
        : el('p.card-text.dim', { text: 'No requests from sites yet. Every signature request is decoded, simulated and checked against the requesting site\u2019s declared programs.' }));
      return parts;
    });
    const marks = rowMarks(s);
    setText(card.count, fmt.int(entries.length));
    fillGroups(card, keptRows('activity', entries, (e, i) => (typeof e.seq === 'number' ? e.seq : `#${i}`),
      (e) => marks + copied(() => [e.signature, ...objects(e.transactions).map((t) => t.signature)]), sameActivity, activityRow));
    return card.node;
  }

  // ---- recent transactions -----------------------------------------------------------

  function historyRow(h) {
    const poisoned = typeof h.poisoning === 'string' && h.poisoning !== '';
    const signature = str(h.signature);
    const title = str(h.title);
    const counterparty = str(h.counterparty) ? (poisoned
      ? el('span.mono.dim.counterparty', { text: short(h.counterparty, 4) })
      : sidebar.copyChip(h.counterparty, { head: 4, tail: 4 })) : null;
    const second = title
      ? el('div.hist-sub', sidebar.copyChip(signature, { head: 4, tail: 4 }), sidebar.explorerMark(signature, 'tx'), counterparty)
      : el('div.hist-sub', sidebar.explorerMark(signature, 'tx'), el('span.dim', { text: `slot ${fmt.int(num(h.slot))} \u00b7 ${str(h.status)}` }));
    const time = el('div.dim');
    return live(el('div.hist-row',
      el('div.hist-main',
        el('div.hist-head',
          title ? kit.text(title, { class: ['hist-title clip', poisoned ? 'dim' : ''] }) : sidebar.copyChip(signature, { head: 8, tail: 8 }),
          h.error !== null && h.error !== undefined || str(h.status) === 'failed' ? sidebar.pill('failed', 'red') : null,
          poisoned ? sidebar.pill('lookalike', 'amber', 'alert') : null),
        second,
        str(h.error) ? el('div.hist-error.bad', kit.text(h.error, { title: false })) : null,
        poisoned ? el('div.hist-warn.warn', kit.icon('alert'), kit.text(h.poisoning, { title: false })) : null),
      el('div.hist-side',
        list(h.amounts).filter((a) => typeof a === 'string').map((a) =>
          kit.text(a, { tag: 'div', class: ['hist-amount', a.startsWith(MINUS) || a.startsWith('-') ? '' : 'gain'], title: false })),
        time)),
    (entry) => setText(time, typeof entry.time === 'number' ? fmt.ago(entry.time * 1000) : ''));
  }

  const sameHistoryFields = sameFields(['signature', 'title', 'counterparty', 'poisoning', 'slot', 'status', 'error', 'amounts']);
  const sameHistory = (a, b) => sameHistoryFields(a, b) && (typeof a.time === 'number') === (typeof b.time === 'number');

  function historyCard(s, overview, cluster) {
    const entries = objects(overview.signatures);
    const card = keptCard('history', JSON.stringify([entries.length === 0, cluster]), () => {
      const parts = { count: el('span.count'), rows: el('div.hist-rows') };
      parts.node = sidebar.card('Recent transactions', parts.count,
        entries.length ? parts.rows : el('p.card-text.dim', { text: `No transactions on ${cluster} yet.` }));
      return parts;
    });
    const marks = rowMarks(s);
    setText(card.count, fmt.int(entries.length));
    kit.fill(card.rows, keptRows('history', entries, (h, i) => str(h.signature) || `#${i}`,
      (h) => marks + copied(() => [h.signature, h.counterparty]), sameHistory, historyRow));
    return card.node;
  }

  // ---- the section ---------------------------------------------------------------------

  function drawWallet(s) {
    const vault = obj(s.vault);
    const overview = s.wallet && typeof s.wallet === 'object' ? s.wallet : null;
    if (str(vault.state) === 'none') {
      return [
        connectCard(s, null),
        sidebar.card('Wallet', null,
          el('p.card-text', { text: 'This browser has no wallet yet. Create one, or bring one from Phantom, Solflare or any Solana wallet with its recovery phrase. Its keys are kept in your profile, encrypted with a password you choose; sites see only an address.' }),
          el('div.btns',
            button('Create wallet', () => vorlen.send('wallet:setup'), { kind: 'primary' }),
            button('Import recovery phrase', () => vorlen.send('wallet:dialog', { kind: 'restore' })))),
        connectionsCard(s),
      ];
    }
    if (!overview) return [connectCard(s, null), sidebar.waiting('Loading wallet\u2026')];
    const holdings = obj(overview.holdings);
    const collectibles = objects(holdings.collectibles);
    const address = str(overview.address);
    const cluster = str(overview.cluster) || str(s.cluster);
    const panel = state.panel;
    // The main card's closures read the snapshot they were built from, so
    // the card is built again whenever anything it shows or uses changes;
    // the balance alone is written in place, but the send panel works with
    // it and is built again.
    const mainKey = rowMarks(s, panel, { ...state.send, check: undefined, seq: undefined }, state.funds,
      overview.cluster, address, panel === 'send' ? overview.balance : null, overview.error, vault, sidebar.copiedBy(address),
      panel === 'send' ? [sendable(overview), s.recipients] : null, panel === 'receive' ? s.receive : null);
    return [
      s.connect ? keptCard('connect', JSON.stringify([s.connect, address]), () => connectCard(s, overview)) : null,
      vault.backedUp === false ? keptCard('banner', true, () => backupBanner(vault)) : null,
      updated(keptCard('main', mainKey, () => mainCard(s, overview, vault)), overview.balance),
      tokensCard(s, overview),
      collectibles.length ? keptCard('collectibles', rowMarks(s, collectibles, copied(() => collectibles.map((c) => c.mint)), state.upkeep.busy),
        () => collectiblesCard(overview)) : null,
      keptCard('accounts', rowMarks(s, vault.accounts, vault.state, overview.balances, state.renaming,
        copied(() => objects(vault.accounts).map((a) => a.address))), () => accountsCard(overview, vault)),
      keptCard('connections', JSON.stringify([s.connections, objects(s.connections).map((g) => fmt.ago(g.at))]),
        () => connectionsCard(s)),
      activityCard(s),
      historyCard(s, overview, cluster),
    ];
  }

  // The exact arithmetic, for the page's own tests.
  Object.defineProperty(window, 'walletFigures', {
    enumerable: true,
    value: Object.freeze({ rawDecimal, decimalText, amountText, deltaText, fnv1a: (t) => fnv1a(str(t)).toString(16), hueOf }),
  });

  sidebar.register('wallet', drawWallet);
})();
