// The sidebar's chain section: the live figures of the tab's cluster and
// the RPC endpoints of every cluster, which the user may add, edit, order,
// remove or reset. The page only asks: every change is an "rpc:update"
// request, and the list it shows is always the snapshot's.
//
// Endpoint URLs, versions and error texts come from RPC nodes and from what
// the user typed: they are drawn as text, never as markup.
'use strict';
(() => {
  const el = (...args) => kit.el(...args);
  const obj = (v) => (v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {});
  const list = (v) => (Array.isArray(v) ? v : []);
  const str = (v) => (typeof v === 'string' ? v : '');
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const last = (values) => (values.length ? num(values[values.length - 1]) : 0);
  const DOT = ' \u00b7 ';

  // What the RPC card remembers while the page lives.
  const state = {
    cluster: null,
    editing: null,
    draft: '',
    status: null,
    busy: false,
  };

  function shownCluster(s) {
    const rpc = obj(s.rpc);
    return state.cluster !== null && Object.prototype.hasOwnProperty.call(rpc, state.cluster) ? state.cluster : str(s.cluster);
  }

  // The figures belong to the tab's cluster only: a record of another one
  // (read before the tab moved) is treated as none yet.
  function chainOf(s) {
    const chain = s.chain && typeof s.chain === 'object' ? s.chain : null;
    if (!chain) return null;
    if (typeof chain.cluster === 'string' && chain.cluster !== str(s.cluster)) return null;
    return chain;
  }

  // ---- actions ----------------------------------------------------------------

  function act(cluster, action, { index, endpoint } = {}) {
    if (state.busy) return;
    state.busy = true;
    state.status = action === 'add' || action === 'edit'
      ? { cluster, tone: '', text: `Checking ${endpoint}\u2026` } : null;
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    const data = { cluster, action };
    if (index !== undefined) data.index = index;
    if (endpoint !== undefined) data.endpoint = endpoint;
    sidebar.redraw();
    vorlen.invoke('rpc:update', data).then((answer) => {
      state.status = { cluster, tone: 'ok', text: str(obj(answer).message) };
      state.editing = null;
      if (action === 'add') state.draft = '';
    }, (error) => {
      state.status = { cluster, tone: 'bad', text: sidebar.rejectionText(error) };
    }).finally(() => {
      state.busy = false;
      sidebar.redraw();
    });
  }

  function add(cluster) {
    act(cluster, 'add', { endpoint: state.draft.trim() });
  }

  function save(cluster) {
    const editing = state.editing;
    if (!editing) return;
    act(cluster, 'edit', { index: editing.index, endpoint: editing.value.trim() });
  }

  function endEdit() {
    state.editing = null;
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    sidebar.redraw();
  }

  // ---- the RPC card -----------------------------------------------------------

  function focusField(selector) {
    const field = document.querySelector(`#body ${selector}`);
    if (field instanceof HTMLInputElement) {
      field.focus();
      field.select();
    }
  }

  function healthPill(probe) {
    if (!probe) return null;
    if (probe.ok === true) return sidebar.pill(`${Math.round(num(probe.pingMs))} ms`, 'green');
    return sidebar.pill('down', 'red');
  }

  function statsLine(stats, probe, maxSlot) {
    const calls = num(stats.calls);
    const average = calls > 0 ? `${fmt.int(Math.round(num(stats.totalMs) / calls))} ms` : '\u2013';
    let line = `${fmt.int(calls)} calls${DOT}${average} avg${DOT}${fmt.int(num(stats.errors))} errors`;
    if (probe && probe.ok === true && maxSlot !== null && num(probe.slot) < maxSlot)
      line += `${DOT}${fmt.int(maxSlot - num(probe.slot))} slots behind`;
    if (probe && probe.ok !== true && str(probe.error)) line += `${DOT}${probe.error}`;
    return line;
  }

  function editRow(cluster, index) {
    const field = el('input.field.erow-field', {
      type: 'text', value: state.editing.value, spellcheck: false, attrs: { 'aria-label': 'Endpoint URL' },
      on: {
        input: (event) => { state.editing.value = event.target.value; },
        keydown: (event) => {
          if (event.key === 'Enter') { event.preventDefault(); save(cluster); }
          if (event.key === 'Escape') { event.preventDefault(); endEdit(); }
        },
      },
    });
    return el('div.erow.editing', { data: { index } },
      field,
      el('div.erow-tools.shown',
        el('button.btn.primary', { type: 'button', text: 'Save', disabled: state.busy, on: { click: () => save(cluster) } }),
        el('button.btn', { type: 'button', text: 'Cancel', on: { click: endEdit } })));
  }

  function endpointRow(cluster, config, url, index, live) {
    const endpoints = list(config.endpoints);
    if (state.editing && state.editing.cluster === cluster && state.editing.index === index) return editRow(cluster, index);
    const probe = live ? live.probes.get(url) || null : null;
    const stats = live ? live.stats.get(url) || {} : {};
    const tools = config.locked === true ? null : el('div.erow-tools',
      index > 0 ? el('button.btn.quiet', { type: 'button', text: 'Make primary', on: { click: () => act(cluster, 'primary', { index }) } }) : null,
      el('button.btn.quiet', {
        type: 'button', text: 'Edit',
        on: { click: () => { state.editing = { cluster, index, value: url }; sidebar.redraw(); focusField('.erow-field'); } },
      }),
      el('button.btn.quiet', {
        type: 'button', text: 'Remove', disabled: endpoints.length <= 1,
        on: { click: () => act(cluster, 'remove', { index }) },
      }));
    return el('div.erow', { data: { index } },
      el('div.erow-head',
        kit.text(url, { class: 'erow-url clip' }),
        index === 0 && endpoints.length > 1 ? sidebar.pill('primary', 'purple') : null,
        healthPill(probe)),
      live ? el('div.erow-line', kit.text(statsLine(stats, probe, live.maxSlot), { title: false })) : null,
      tools);
  }

  // Probes and call statistics, by endpoint, of a chain record without
  // error; only for the tab's own cluster.
  function liveData(s, cluster) {
    const chain = chainOf(s);
    if (!chain || cluster !== str(s.cluster) || typeof chain.error === 'string') return null;
    const probes = new Map();
    let maxSlot = null;
    for (const probe of list(chain.endpoints)) {
      if (!probe || typeof probe !== 'object') continue;
      probes.set(str(probe.endpoint), probe);
      if (probe.ok === true && typeof probe.slot === 'number' && (maxSlot === null || probe.slot > maxSlot)) maxSlot = probe.slot;
    }
    // The statistics come as a list of records, each naming its endpoint,
    // as the probes do.
    const stats = new Map();
    for (const record of list(chain.endpointStats))
      if (record && typeof record === 'object' && typeof record.endpoint === 'string') stats.set(record.endpoint, record);
    return { probes, stats, maxSlot };
  }

  function addField(cluster) {
    return el('div.eadd',
      el('input.field', {
        type: 'text', value: state.draft, spellcheck: false, placeholder: `https://\u2026 another ${cluster} RPC`,
        attrs: { 'aria-label': `Add a ${cluster} RPC endpoint` },
        on: {
          input: (event) => { state.draft = event.target.value; },
          keydown: (event) => {
            if (event.key === 'Enter') { event.preventDefault(); add(cluster); }
          },
        },
      }),
      el('button.btn', { type: 'button', text: state.busy ? 'Checking\u2026' : 'Add', disabled: state.busy, on: { click: () => add(cluster) } }));
  }

  function rpcCard(s) {
    const rpc = obj(s.rpc);
    const cluster = shownCluster(s);
    const config = obj(rpc[cluster]);
    const endpoints = list(config.endpoints).map(str);
    const live = liveData(s, cluster);
    const locked = config.locked === true;
    const tabCluster = str(s.cluster);
    const status = state.status && state.status.cluster === cluster ? state.status : null;
    const switcher = el('div.eclusters', Object.keys(rpc).map((name) => el('button.btn.quiet', {
      type: 'button', text: name, class: name === cluster ? 'on' : '', data: { cluster: name },
      attrs: { 'aria-pressed': name === cluster ? 'true' : 'false' },
      on: { click: () => { state.cluster = name; state.editing = null; sidebar.redraw(); } },
    })));
    const noteText = (cluster !== tabCluster ? `Live health is shown for ${tabCluster}, the cluster of this tab. ` : '')
      + `New endpoints must answer and report ${cluster}'s genesis hash before they are saved. Mutable accounts are `
      + 'read from every endpoint and must match, so each one you add is another witness. Open pages pick up the '
      + 'list when reloaded.';
    return el('section.card.rpc-card',
      el('h2.label', el('span', { text: 'RPC endpoints' }), el('span.count', { text: fmt.int(endpoints.length) }),
        el('span.note', { text: endpoints.length > 1 ? 'all must agree' : 'single endpoint' })),
      switcher,
      el('div.erows', endpoints.map((url, index) => endpointRow(cluster, config, url, index, live))),
      locked
        ? el('p.card-note.elocked', { text: `Set by VORLEN_RPC_${cluster.toUpperCase()} for this session.` })
        : addField(cluster),
      status && status.text ? el('p.card-note.estatus', { class: status.tone, text: status.text }) : null,
      el('p.card-note.enote', { text: noteText }),
      config.custom === true && !locked
        ? el('button.link.ereset', { type: 'button', text: 'Reset to default', on: { click: () => act(cluster, 'reset') } })
        : null);
  }

  // ---- the live figures ---------------------------------------------------------

  function epochCard(chain) {
    const epoch = obj(chain.epoch);
    const inEpoch = num(epoch.slotsInEpoch);
    const progress = inEpoch > 0 ? num(epoch.slotIndex) / inEpoch : 0;
    const percent = `${(Math.min(1, Math.max(0, progress)) * 100).toFixed(1)}%`;
    const version = str(chain.version);
    return el('section.card',
      el('h2.label', el('span', { text: `Epoch ${fmt.int(num(epoch.epoch))}` }), el('span.note.epoch-pct', { text: percent })),
      el('div.ebar', el('span.ebar-fill', { css: { width: percent } })),
      el('p.card-note.eline',
        `slot ${fmt.int(num(epoch.slotIndex))} of ${fmt.int(inEpoch)}`,
        version ? [DOT, kit.text(`agave ${version}`, { title: false })] : null));
  }

  function throughputCard(chain) {
    const tps = list(chain.tps).map(num);
    const head = el('h2.label', el('span', { text: 'Throughput' }),
      el('span.note', { text: `last ${fmt.int(tps.length)} samples` }));
    if (tps.length === 0)
      return el('section.card', head,
        el('p.card-text.dim', { text: 'No performance samples yet. Validators publish one a minute.' }));
    const spark = fmt.sparkline(tps, { width: 300, height: 40 });
    return el('section.card', head,
      el('div.espark', spark),
      el('div.eline2',
        el('span', { text: `max ${fmt.int(Math.round(Math.max(...tps)))} TPS` }),
        el('span', { text: `${last(list(chain.slotsPerSecond)).toFixed(2)} slots/s` })));
  }

  function pageCard(s, chain) {
    const tab = s.tab && typeof s.tab === 'object' ? s.tab : null;
    const trust = obj(tab && tab.trust);
    const info = obj(trust.info);
    if (str(trust.kind) !== 'sol' || typeof info.readSlot !== 'number') return null;
    return sidebar.card('This page', null, el('dl.kv',
      el('dt', { text: 'read at' }), el('dd', { text: `slot ${fmt.int(info.readSlot)}` }),
      el('dt', { text: 'age' }), el('dd', { text: `${fmt.int(Math.max(0, num(chain.slot) - info.readSlot))} slots` }),
      el('dt', { text: 'commitment' }), el('dd', { text: 'confirmed' })));
  }

  function drawChain(s) {
    const cluster = str(s.cluster);
    const chain = chainOf(s);
    if (!chain) return [sidebar.waiting(`Polling ${cluster}\u2026`), rpcCard(s)];
    if (typeof chain.error === 'string')
      return [sidebar.card(cluster, null, sidebar.failure(chain.error)), rpcCard(s)];
    const tps = list(chain.tps).map(num);
    const average = tps.length ? tps.reduce((a, b) => a + b, 0) / tps.length : 0;
    return [
      el('div.tiles.chain-tiles',
        sidebar.tile('Slot', fmt.int(num(chain.slot)), `block height ${fmt.int(num(chain.blockHeight))}`),
        sidebar.tile('TPS', fmt.int(Math.round(last(tps))),
          `${fmt.int(Math.round(average))} avg${DOT}${fmt.int(Math.round(last(list(chain.nonVoteTps))))} non-vote`)),
      epochCard(chain),
      throughputCard(chain),
      rpcCard(s),
      pageCard(s, chain),
    ];
  }

  sidebar.register('chain', drawChain);
})();
