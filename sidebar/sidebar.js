// The sidebar: everything the browser verified about the open site, its
// page's requests, its storage, the chain and the wallet. It draws only the
// last snapshot the browser pushed on "sidebar:snapshot" and keeps nothing
// else beyond its view state (the section just clicked, scroll offsets, the
// value just copied); it never asks for data, fresh data arrives as the next
// snapshot.
//
// Titles, slugs, names, paths, types, origins and error messages come from
// sites, pages and RPC nodes: they enter the page only as text (kit.el,
// kit.text), never as markup.
'use strict';
(() => {
  // The public block explorer, used when the registry names no explorer
  // site for the tab's cluster. The browser's settings carry the same one.
  const PUBLIC_EXPLORER = 'https://explorer.solana.com';
  const LOG_ROWS = 80;
  const COPIED_MS = 1500;
  const DOT = ' \u00b7 ';

  const SECTIONS = [
    ['site', 'Site'],
    ['page', 'Page'],
    ['storage', 'Storage'],
    ['chain', 'Chain'],
    ['wallet', 'Wallet'],
  ];

  // What a verification failure is called, by the error's name; any other
  // name is shown as it is.
  const ERROR_TEXTS = {
    NotFoundError: 'not found',
    AccountError: 'not found',
    IntegrityError: 'integrity check failed',
    QuorumError: 'RPC endpoints disagree',
    ManifestError: 'bad manifest',
    RpcError: 'RPC error',
    SolUrlError: 'not a sol:// address',
    InvalidAddress: 'not a sol:// address',
    LoadFailed: 'could not load',
  };

  const LOADER_NAMES = {
    upgradeable: 'BPF loader v3',
    'loader-v2': 'BPF loader v2',
    'loader-v1': 'BPF loader v1',
    'loader-v4': 'loader v4',
    native: 'native',
  };

  // Stored bytes are grouped by the first of these words a file's type holds.
  const TYPE_GROUPS = [
    ['javascript', 'JS'],
    ['html', 'HTML'],
    ['css', 'CSS'],
    ['svg', 'SVG'],
    ['image', 'images'],
    ['json', 'JSON'],
  ];

  const $ = (id) => document.getElementById(id);
  const el = (...args) => kit.el(...args);
  const obj = (v) => (v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {});
  const list = (v) => (Array.isArray(v) ? v : []);
  const str = (v) => (typeof v === 'string' ? v : '');
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const plural = (n, word) => `${fmt.int(n)} ${word}${n === 1 ? '' : 's'}`;

  // ---- view state ---------------------------------------------------------

  const view = {
    snapshot: null,
    picked: null,
    scroll: new Map(),
    copied: null,
    shownKey: null,
    thumbShown: false,
    // The section the thumb was last placed under, and what the header
    // last drew: neither is touched again while it stays the same.
    thumbFor: null,
    headKey: null,
    // What the explorer marks and copy chips of this draw show.
    marks: '',
  };

  // Rows drawn by the last body, by everything they show: a row whose key
  // comes again is moved into the new body instead of being built anew, so
  // a snapshot that changes little costs little. Each body draw keeps only
  // the rows it used.
  const rows = { last: new Map(), next: new Map() };

  function kept(key, make) {
    let node = rows.last.get(key);
    if (node) rows.last.delete(key);
    else node = make();
    rows.next.set(key, node);
    return node;
  }

  // A card kept whole while everything it shows stays the same: `inputs`
  // holds all of it beyond the explorer and copy marks.
  function keptCard(name, inputs, make) {
    return kept(`c${name}${view.marks}${JSON.stringify(inputs)}`, make);
  }

  // What brings a kept row's often-changing texts up to date, by the row,
  // and the box a kept card holds its rows in: a row is kept while what it
  // is stays, its slot or age or size is written into it in place, and a
  // card keeps standing while only its rows change.
  const refreshers = new WeakMap();
  const rowBoxes = new WeakMap();

  function keptRow(key, make, record) {
    const node = kept(key, make);
    refreshers.get(node)(record);
    return node;
  }

  // Writes a text into an element that shows only text. Where the element
  // already holds a single text node, that node's characters are replaced:
  // the browser then lays out the changed line again, where a new text
  // node would first be styled and given a box of its own. An empty text
  // takes the node out, so the element is empty again for the style sheet.
  function setText(node, value) {
    const only = node.firstChild;
    if (value !== '' && only !== null && only === node.lastChild && only.nodeType === Node.TEXT_NODE) {
      if (only.data !== value) only.data = value;
    } else if (node.textContent !== value) {
      node.textContent = value;
    }
  }

  // ---- shared controls ----------------------------------------------------

  function errorText(name) {
    const n = str(name);
    return Object.prototype.hasOwnProperty.call(ERROR_TEXTS, n) ? ERROR_TEXTS[n] : n;
  }

  function originOf(url) {
    try {
      const origin = new URL(str(url)).origin;
      return origin === 'null' ? '' : origin;
    } catch {
      return '';
    }
  }

  // The endpoint's origin, parsed once per endpoint rather than for each of
  // the dozens of address marks a section draws.
  const endpointOrigins = { url: null, origin: '' };
  function endpointOrigin(url) {
    if (endpointOrigins.url !== url) {
      endpointOrigins.url = url;
      endpointOrigins.origin = originOf(url);
    }
    return endpointOrigins.origin;
  }

  // Where an address or a transaction opens: the registry's explorer site
  // when it has one for this cluster, else the public explorer. For a
  // cluster the public explorer does not know, it is told the endpoint's
  // origin only: a key in the endpoint's path or query stays here.
  function explorerLink(value, kind) {
    const s = view.snapshot;
    const what = kind === 'tx' ? 'tx' : 'address';
    if (typeof s.explorer === 'string' && s.explorer)
      return { url: `${s.explorer}#/${what}/${value}`, title: 'Open in the dravik explorer' };
    const cluster = str(s.cluster);
    const query = cluster === 'devnet' ? '?cluster=devnet'
      : cluster === 'mainnet' ? ''
        : '?cluster=custom&customUrl=' + encodeURIComponent(endpointOrigin(s.endpoint));
    return { url: `${PUBLIC_EXPLORER}/${what}/${encodeURIComponent(value)}${query}`, title: 'Open in Solana Explorer' };
  }

  function explorerMark(value, kind = 'address') {
    if (!str(value)) return null;
    const link = explorerLink(value, kind);
    return el('button.mark', { type: 'button', title: link.title, data: { open: link.url }, attrs: { 'aria-label': link.title } },
      kit.icon('external'));
  }

  function isCopied(value) {
    return view.copied !== null && view.copied.value === value && view.copied.until > Date.now();
  }

  // An address shown by its ends, whole in its tooltip; a click copies it.
  function copyChip(value, { head = 6, tail = 6 } = {}) {
    const v = str(value);
    if (!v) return el('span.dim', { text: '\u2013' });
    return el('span.chip.copy', { title: `${v} (click to copy)`, data: { copy: v }, tabIndex: 0 },
      el('span.bidi', { text: fmt.short(v, head, tail), dir: 'ltr' }),
      isCopied(v) ? el('span.tag.ok', { text: 'copied' }) : null);
  }

  function address(value, kind) {
    return el('span.addr', copyChip(value), explorerMark(value, kind));
  }

  function pill(text, colour, iconName) {
    return el(`span.pill.${colour}`, iconName ? kit.icon(iconName) : null, text);
  }

  function card(title, note, ...body) {
    return el('section.card',
      el('h2.label', el('span', { text: title }), note),
      ...body);
  }

  function note(text, tone) {
    return el('span.note', { class: tone || '', text });
  }

  function waiting(text) {
    return el('div.waiting', kit.icon('spinner', { class: 'spin' }), el('span', { text }));
  }

  function failure(text) {
    return el('div.failure', kit.icon('alert'), kit.text(text, { class: 'failure-text' }));
  }

  function tile(label, value, sub, bad) {
    return el('div.tile',
      el('div.tile-label', { text: label }),
      el('div.tile-value', { text: value }),
      el('div.tile-sub', { class: bad ? 'bad' : '', text: sub }));
  }

  // ---- not on chain ---------------------------------------------------------

  function notOnChain(tab) {
    const trust = obj(tab && tab.trust);
    const kind = tab ? str(trust.kind) : '';
    if (!tab || kind === 'internal')
      return el('div.empty',
        el('span.empty-mark', kit.icon('sol')),
        el('h2.empty-title', { text: 'Nothing on-chain here' }),
        el('p.empty-text', { text: 'Open a sol:// site and this panel shows everything the browser verified about it.' }));
    if (kind === 'loading') return waiting('Resolving the site on-chain\u2026');
    if (kind === 'web') {
      return card('Ordinary website', null,
        el('p.card-text',
          kit.text(str(trust.origin)),
          ' is served by whoever controls that host today. There is no on-chain manifest, so nothing here can be ' +
          'verified and its transactions can\u2019t be checked against declared programs.'));
    }
    return card('Could not verify', null,
      el('p.card-text', kit.text(str(trust.message))),
      el('p.card-note.bad', kit.text(errorText(trust.error))));
  }

  // ---- header -----------------------------------------------------------------

  function headerIcon(tab, kind) {
    if (tab && kit.imageSource(tab.favicon) !== null) return kit.image(tab.favicon, { fallback: 'globe', class: 'favicon' });
    const name = kind === 'sol' ? 'shield' : kind === 'error' ? 'alert' : kind === 'internal' ? 'sol' : 'globe';
    return kit.icon(name, { data: { icon: name } });
  }

  function headerTitle(tab, trust) {
    if (str(trust.kind) === 'sol') {
      const info = obj(trust.info);
      const title = obj(info.manifest).title;
      if (typeof title === 'string' && title) return title;
      return str(obj(info.site).slug);
    }
    return (tab && str(tab.title)) || 'On-chain';
  }

  function headerPills(trust) {
    const kind = str(trust.kind);
    if (kind === 'sol') {
      const info = obj(trust.info);
      const site = obj(info.site);
      const served = obj(info.served);
      return [
        site.frozen === true ? pill('immutable', 'green', 'lock') : pill('verified', 'green', 'shield'),
        served.pinned === true ? pill(`pinned v${fmt.int(served.version)}`, 'purple', 'pin') : null,
        el('span.head-version', { text: `v${fmt.int(served.version)} of ${fmt.int(site.latestVersion)}` }),
      ];
    }
    if (kind === 'error') return [pill('not verified', 'red', 'alert'), kit.text(errorText(trust.error), { class: 'head-error clip' })];
    if (kind === 'web') return trust.secure === true ? [pill('ordinary web', 'gray', 'globe')] : [pill('not secure', 'amber', 'alert')];
    if (kind === 'internal') return [pill('browser page', 'gray')];
    return [pill('resolving\u2026', 'gray')];
  }

  function drawHeader(s) {
    const tab = s.tab && typeof s.tab === 'object' ? s.tab : null;
    const trust = tab ? obj(tab.trust) : { kind: 'loading' };
    const kind = str(trust.kind);
    const loading = str(obj(s.site).status) === 'loading';
    const key = JSON.stringify([tab && tab.favicon, tab && tab.title, trust, loading]);
    if (key === view.headKey) return;
    view.headKey = key;
    const box = $('head-icon');
    box.classList.toggle('good', kind === 'sol');
    box.classList.toggle('bad', kind === 'error');
    kit.fill(box, headerIcon(tab, kind));
    kit.fill($('head-title'), kit.text(headerTitle(tab, trust), { class: 'clip' }));
    kit.fill($('head-pills'), headerPills(trust));
    kit.fill($('refresh'), kit.icon('reload', { class: loading ? 'spin' : '' }));
  }

  // ---- switcher ---------------------------------------------------------------

  function selectedSection() {
    return view.picked || str(view.snapshot && view.snapshot.section) || 'site';
  }

  function placeThumb(motion) {
    const button = $('switcher').querySelector(`button[data-section="${selectedSection()}"]`);
    const thumb = $('thumb');
    if (!button) {
      thumb.hidden = true;
      return;
    }
    thumb.hidden = false;
    const left = `${button.offsetLeft}px`;
    const width = `${button.offsetWidth}px`;
    const moved = thumb.style.getPropertyValue('left') !== left || thumb.style.getPropertyValue('width') !== width;
    thumb.style.setProperty('left', left);
    thumb.style.setProperty('width', width);
    const still = document.documentElement.classList.contains('still');
    if (moved && motion && view.thumbShown && !still)
      thumb.animate([{ transform: 'scale(0.84)' }, { transform: 'scale(1.05)' }, { transform: 'scale(1)' }],
        { duration: 340, easing: 'cubic-bezier(0.2, 0.9, 0.25, 1.12)' });
    view.thumbShown = true;
  }

  // The thumb is placed again only under another section: reading where a
  // button is would make the browser lay out the page in the middle of a draw.
  function drawSwitcher() {
    const selected = selectedSection();
    if (selected === view.thumbFor) return;
    view.thumbFor = selected;
    for (const button of $('switcher').querySelectorAll('button')) {
      const on = button.dataset.section === selected;
      button.classList.toggle('on', on);
      button.setAttribute('aria-selected', on ? 'true' : 'false');
    }
    placeThumb(true);
  }

  // ---- site -------------------------------------------------------------------

  function step(name, value, noteNodes) {
    return el('li.step',
      el('span.step-check', kit.icon('check')),
      el('div.step-body',
        el('div.step-head', el('span.step-name', { text: name }), value),
        noteNodes ? el('div.step-note', noteNodes) : null));
  }

  function resolutionCard(info) {
    const endpoints = list(info.endpoints).length;
    const via = info.via && typeof info.via === 'object' ? info.via : null;
    const site = obj(info.site);
    const served = obj(info.served);
    const steps = [];
    if (via) {
      steps.push(step('Name', kit.text(str(via.name), { class: 'step-strong' }), 'Solana Name Service'));
      steps.push(step('Domain account', address(via.domain), ['owned by ', copyChip(via.owner)]));
      steps.push(step('Name binding', address(via.binding), 'written by the domain owner'));
    }
    steps.push(step('Site account', address(site.address), ['slug \u201c', kit.text(str(site.slug)), '\u201d']));
    if (typeof served.account === 'string' && served.account)
      steps.push(step(`Version ${fmt.int(served.version)} account`, address(served.account), 'immutable snapshot'));
    const blobs = num(served.manifestBlobs);
    steps.push(step('Manifest', copyChip(served.manifestHash, { head: 10, tail: 8 }),
      `${fmt.int(blobs)} blob${blobs === 1 ? '' : 's'} \u00b7 sha256 verified \u00b7 slot ${fmt.int(served.publishedSlot)}`));
    const agree = endpoints > 1 ? `${endpoints} RPCs agree` : 'hash-checked';
    return card('Resolution path', el('span.tag.ok.right', { text: agree }), el('ol.steps', steps));
  }

  function authorityCard(info) {
    const site = obj(info.site);
    const rows = site.frozen === true
      ? [el('dt', { text: 'status' }), el('dd.good', { text: 'frozen: no one can ever publish again' })]
      : [el('dt', { text: 'authority' }), el('dd', address(site.authority), el('span.dd-note.caution', { text: 'can publish new versions' }))];
    rows.push(el('dt', { text: 'creator' }), el('dd', address(site.creator)));
    return card('Who can change it', null, el('dl.kv', rows));
  }

  // The inspection's data, or what stands in the card while there is none.
  function inspected(inspection, part, readingText) {
    const data = obj(inspection.data);
    if (Array.isArray(data[part])) return { rows: data[part] };
    if (str(inspection.status) === 'error' && str(inspection.error)) return { placeholder: failure(inspection.error) };
    return { placeholder: waiting(readingText) };
  }

  function changes(entry) {
    const diff = entry.diff && typeof entry.diff === 'object' ? entry.diff : null;
    if (!diff) return num(entry.version) === 1 ? [el('span.change', { text: 'first publish' })] : [];
    const count = (v) => (Array.isArray(v) ? v.length : num(v));
    const parts = [['+', 'added', count(diff.added)], ['~', 'changed', count(diff.changed)], ['\u2212', 'removed', count(diff.removed)]]
      .filter(([, , n]) => n > 0)
      .map(([sign, kind, n]) => el(`span.change.${kind}`, { text: `${sign}${fmt.int(n)}` }));
    return parts.length ? parts : [el('span.change', { text: 'no file changes' })];
  }

  function pinnedUrl(url, version) {
    const u = str(url);
    return u.startsWith('sol://') ? `sol://v${version}.${u.slice('sol://'.length)}` : '';
  }

  // The changes a version row shows, as a key: counts, not the paths.
  function changesKey(entry) {
    const diff = entry.diff && typeof entry.diff === 'object' ? entry.diff : null;
    if (!diff) return num(entry.version) === 1 ? 'first' : '';
    const count = (v) => (Array.isArray(v) ? v.length : num(v));
    return `${count(diff.added)},${count(diff.changed)},${count(diff.removed)}`;
  }

  function versionRow(entry, info) {
    const version = num(entry.version);
    const latest = version === num(obj(info.site).latestVersion);
    const serving = version === num(obj(info.served).version);
    const hash = str(entry.manifestHash);
    const go = pinnedUrl(info.url, version);
    const slot = el('span');
    const age = el('span.dim');
    const node = el('div.vrow', { class: serving ? 'serving' : '', tabIndex: 0, data: { go: go || undefined, version }, attrs: { role: 'link' } },
      el('div.vrow-main',
        el('div.vrow-head',
          el('span.vrow-version', { text: `v${fmt.int(version)}` }),
          latest ? pill('latest', 'green') : null,
          serving ? pill('serving', 'purple') : null,
          el('span.changes', changes(entry))),
        el('div.vrow-sub', { text: `${fmt.short(hash, 8, 6)}${DOT}${plural(num(entry.files), 'file')}${DOT}${fmt.bytes(entry.bytes)}` })),
      el('div.vrow-side', slot, age));
    refreshers.set(node, (e) => {
      setText(slot, `slot ${fmt.int(e.slot)}`);
      setText(age, typeof e.time === 'number' ? fmt.ago(e.time * 1000) : '');
    });
    return node;
  }

  // The card stands while its head and the kind of its body stay; its rows
  // are kept by what they show beyond their slot and age.
  function versionsCard(info, inspection) {
    const versions = obj(inspection.data).versions;
    const placeholder = Array.isArray(versions) ? null : [inspection.status, inspection.error];
    const node = keptCard('versions', [obj(info.site).latestVersion, placeholder], () => versionsCardOf(info, inspection));
    const box = rowBoxes.get(node);
    if (box) {
      const context = `${str(info.url)}|${num(obj(info.site).latestVersion)}|${num(obj(info.served).version)}`;
      const shown = [];
      for (let i = 0; i < versions.length; i++) {
        const e = versions[i];
        if (!e || typeof e !== 'object') continue;
        shown.push(keptRow(`v${context}|${num(e.version)}|${str(e.manifestHash)}|${num(e.files)}|${fmt.bytes(e.bytes)}|${changesKey(e)}`,
          () => versionRow(e, info), e));
      }
      kit.fill(box, shown);
    }
    return node;
  }

  function versionsCardOf(info, inspection) {
    const got = inspected(inspection, 'versions', 'Reading version accounts\u2026');
    const body = got.rows ? el('div.rows') : got.placeholder;
    const node = card('Versions', [el('span.count', { text: fmt.int(obj(info.site).latestVersion) }), el('span.note', { text: 'click to pin' })], body);
    if (got.rows) rowBoxes.set(node, body);
    return node;
  }

  function programStatus(record) {
    if (record.exists === false) return pill('missing', 'red');
    if (record.loader === 'native') return pill('native', 'gray');
    if (record.upgradeable === true) return pill('upgradeable', 'amber');
    return pill('immutable', 'green');
  }

  function programDetail(record) {
    if (record.exists === false) return 'account not found';
    let text;
    if (record.loader === 'native') text = 'built into the validator';
    else if (record.upgradeable === true) text = `upgrade authority ${fmt.short(str(record.upgradeAuthority), 4, 4)}`;
    else text = `${LOADER_NAMES[str(record.loader)] || 'unknown loader'}, no upgrade authority`;
    if (typeof record.deploySlot === 'number') text += ` \u00b7 deployed slot ${fmt.int(record.deploySlot)}`;
    if (record.size !== null && record.size !== undefined) text += ` \u00b7 ${fmt.bytes(record.size)}`;
    return text;
  }

  function programName(record, names) {
    const addr = str(record.address);
    return Object.prototype.hasOwnProperty.call(names, addr) && typeof names[addr] === 'string' ? names[addr] : fmt.short(addr, 6, 6);
  }

  // Which status pill a program row shows, as a key.
  function statusKey(record) {
    return record.exists === false ? 'missing' : record.loader === 'native' ? 'native' : record.upgradeable === true ? 'up' : 'fixed';
  }

  function programRow(record, names) {
    const addr = str(record.address);
    const detail = kit.text('');
    const node = el('div.prow',
      el('div.prow-head',
        kit.text(programName(record, names), { class: 'prow-name clip' }),
        programStatus(record),
        typeof record.cluster === 'string' ? pill(`on ${record.cluster}`, 'purple') : null),
      el('div.prow-sub', copyChip(addr), explorerMark(addr), el('span.prow-detail', detail)),
      list(record.roles).length ? el('div.prow-roles', list(record.roles).map((role) => kit.text(str(role), { class: 'role' }))) : null);
    refreshers.set(node, (r) => {
      const text = programDetail(r);
      setText(detail, text);
      if (detail.title !== text) detail.title = text;
    });
    return node;
  }

  // The card stands while its head and the kind of its body stay; its rows
  // are kept by what they show beyond their detail line.
  function programsCard(info, inspection, names) {
    const manifest = obj(info.manifest);
    const programs = obj(inspection.data).programs;
    const placeholder = Array.isArray(programs) ? null : [inspection.status, inspection.error];
    const node = keptCard('programs', [list(manifest.programs).length, list(manifest.routes).length, placeholder],
      () => programsCardOf(info, inspection));
    const box = rowBoxes.get(node);
    if (box) {
      // A program row holds a copy chip and an explorer mark: its key names
      // what they show too.
      const marks = JSON.stringify([view.snapshot.explorer, view.snapshot.cluster, view.snapshot.endpoint]);
      const shown = [];
      for (let i = 0; i < programs.length; i++) {
        const r = programs[i];
        if (!r || typeof r !== 'object') continue;
        const addr = str(r.address);
        const key = `p${marks}|${addr}|${programName(r, names)}|${statusKey(r)}|${typeof r.cluster === 'string' ? r.cluster : '\u0000'}`
          + `|${isCopied(addr)}|${JSON.stringify(list(r.roles))}`;
        shown.push(keptRow(key, () => programRow(r, names), r));
      }
      kit.fill(box, shown);
    }
    return node;
  }

  function programsCardOf(info, inspection) {
    const manifest = obj(info.manifest);
    const got = inspected(inspection, 'programs', 'Reading program accounts\u2026');
    const body = got.rows ? el('div.prows') : got.placeholder;
    const summary = `${fmt.int(list(manifest.programs).length)} declared${DOT}${fmt.int(list(manifest.routes).length)} routes`;
    const node = card('Programs', el('span.note', { text: summary }), body);
    if (got.rows) rowBoxes.set(node, body);
    return node;
  }

  function connectCard(info) {
    const origins = list(obj(info.manifest).connect);
    if (origins.length === 0) return null;
    return card('May connect to', null, el('div.chips', origins.map((o) => kit.text(str(o), { class: 'chip' }))));
  }

  function drawSite(s) {
    const tab = s.tab && typeof s.tab === 'object' ? s.tab : null;
    const trust = obj(tab && tab.trust);
    if (str(trust.kind) !== 'sol') return notOnChain(tab);
    const info = obj(trust.info);
    const inspection = obj(s.site);
    return [keptCard('resolution', [info.endpoints, info.via, info.site, info.served], () => resolutionCard(info)),
      keptCard('authority', [info.site], () => authorityCard(info)), versionsCard(info, inspection),
      programsCard(info, inspection, obj(s.programNames)),
      keptCard('connect', [obj(info.manifest).connect], () => connectCard(info))];
  }

  // ---- page -------------------------------------------------------------------

  const KIND_ICONS = { file: 'doc', program: 'code', error: 'alert', meta: 'layers' };

  const joined = (text, line) => (text ? `${text}\n${line}` : line);

  function entryTooltip(e) {
    let text = '';
    if (str(e.path)) text = joined(text, e.path);
    if (str(e.type)) text = joined(text, e.type);
    if (str(e.encoding)) text = joined(text, `encoding ${e.encoding}`);
    if (typeof e.blobs === 'number') text = joined(text, `${e.blobs} blobs (${num(e.hits)} cached, ${num(e.misses)} from RPC)`);
    if (str(e.program)) text = joined(text, `program ${e.program}`);
    if (typeof e.computeUnits === 'number') text = joined(text, `${fmt.int(e.computeUnits)} CU`);
    if (str(e.error)) text = joined(text, e.error);
    return text;
  }

  // The request log's card stays from one draw to the next, and each row
  // stays with the entry it shows. The log only grows at its top (newest
  // first) and an entry never changes once logged, so a log that moved on
  // by a few requests takes rows for them and moves them to the top, and
  // leaves every other row as it stands: only its bar follows the slowest
  // entry shown. The rows of entries gone are written over, in the order
  // they stand, for the entries that came.
  const logCard = { card: null, count: null, ago: null, body: null, rows: [], byKey: new Map(), draws: 0 };

  const SVG_NS = 'http://www.w3.org/2000/svg';
  // Below this share of the slowest entry (about two and a half pixels of
  // the bar) the fill has a square end, from it on a round one: each is the
  // nearer to the rounded box at its lengths.
  const SHORT_FILL = 7;

  function logRowParts() {
    // The bar's fill is drawn by lines in a picture of its own: moving a
    // line's end changes an attribute of the picture's geometry, which asks
    // for no style and lays out the picture alone, where a box's width is
    // styled and laid out again row by row.
    const fill = document.createElementNS(SVG_NS, 'svg');
    fill.setAttribute('class', 'l-fill');
    fill.setAttribute('aria-hidden', 'true');
    const line = (name) => {
      const node = document.createElementNS(SVG_NS, 'line');
      node.setAttribute('class', name);
      for (const [attribute, value] of [['x1', '0'], ['y1', '2'], ['x2', '0'], ['y2', '2']]) node.setAttribute(attribute, value);
      fill.append(node);
      return node;
    };
    const r = {
      kind: el('td.l-kind'), path: kit.text('', { class: 'clip', title: false }), tag: el('span.tag'),
      status: el('td.l-status'), size: el('td.l-size'), cut: line('l-cut'), end: line('l-end'), ms: el('span.l-ms'),
      // What the row shows now, compared value by value with the next, and
      // the draw that last placed it.
      tooltip: null, icon: null, source: null, code: null, width: null, square: null, draw: 0,
    };
    r.box = el('td.l-path', r.path);
    r.node = el('tr.lrow', r.kind, r.box, r.status, r.size, el('td.l-time', el('span.l-bar', fill), r.ms));
    return r;
  }

  function drawLogRow(r, e, slowest) {
    const kind = str(e.kind);
    const tooltip = entryTooltip(e);
    if (r.tooltip !== tooltip) {
      r.tooltip = tooltip;
      r.node.title = tooltip;
    }
    const glyph = KIND_ICONS[kind] || 'doc';
    if (r.icon !== glyph) {
      r.icon = glyph;
      kit.fill(r.kind, kit.icon(glyph, { mask: true }));
    }
    setText(r.path, str(e.path));
    const source = kind === 'program' ? 'program' : kind === 'file' ? (num(e.misses) > 0 ? 'rpc' : 'cache') : '';
    if (r.source !== source) {
      r.source = source;
      if (source) {
        r.tag.classList.toggle('rpc', source === 'rpc');
        setText(r.tag, source);
        r.box.append(r.tag);
      } else {
        r.tag.remove();
      }
    }
    const status = num(e.status);
    if (r.code !== status) {
      r.code = status;
      r.status.classList.toggle('bad', status >= 400);
      setText(r.status, status ? String(status) : '\u2013');
    }
    setText(r.size, fmt.bytes(e.bytes));
    const share = slowest > 0 ? Math.max(4, Math.round((100 * num(e.ms)) / slowest)) : 4;
    const width = `${Math.min(100, share)}%`;
    if (r.width !== width) {
      r.width = width;
      const square = share < SHORT_FILL;
      (square ? r.cut : r.end).setAttribute('x2', width);
      // The other line goes back to no length when the fill changes ends.
      if (r.square !== null && r.square !== square) (square ? r.end : r.cut).setAttribute('x2', '0');
      r.square = square;
    }
    setText(r.ms, `${fmt.int(num(e.ms))}ms`);
  }

  // An entry's key: when it was asked for and answered, what for and what it
  // was; the same again in one log is told apart by how often it came
  // before.
  function logKeys(entries) {
    const keys = new Array(entries.length);
    const seen = new Map();
    for (let i = 0; i < entries.length; i++) {
      const e = entries[i];
      let key = `${num(e.startedAt)}|${num(e.at)}|${str(e.kind)}|${str(e.path)}`;
      const before = seen.get(key);
      seen.set(key, before === undefined ? 0 : before + 1);
      if (before !== undefined) key += `#${before + 1}`;
      keys[i] = key;
    }
    return keys;
  }

  // The row for each entry shown, in their order: its own row when it was
  // shown before, else the first row left over (new rows past those).
  function placeLogRows(entries) {
    const keys = logKeys(entries);
    const draw = ++logCard.draws;
    const placed = new Array(entries.length);
    for (let i = 0; i < entries.length; i++) {
      const r = logCard.byKey.get(keys[i]);
      // Two entries may still share a key (a path that itself ends in
      // "#1"): the row goes to the first of them.
      if (r !== undefined && r.draw !== draw) {
        r.draw = draw;
        placed[i] = r;
      }
    }
    const spare = logCard.rows.filter((r) => r.draw !== draw);
    let next = 0;
    logCard.byKey.clear();
    for (let i = 0; i < entries.length; i++) {
      if (placed[i] === undefined) {
        placed[i] = next < spare.length ? spare[next++] : logRowParts();
        placed[i].draw = draw;
      }
      logCard.byKey.set(keys[i], placed[i]);
    }
    logCard.rows = placed;
    return placed;
  }

  function requestsCard(page) {
    const log = list(page.log);
    // The rows shown: the first entries that are records.
    const shown = [];
    let count = 0;
    let slowest = 0;
    for (let i = 0; i < log.length; i++) {
      const e = log[i];
      if (!e || typeof e !== 'object') continue;
      count++;
      if (shown.length === LOG_ROWS) continue;
      shown.push(e);
      slowest = Math.max(slowest, num(e.ms));
    }
    if (count === 0) {
      return card('Requests', [el('span.count', { text: fmt.int(0) }), el('span.note', { text: fmt.ago(page.started) })],
        el('p.card-text.dim', { text: 'No sol:// requests yet.' }));
    }
    if (!logCard.card) {
      logCard.count = el('span.count');
      logCard.ago = el('span.note');
      logCard.body = el('tbody');
      logCard.card = card('Requests', [logCard.count, logCard.ago],
        el('table.log',
          el('thead', el('tr', el('th'), el('th', { text: 'path' }), el('th.l-status', { text: 'st' }),
            el('th.l-size', { text: 'size' }), el('th.l-time', { text: 'time' }))),
          logCard.body));
    }
    setText(logCard.count, fmt.int(count));
    setText(logCard.ago, fmt.ago(page.started));
    const placed = placeLogRows(shown);
    for (let i = 0; i < shown.length; i++) drawLogRow(placed[i], shown[i], slowest);
    kit.fill(logCard.body, placed.map((r) => r.node));
    return logCard.card;
  }

  function drawPage(s) {
    const tab = s.tab && typeof s.tab === 'object' ? s.tab : null;
    if (!tab || !str(tab.url).startsWith('sol://')) return notOnChain(tab);
    const page = obj(tab.page);
    const requests = num(page.requests);
    const failed = num(page.failed);
    const hits = num(page.hits);
    const misses = num(page.misses);
    const tiles = [
      ['Requests', fmt.int(requests), failed > 0 ? `${fmt.int(failed)} failed` : 'all served', failed > 0],
      ['Verified', fmt.bytes(num(page.bytes)), 'sha256-checked before render'],
      ['Blobs', fmt.int(num(page.blobs)), `${hits + misses > 0 ? fmt.pct(hits, hits + misses) : '\u2013'} from cache`],
      ['From RPC', fmt.bytes(num(page.rpcBytes)), `${fmt.int(misses)} blob reads`],
      ['Program calls', fmt.int(num(page.dynamic)), `${fmt.int(num(page.computeUnits))} compute units`],
      ['Resolve time', fmt.ms(num(page.ms)), requests > 0 ? `${fmt.ms(num(page.ms) / requests)} average` : ''],
    ];
    return [kept(`t${JSON.stringify(tiles)}`, () => el('div.tiles', tiles.map((t) => tile(...t)))), requestsCard(page)];
  }

  // ---- storage ----------------------------------------------------------------

  function typeGroup(type) {
    const t = str(type).toLowerCase();
    const found = TYPE_GROUPS.find(([word]) => t.includes(word));
    return found ? found[1] : 'other';
  }

  function typesCard(files) {
    const groups = new Map();
    for (const f of files) {
      const label = typeGroup(f.type);
      groups.set(label, (groups.get(label) || 0) + num(f.stored));
    }
    const sorted = [...groups].sort((a, b) => b[1] - a[1]);
    const total = sorted.reduce((sum, [, bytes]) => sum + bytes, 0);
    const bar = el('div.typebar', sorted.map(([label, bytes], i) =>
      el('span.typebar-part', { class: `t${Math.min(i, 6)}`, title: `${label} ${fmt.bytes(bytes)}`, css: { 'flex-grow': String(total > 0 ? bytes / total : 1) } })));
    const legend = el('div.legend', sorted.map(([label, bytes], i) =>
      el('span.legend-item', { data: { group: label } }, el('span.swatch', { class: `t${Math.min(i, 6)}` }),
        el('span.legend-label', { text: label }), el('span.legend-size', { text: fmt.bytes(bytes) }))));
    return card('Stored bytes by type', null, bar, legend);
  }

  function drawStorage(s) {
    const tab = s.tab && typeof s.tab === 'object' ? s.tab : null;
    const trust = obj(tab && tab.trust);
    if (str(trust.kind) !== 'sol') return notOnChain(tab);
    const inspection = obj(s.site);
    const data = inspection.data && typeof inspection.data === 'object' ? inspection.data : null;
    if (!data) {
      if (str(inspection.status) === 'error' && str(inspection.error)) return card('Storage', null, failure(inspection.error));
      return waiting('Reading blob accounts\u2026');
    }
    if (!data.storage || typeof data.storage !== 'object') {
      if (str(inspection.storageError)) return card('Storage', null, failure(inspection.storageError));
      return waiting('Reading blob accounts\u2026');
    }
    const storage = data.storage;
    const totals = obj(storage.totals);
    const rent = obj(storage.rent);
    const files = list(storage.files).filter((f) => f && typeof f === 'object');
    const versions = list(data.versions).filter((v) => v && typeof v === 'object');
    const versionLamports = versions.reduce((sum, v) => sum + num(v.lamports), 0);
    const rentTotal = num(rent.blobs) + num(rent.site) + versionLamports;
    const missing = num(totals.missing);
    const raw = num(totals.raw);
    const manifestBlobs = num(totals.manifestBlobs);
    const own = list(storage.writers).filter((w) => w && w.own === true).reduce((sum, w) => sum + num(w.count), 0);
    const others = list(storage.writers).filter((w) => w && typeof w === 'object' && w.own !== true);
    return [
      el('div.tiles.four',
        tile('Files', fmt.int(totals.files), `${fmt.bytes(raw)} uncompressed`),
        tile('Stored on-chain', fmt.bytes(num(totals.stored)), `${raw > 0 ? fmt.pct(num(totals.stored), raw) : '\u2013'} of raw after brotli`),
        tile('Blobs', fmt.int(totals.blobs), missing > 0 ? `${fmt.int(missing)} missing` : 'all sealed', missing > 0),
        tile('Rent locked', fmt.sol(rentTotal, 4), 'SOL in site, versions, blobs')),
      typesCard(files),
      card('Rent deposits', null, el('dl.kv',
        el('dt', { text: 'blobs' }), el('dd', { text: `${fmt.sol(num(rent.blobs), 6)} SOL` }),
        el('dt', { text: 'site' }), el('dd', { text: `${fmt.sol(num(rent.site), 6)} SOL` }),
        el('dt', { text: 'versions' }), el('dd', { text: `${fmt.sol(versionLamports, 6)} SOL (${plural(versions.length, 'account')})` }),
        el('dt', { text: 'manifest' }), el('dd', { text: `${fmt.bytes(num(totals.manifestBytes))} in ${plural(manifestBlobs, 'blob')}` }))),
      card('Files', el('span.count', { text: fmt.int(files.length) }),
        el('table.files',
          el('thead', el('tr', el('th', { text: 'path' }), el('th', { text: 'enc' }), el('th.num', { text: 'raw' }),
            el('th.num', { text: 'stored' }), el('th.num', { text: 'blobs' }))),
          el('tbody', files.map((f) => el('tr',
            el('td.f-path', kit.text(str(f.path), { class: 'clip', title: `${str(f.path)} \u00b7 ${str(f.type)}` })),
            el('td.f-enc', kit.text(str(f.encoding) || '\u2013', { title: false })),
            el('td.num', { text: fmt.bytes(f.size) }),
            el('td.num', { text: fmt.bytes(f.stored) }),
            el('td.num', { text: fmt.int(f.blobs) })))))),
      card('Uploaded by', null,
        el('div.rows',
          el('div.wrow', el('span.wrow-who', { text: 'this site\u2019s authority' }), el('span.wrow-count', { text: plural(own, 'blob') })),
          others.map((w) => el('div.wrow', el('span.wrow-who', { text: 'someone else' }), pill('shared', 'purple'),
            address(w.address), el('span.wrow-count', { text: plural(num(w.count), 'blob') })))),
        others.length === 0 ? el('p.card-note', { text: 'Blobs are content-addressed, so identical bytes uploaded by any site are reused for free.' }) : null),
    ];
  }

  // ---- frame ------------------------------------------------------------------

  // Each section's drawing: a node or a list of them, from the snapshot.
  // The chain and the wallet live in files of their own (chain.js,
  // wallet.js), which register their drawing through `sidebar.register`.
  const parts = new Map();
  const DRAWERS = {
    site: drawSite,
    page: drawPage,
    storage: drawStorage,
    chain: (s) => (parts.has('chain') ? parts.get('chain')(s) : []),
    wallet: (s) => (parts.has('wallet') ? parts.get('wallet')(s) : []),
  };

  function bodyHasTyping() {
    const active = document.activeElement;
    return active instanceof Element && active.classList.contains('field') && $('body').contains(active);
  }

  function redraw() {
    const s = view.snapshot;
    if (!s) return;
    const typing = bodyHasTyping();
    const section = Object.prototype.hasOwnProperty.call(DRAWERS, s.section) ? s.section : 'site';
    const tabId = s.tab && typeof s.tab === 'object' ? s.tab.id : null;
    const key = `${section}:${tabId === null || tabId === undefined ? '' : tabId}`;
    const body = $('body');
    const previous = view.shownKey;
    // The scroll offset is read before anything is written, from the layout
    // already made, and written only when another body comes: a body drawn
    // again in place keeps its own.
    const moving = !typing && key !== previous;
    if (moving && previous !== null) view.scroll.set(previous, body.scrollTop);

    document.documentElement.classList.toggle('still', s.still === true);
    drawHeader(s);
    drawSwitcher();
    if (typing) return;

    const copied = view.copied !== null && view.copied.until > Date.now() ? view.copied.value : null;
    view.marks = JSON.stringify([s.explorer, s.cluster, s.endpoint, copied]);
    rows.last = rows.next;
    rows.next = new Map();
    if (body.dataset.section !== section) body.dataset.section = section;
    kit.fill(body, DRAWERS[section](s));
    rows.last.clear();
    if (moving) body.scrollTop = view.scroll.get(key) || 0;
    if (previous !== null && key !== previous) {
      const sameSection = previous.slice(0, previous.indexOf(':')) === section;
      if (sameSection && s.still !== true) body.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 200, easing: 'ease-out' });
    }
    view.shownKey = key;
  }

  function onSnapshot(snapshot) {
    if (!snapshot || typeof snapshot !== 'object') return;
    view.snapshot = snapshot;
    if (view.picked !== null && snapshot.section === view.picked) view.picked = null;
    redraw();
  }

  function pick(section) {
    view.picked = section;
    drawSwitcher();
    vorlen.send('sidebar:set', { open: true, section });
  }

  function copy(target) {
    const value = target.dataset.copy;
    vorlen.send('clipboard', value);
    view.copied = { value, from: target.tagName === 'BUTTON' ? 'button' : 'text', until: Date.now() + COPIED_MS };
    redraw();
    setTimeout(redraw, COPIED_MS + 50);
  }

  // One listener for every mark: copy chips and explorer marks act first,
  // so a click on either inside a version row does not also pin it.
  function activate(target) {
    const copyTarget = target.closest('[data-copy]');
    if (copyTarget) {
      copy(copyTarget);
      return true;
    }
    const open = target.closest('[data-open]');
    if (open) {
      vorlen.send('tab:open', open.dataset.open);
      return true;
    }
    const go = target.closest('[data-go]');
    if (go && $('body').contains(go)) {
      vorlen.send('nav:go', go.dataset.go);
      return true;
    }
    return false;
  }

  function build() {
    kit.fill($('close'), kit.icon('close'));
    kit.fill($('refresh'), kit.icon('reload'));
    const switcher = $('switcher');
    for (const [section, label] of SECTIONS)
      switcher.append(el('button.seg', { type: 'button', text: label, data: { section }, attrs: { role: 'tab' } }));
    switcher.addEventListener('click', (event) => {
      const button = event.target instanceof Element ? event.target.closest('button[data-section]') : null;
      if (button) pick(button.dataset.section);
    });
    $('close').addEventListener('click', () => vorlen.send('sidebar:set', { open: false }));
    $('refresh').addEventListener('click', () => vorlen.send('sidebar:refresh'));
    document.addEventListener('click', (event) => {
      if (event.target instanceof Element && activate(event.target)) event.preventDefault();
    });
    document.addEventListener('keydown', (event) => {
      if ((event.key === 'Enter' || event.key === ' ') && event.target instanceof Element
        && event.target.matches('[data-copy], [data-go]') && activate(event.target))
        event.preventDefault();
    });
    // A resize places the thumb without motion.
    window.addEventListener('resize', () => placeThumb(false));
    vorlen.on('sidebar:snapshot', onSnapshot);
  }

  // What the chain and wallet files draw with: the frame's marks, cards and
  // redraw, so every section shows an address, a copy or a pill alike.
  // The remote-call prefix some bridges put before a rejection's message
  // ("Error invoking remote method 'x': Error: "); this browser's bridge
  // puts none, so it is removed only where it is present.
  const REMOTE_PREFIX = /^Error invoking remote method '[^']*': (?:Error: )?/;
  function rejectionText(error) {
    const message = error instanceof Error ? error.message : String(error);
    return message.replace(REMOTE_PREFIX, '');
  }

  Object.defineProperty(window, 'sidebar', {
    enumerable: true,
    value: Object.freeze({
      register(name, draw) {
        parts.set(name, draw);
        if (view.snapshot && selectedSection() === name) redraw();
      },
      snapshot: () => view.snapshot,
      redraw,
      kept,
      setText,
      copiedBy: (value) => (isCopied(value) ? view.copied.from : null),
      anyCopied: () => view.copied !== null && view.copied.until > Date.now(),
      copyChip,
      address,
      explorerMark,
      pill,
      card,
      note,
      waiting,
      failure,
      tile,
      rejectionText,
      COPIED_MS,
    }),
  });

  build();
})();
