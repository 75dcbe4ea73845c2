// The chrome: tab strip, toolbar, address bar with its suggestions, find bar,
// reading-style popover and the frame of the approval dialog, across the top
// of the window.
//
// It keeps no browser state. Every "chrome:snapshot" is drawn as it comes and
// every user action is posted to the native side; only what is purely visual
// lives here (whether the address is being edited, the last suggestions, which
// popups are open). Titles, addresses, labels and every other text of the
// snapshot come from outside and go in as text, through the kit.
'use strict';
(() => {
  const { el, icon, text, image, fill } = kit;
  const $ = (id) => document.getElementById(id);
  const root = document.documentElement;

  // ---- state ----------------------------------------------------------------

  const state = {
    stylesOpen: false,
    lastActiveId: null,
    snap: null,
    editing: false,
    suggest: null,
    selected: 0,
    findOpen: false,
    findOpenedAt: 0,
    dragId: null,
    suggestToken: 0,
  };
  // The last overlay wish sent to the native side.
  let overlayWish = false;
  // One entry per tab id: {node, iconBox, title, mark, tooltip}.
  const tabNodes = new Map();
  // Counts the strip's draws: an entry carries the turn of the last draw
  // whose snapshot still held its tab.
  let drawTurn = 0;
  let drawnOnce = false;
  let findHideTimer = 0;
  let leaveTimer = 0;
  let scrimTimer = 0;

  const NARROW_AFTER = 9;
  const TAB_WIDTH = 216;
  const TAB_MIN_WIDTH = 42;
  // How far the active tab's feet reach beyond it on each side.
  const TAB_FEET = 9;
  const POPUP_TOP = 80;
  const STYLES_WIDTH = 330;
  const FIND_GRACE_MS = 500;
  const FIND_HIDE_MS = 180;
  const LEAVE_MS = 120;

  const send = (channel, data) => vorlen.send(channel, data);
  const still = () => !state.snap || state.snap.still === true;
  const animating = () => drawnOnce && !still();
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const member = (object, name) => (isObject(object) ? object[name] : undefined);
  const textOf = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

  // Writes only what changed, so an unchanged snapshot touches nothing.
  function setText(node, value) {
    if (node.textContent !== value) node.textContent = value;
  }
  function setTitle(node, value) {
    if (node.title !== value) node.title = value;
  }
  function setClass(node, name, on) {
    if (node.classList.contains(name) !== on) node.classList.toggle(name, on);
  }
  function setHidden(node, hidden) {
    if (node.hidden !== hidden) node.hidden = hidden;
  }
  function setIcon(node, name) {
    if (node.dataset.icon === name) return;
    node.dataset.icon = name;
    fill(node, icon(name));
  }

  // ---- elements -------------------------------------------------------------

  const tabs = $('tabs');
  const address = $('address');
  const badge = $('badge');
  const findInput = $('find-input');
  const findbar = $('findbar');
  const scrim = $('scrim');
  const suggestList = $('suggest');
  const stylesBox = $('styles');
  const approvalBox = $('approval');

  setIcon($('new-tab'), 'plus');
  setIcon($('back'), 'back');
  setIcon($('forward'), 'forward');
  setIcon($('reload'), 'reload');
  setIcon($('home'), 'home');
  setIcon($('style-button'), 'type');
  setIcon($('sidebar-toggle'), 'sidebar');
  setIcon($('find-prev'), 'up');
  setIcon($('find-next'), 'down');
  setIcon($('find-close'), 'close');
  findbar.querySelector('.find-icon').append(icon('search'));

  const badgeIcon = el('span.badge-icon');
  const badgeLabel = el('span.badge-label.sc');
  badge.append(badgeIcon, badgeLabel);
  const zoomButton = $('zoom');
  const clusterDot = el('span.dot');
  const clusterName = el('span.cluster-name.sc');
  $('cluster').append(clusterDot, clusterName);
  const walletButton = $('wallet');
  const walletText = el('span.wallet-text');
  walletButton.append(icon('wallet'), walletText);
  const appearanceButton = $('appearance');
  const appearanceDot = el('span.source-dot');
  let appearanceKey = '';

  // ---- tabs -----------------------------------------------------------------

  // A strip drawn whole (the first snapshot, or one whose tabs are all new)
  // makes dozens of tabs and icons at once: each is a copy of a model made
  // the first time, which costs a fraction of building it element by
  // element.
  const models = new Map();
  function copyOf(key, make) {
    let model = models.get(key);
    if (!model) {
      model = make();
      models.set(key, model);
    }
    return model.cloneNode(true);
  }

  function kindGlyph(kind) {
    switch (kind) {
      case 'internal': return 'sol';
      case 'sol': return 'shield';
      case 'error': return 'alert';
      default: return 'globe';
    }
  }

  // The name of a tab's drawn icon (the spinner turns), or null for its
  // favicon.
  function tabGlyph(favicon, loading, kind) {
    if (loading && kind === 'loading') return 'spinner';
    if (favicon !== '') return null;
    return loading ? 'spinner' : kindGlyph(kind);
  }

  function tabDot(loading, kind, pinned) {
    if (loading) return null;
    if (kind === 'sol') return pinned ? 'pinned' : 'verified';
    if (kind === 'error') return 'error';
    return null;
  }

  // A tab keeps the icons and dots it has shown, so one that loads and
  // stops again and again puts the same nodes back rather than making new
  // ones each time. Favicons are made anew: one that fails to load puts its
  // fallback in its own place.
  function kept(entry, key, make) {
    let node = entry.parts.get(key);
    if (!node) {
      node = make();
      entry.parts.set(key, node);
    }
    return node;
  }

  // A tab's spinner turns only while some of it is in sight: with more
  // tabs than the strip shows, the ones scrolled out of it would otherwise
  // be stepped and repainted every frame for nobody. A spinner starts
  // still and is set turning once it is seen, so a strip of loading tabs
  // drawn at once starts only the ones in sight.
  const sight = new IntersectionObserver((seen) => {
    for (const s of seen) setClass(s.target, 'unseen', !s.isIntersecting);
  });

  // The models of a tab's icon and dot, one per glyph and dot.
  // The strip draws up to sixty of each at once: its icons are masked boxes.
  const glyphModel = (glyph) =>
    copyOf(glyph, () => (glyph === 'spinner' ? icon(glyph, { class: 'spin unseen', mask: true }) : icon(glyph, { mask: true })));
  const dotModel = (dot) => copyOf(`.${dot}`, () => el(`span.tab-dot.${dot}`));

  // A tab's spinner is watched for as long as the tab keeps it.
  function keptGlyph(entry, glyph) {
    return kept(entry, glyph, () => {
      const node = glyphModel(glyph);
      if (glyph === 'spinner') sight.observe(node);
      return node;
    });
  }

  function tabIcon(entry, favicon, loading, kind) {
    const glyph = tabGlyph(favicon, loading, kind);
    if (glyph === null) return image(favicon, { class: 'favicon', fallback: loading ? 'spinner' : kindGlyph(kind) });
    return keptGlyph(entry, glyph);
  }

  // What a tab shows besides its texts, as drawTab compares it.
  // Writes what a tab's icon and dot show (favicon, loading, kind, pinned)
  // into `into`; false when it held that already. Read field by field, so
  // that a tab left as it was allocates nothing: snapshots may come once a
  // frame, and the garbage of sixty tabs a frame brings collections into
  // later draws.
  function takeLook(into, tab) {
    const favicon = typeof tab.favicon === 'string' ? tab.favicon : '';
    const loading = tab.loading === true;
    const kind = typeof tab.kind === 'string' ? tab.kind : '';
    const pinned = tab.pinned === true;
    if (into.favicon === favicon && into.loading === loading && into.kind === kind && into.pinned === pinned) return false;
    into.favicon = favicon;
    into.loading = loading;
    into.kind = kind;
    into.pinned = pinned;
    return true;
  }

  // A tab is made once and then written over in place: its title as text,
  // its icon and dot only when what they show changes, so a snapshot that
  // renames every tab rebuilds none of them. What was last written is kept
  // beside the nodes, so a snapshot is compared without reading the page.
  //
  // A new tab is one copy of a model of the whole tab as it first shows:
  // its icon and dot, and its title and close button where the strip shows
  // them (a narrow strip shows no titles and only the active tab's close
  // button), active or not. A model is made the first time its look is
  // asked for, from the models of the parts, and there are a few dozen
  // looks at most, so a strip drawn whole copies one subtree per tab rather
  // than building each part in its place. A title or close button a tab
  // did not show at first is made the first time it shows it, and kept.
  function makeTab(tab, active, narrow) {
    const look = {};
    takeLook(look, tab);
    const glyph = tabGlyph(look.favicon, look.loading, look.kind);
    const dot = tabDot(look.loading, look.kind, look.pinned);
    const withTitle = !narrow;
    const withClose = !narrow || active;
    const node = copyOf(`tab ${glyph} ${dot} ${withTitle} ${withClose} ${active}`, () => {
      const model = copyOf('tab', () => {
        const bare = el('div.tab', { draggable: true }, el('span.tab-icon'));
        bare.setAttribute('role', 'tab');
        return bare;
      });
      model.setAttribute('aria-selected', String(active));
      if (active) model.classList.add('active');
      if (narrow) model.classList.add('narrow');
      fill(model.firstElementChild, glyph === null ? null : glyphModel(glyph), dot === null ? null : dotModel(dot));
      if (withTitle) model.append(titleModel());
      if (withClose) model.append(closeModel());
      return model;
    });
    if (tab.id !== null && tab.id !== undefined) node.setAttribute('data-id', String(tab.id));
    const iconBox = node.firstElementChild;
    const entry = { node, iconBox, title: withTitle ? iconBox.nextElementSibling : null,
      close: withClose ? node.lastElementChild : null, parts: new Map(), turn: drawTurn, text: textOf(tab.title),
      display: textOf(tab.display), active, ...look };
    if (glyph === null) iconBox.prepend(tabIcon(entry, look.favicon, look.loading, look.kind));
    else entry.parts.set(glyph, iconBox.firstElementChild);
    if (glyph === 'spinner') sight.observe(iconBox.firstElementChild);
    if (dot !== null) entry.parts.set(dot, iconBox.lastElementChild);
    if (entry.title) entry.title.textContent = entry.text;
    node.title = `${entry.text}\n${entry.display}`;
    return entry;
  }

  const titleModel = () => copyOf('title', () => text('', { class: 'tab-title', title: false }));
  const closeModel = () => copyOf('close', () => {
    const close = el('button.close', { type: 'button', title: 'Close tab (Ctrl+W)', tabIndex: -1 }, icon('close', { mask: true }));
    close.setAttribute('aria-label', 'Close tab');
    return close;
  });

  function showTitle(entry) {
    if (entry.title) return;
    entry.title = titleModel();
    entry.title.textContent = entry.text;
    entry.iconBox.after(entry.title);
  }

  function showClose(entry) {
    if (entry.close) return;
    entry.close = closeModel();
    entry.node.append(entry.close);
  }

  function drawTab(entry, tab) {
    const title = textOf(tab.title);
    const display = textOf(tab.display);
    const renamed = entry.text !== title;
    if (renamed) {
      entry.text = title;
      if (entry.title) entry.title.textContent = title;
    }
    if (renamed || entry.display !== display) {
      entry.display = display;
      entry.node.title = `${title}\n${display}`;
    }
    if (!takeLook(entry, tab)) return;
    const dot = tabDot(entry.loading, entry.kind, entry.pinned);
    fill(entry.iconBox, tabIcon(entry, entry.favicon, entry.loading, entry.kind),
      dot === null ? null : kept(entry, dot, () => dotModel(dot)));
  }

  function drawTabs(snap) {
    // The tabs are walked in place, each kept entry marked with this
    // draw's turn, rather than copied into a list and a set of ids: a
    // snapshot that changes one tab then allocates next to nothing.
    const list = Array.isArray(snap.tabs) ? snap.tabs : [];
    const turn = ++drawTurn;
    let count = 0;
    for (const tab of list) {
      if (!isObject(tab)) continue;
      count += 1;
      const entry = tabNodes.get(tab.id);
      if (entry) entry.turn = turn;
    }
    const narrow = count > NARROW_AFTER;
    const animate = animating();

    for (const [id, entry] of tabNodes) {
      if (entry.turn === turn) continue;
      tabNodes.delete(id);
      leave(entry, animate);
    }

    // The strip's children are walked in step with the list. New tabs
    // standing together go in at once, as one fragment, where the next
    // kept tab (or the end) stands.
    let cursor = tabs.firstElementChild;
    const skipLeaving = () => {
      while (cursor && cursor.classList.contains('leaving')) cursor = cursor.nextElementSibling;
    };
    let arriving = null;
    const entering = [];
    const putArriving = () => {
      if (arriving === null) return;
      skipLeaving();
      tabs.insertBefore(arriving, cursor);
      arriving = null;
    };
    for (const tab of list) {
      if (!isObject(tab)) continue;
      const active = tab.id === snap.activeId;
      let entry = tabNodes.get(tab.id);
      if (!entry) {
        entry = makeTab(tab, active, narrow);
        tabNodes.set(tab.id, entry);
        (arriving ??= document.createDocumentFragment()).append(entry.node);
        if (animate) entering.push(entry.node);
        continue;
      }
      const node = entry.node;
      if (entry.active !== active) {
        entry.active = active;
        setClass(node, 'active', active);
        node.setAttribute('aria-selected', String(active));
      }
      setClass(node, 'narrow', narrow);
      drawTab(entry, tab);
      if (!narrow) showTitle(entry);
      if (!narrow || active) showClose(entry);
      putArriving();
      skipLeaving();
      if (cursor !== node) tabs.insertBefore(node, cursor);
      else cursor = cursor.nextElementSibling;
    }
    putArriving();
    for (const node of entering) enter(node);
    if (snap.activeId !== revealedId || count !== revealedCount) {
      revealedId = snap.activeId;
      revealedCount = count;
      revealActiveSoon();
    }
  }

  // The active tab brought into sight once the strip has been laid out,
  // when it or the number of tabs changed; nothing moves while every tab
  // fits.
  let revealedId;
  let revealedCount = -1;
  let revealFrame = 0;
  function revealActiveSoon() {
    if (revealFrame) return;
    revealFrame = requestAnimationFrame(() => {
      revealFrame = 0;
      const entry = tabNodes.get(state.snap && state.snap.activeId);
      if (!entry || tabs.scrollWidth <= tabs.clientWidth) return;
      const box = tabs.getBoundingClientRect();
      const at = entry.node.getBoundingClientRect();
      if (at.left < box.left + TAB_FEET) tabs.scrollLeft -= box.left + TAB_FEET - at.left;
      else if (at.right > box.right - TAB_FEET) tabs.scrollLeft += at.right - (box.right - TAB_FEET);
    });
  }

  tabs.addEventListener('wheel', (event) => {
    if (tabs.scrollWidth <= tabs.clientWidth) return;
    event.preventDefault();
    tabs.scrollLeft += Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
  }, { passive: false });

  function enter(node) {
    node.classList.add('entering');
    const run = node.animate(
      [{ maxWidth: '0px', minWidth: '0px', opacity: 0 }, { maxWidth: `${TAB_WIDTH}px`, minWidth: `${TAB_MIN_WIDTH}px`, opacity: 1 }],
      { duration: 240, easing: 'cubic-bezier(0.2, 0.9, 0.25, 1)' });
    run.onfinish = run.oncancel = () => {
      node.classList.remove('entering');
      // It was brought into sight while it was still opening.
      if (node.classList.contains('active')) revealActiveSoon();
    };
  }

  function leave(entry, animate) {
    const node = entry.node;
    const spinner = entry.parts.get('spinner');
    if (spinner) sight.unobserve(spinner);
    if (!animate) {
      node.remove();
      return;
    }
    node.classList.add('leaving');
    const width = node.getBoundingClientRect().width;
    const run = node.animate(
      [{ maxWidth: `${width}px`, minWidth: `${width}px`, opacity: 1 }, { maxWidth: '0px', minWidth: '0px', opacity: 0 }],
      { duration: 180, easing: 'ease-in', fill: 'forwards' });
    run.onfinish = run.oncancel = () => node.remove();
  }

  const tabIdOf = (node) => {
    const tab = node && node.closest && node.closest('.tab');
    if (!tab || tab.classList.contains('leaving')) return null;
    const id = Number(tab.dataset.id);
    return Number.isFinite(id) ? id : null;
  };

  tabs.addEventListener('mousedown', (event) => {
    const id = tabIdOf(event.target);
    if (id === null) return;
    if (event.button === 1) {
      event.preventDefault();
      send('tab:close', id);
    } else if (event.button === 0 && !event.target.closest('.close')) {
      send('tab:activate', id);
    }
  });
  tabs.addEventListener('click', (event) => {
    if (!event.target.closest('.close')) return;
    const id = tabIdOf(event.target);
    if (id !== null) send('tab:close', id);
  });
  tabs.addEventListener('dragstart', (event) => {
    const id = tabIdOf(event.target);
    if (id === null) return;
    state.dragId = id;
    event.target.closest('.tab').classList.add('dragging');
    event.dataTransfer.effectAllowed = 'move';
    event.dataTransfer.setData('text/plain', '');
  });
  tabs.addEventListener('dragover', (event) => {
    const id = tabIdOf(event.target);
    if (state.dragId === null || id === null || id === state.dragId) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'move';
    for (const entry of tabNodes.values()) setClass(entry.node, 'drop-before', entry.node === event.target.closest('.tab'));
  });
  tabs.addEventListener('drop', (event) => {
    const id = tabIdOf(event.target);
    const list = state.snap && Array.isArray(state.snap.tabs) ? state.snap.tabs : [];
    const to = list.findIndex((tab) => isObject(tab) && tab.id === id);
    if (state.dragId !== null && id !== null && id !== state.dragId && to >= 0) {
      event.preventDefault();
      send('tab:move', { id: state.dragId, to });
    }
    endDrag();
  });
  tabs.addEventListener('dragend', endDrag);
  function endDrag() {
    state.dragId = null;
    for (const entry of tabNodes.values()) {
      setClass(entry.node, 'dragging', false);
      setClass(entry.node, 'drop-before', false);
    }
  }

  $('new-tab').addEventListener('click', () => send('tab:new'));

  // ---- toolbar --------------------------------------------------------------

  const BADGES = {
    loading: ['loading', 'spinner', 'resolving'],
    internal: ['internal', 'sol', 'vorlen'],
    error: ['error', 'alert', 'not verified'],
    web: ['web', 'globe', 'web'],
    insecure: ['insecure', 'alert', 'not secure'],
  };

  // (class, icon, label) of the trust badge.
  function trustBadge(trust) {
    const kind = member(trust, 'kind');
    if (kind === 'sol') {
      const info = member(trust, 'info');
      const served = member(info, 'served');
      const version = textOf(member(served, 'version'));
      if (member(served, 'pinned') === true) return ['pinned', 'pin', `version ${version}, pinned`];
      if (member(member(info, 'site'), 'frozen') === true) return ['frozen', 'lock', 'immutable'];
      return ['verified', 'shield', `verified \u00b7 v${version}`];
    }
    if (kind === 'web') return member(trust, 'secure') === true ? BADGES.web : BADGES.insecure;
    return BADGES[kind] || BADGES.loading;
  }

  const CLUSTER_COLOURS = { mainnet: 'green', devnet: 'purple', localnet: 'amber' };

  function drawToolbar(snap) {
    const nav = snap.nav;
    if (isObject(nav)) {
      $('back').disabled = nav.canGoBack !== true;
      $('forward').disabled = nav.canGoForward !== true;
      const loading = nav.loading === true;
      const reload = $('reload');
      setIcon(reload, loading ? 'stop' : 'reload');
      setTitle(reload, loading ? 'Stop' : 'Reload (Ctrl+R)');
      reload.setAttribute('aria-label', loading ? 'Stop' : 'Reload');
      if (!state.editing && address.value !== textOf(nav.display)) address.value = textOf(nav.display);
      const zoom = typeof nav.zoom === 'number' ? nav.zoom : 1;
      const plain = Math.abs(zoom - 1) < 0.001;
      setHidden(zoomButton, plain);
      if (!plain) setText(zoomButton, `${Math.round(zoom * 100)}%`);
      setClass($('progress'), 'running', loading);
    }

    const [kind, glyph, label] = trustBadge(snap.trust);
    if (badge.dataset.kind !== kind) {
      badge.className = kind;
      badge.dataset.kind = kind;
    }
    setIcon(badgeIcon, glyph);
    setClass(badgeIcon, 'spin', kind === 'loading');
    setText(badgeLabel, label);

    const cluster = textOf(snap.cluster);
    setText(clusterName, cluster);
    const colour = CLUSTER_COLOURS[cluster] || 'gray';
    if (clusterDot.dataset.colour !== colour) {
      clusterDot.className = `dot ${colour}`;
      clusterDot.dataset.colour = colour;
    }

    const wallet = snap.wallet;
    const walletAddress = member(wallet, 'address');
    const hasWallet = typeof walletAddress === 'string' && walletAddress !== '';
    setClass(walletButton, 'empty', !hasWallet);
    setText(walletText, hasWallet
      ? `\u25ce ${fmt.sol(member(wallet, 'balance'), 3)} \u00b7 ${fmt.short(walletAddress)}`
      : 'wallet');

    const sidebar = snap.sidebar;
    setClass($('sidebar-toggle'), 'on', member(sidebar, 'open') === true);
    $('sidebar-toggle').setAttribute('aria-pressed', String(member(sidebar, 'open') === true));

    const style = isObject(snap.style) ? snap.style : {};
    const button = $('style-button');
    setHidden(button, style.available !== true);
    setClass(button, 'styled', style.available === true && style.id !== 'site');
    setClass(button, 'on', state.stylesOpen);
    setTitle(button, `Reading style: ${styleName(style)}`);
  }

  function styleEntry(style, id) {
    const list = Array.isArray(style.styles) ? style.styles : [];
    return list.find((entry) => isObject(entry) && entry.id === id) || null;
  }
  function styleName(style) {
    const entry = styleEntry(style, style.id);
    return entry ? textOf(entry.name) : "the site's own";
  }

  $('back').addEventListener('click', () => send('nav:back'));
  $('forward').addEventListener('click', () => send('nav:forward'));
  $('reload').addEventListener('click', () => {
    const nav = state.snap && state.snap.nav;
    send(isObject(nav) && nav.loading === true ? 'nav:stop' : 'nav:reload');
  });
  $('home').addEventListener('click', () => send('nav:home'));
  $('home').addEventListener('auxclick', (event) => {
    if (event.button !== 1) return;
    event.preventDefault();
    send('tab:new');
  });
  badge.addEventListener('click', () => send('sidebar:toggle', 'site'));
  walletButton.addEventListener('click', () => send('sidebar:toggle', 'wallet'));
  $('sidebar-toggle').addEventListener('click', () => {
    const open = member(state.snap && state.snap.sidebar, 'open') === true;
    send('sidebar:set', { open: !open });
  });
  zoomButton.addEventListener('click', () => send('zoom', 0));
  appearanceButton.addEventListener('click', () => send('appearance:toggle'));
  appearanceButton.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    send('appearance:menu');
  });

  // ---- appearance -----------------------------------------------------------

  function drawAppearance(snap) {
    const appearance = isObject(snap.appearance) ? snap.appearance : {};
    const dark = appearance.dark === true;
    const system = appearance.source === 'system';
    const key = `${appearance.source}|${dark}`;
    if (key === appearanceKey) return;
    appearanceKey = key;
    appearanceButton.dataset.icon = dark ? 'moon' : 'sun';
    fill(appearanceButton, icon(appearanceButton.dataset.icon), system ? appearanceDot : null);
    const following = system ? `Following the system (${dark ? 'dark' : 'light'}). ` : '';
    appearanceButton.title = `${following}Switch to ${dark ? 'light' : 'dark'} mode (Ctrl+Shift+L); right-click to choose`;
  }

  // ---- address bar and suggestions -------------------------------------------

  function displayText() {
    const nav = state.snap && state.snap.nav;
    return isObject(nav) ? textOf(nav.display) : '';
  }

  function rowsOf(reply) {
    if (!isObject(reply)) return [];
    const rows = [];
    const top = reply.top;
    if (isObject(top)) {
      rows.push({ kind: textOf(top.kind), url: top.url, title: textOf(top.label), subtitle: textOf(top.display),
        typed: true, favicon: null, verified: false, frozen: false });
    }
    for (const match of Array.isArray(reply.matches) ? reply.matches : []) {
      if (!isObject(match)) continue;
      rows.push({ kind: 'history', url: match.url, title: textOf(match.title) || textOf(match.display),
        subtitle: textOf(match.display), typed: false, favicon: match.favicon, verified: match.verified === true,
        frozen: match.frozen === true });
    }
    return rows;
  }

  function rowIcon(row) {
    const glyph = row.kind === 'sol' ? 'shield' : row.kind === 'invalid' ? 'alert' : row.kind === 'history' ? 'history' : 'globe';
    if (typeof row.favicon === 'string' && row.favicon !== '') return image(row.favicon, { class: 'favicon', fallback: glyph });
    return icon(glyph);
  }

  function drawSuggestions() {
    const rows = state.editing ? rowsOf(state.suggest) : [];
    const show = rows.length > 0;
    if (!show) {
      setHidden(suggestList, true);
      if (suggestList.firstChild) suggestList.replaceChildren();
      return;
    }
    if (state.selected >= rows.length) state.selected = 0;
    fill(suggestList, rows.map((row, index) => {
      const node = el('div.row', {
        class: [row.kind, row.verified || row.kind === 'sol' ? 'trusted' : '', index === state.selected ? 'selected' : ''],
        id: `suggest-${index}`,
        on: {
          mousedown: (event) => {
            event.preventDefault();
            choose(row);
          },
        },
      },
      el('span.row-icon', rowIcon(row)),
      el('span.row-text', text(row.title, { class: 'row-title' }), text(row.subtitle, { class: 'row-subtitle' })),
      row.frozen ? el('span.row-tag.sc', { text: 'immutable' }) : row.verified ? el('span.row-tag.sc', { text: 'on-chain' }) : null);
      node.setAttribute('role', 'option');
      node.setAttribute('aria-selected', String(index === state.selected));
      return node;
    }));
    address.setAttribute('aria-activedescendant', `suggest-${state.selected}`);
    setHidden(suggestList, false);
    placeSuggestions();
  }

  function placeSuggestions() {
    if (suggestList.hidden) return;
    const box = address.getBoundingClientRect();
    suggestList.style.setProperty('left', `${box.left}px`);
    suggestList.style.setProperty('width', `${box.width}px`);
    suggestList.style.setProperty('top', `${POPUP_TOP}px`);
  }

  function startEditing() {
    clearTimeout(leaveTimer);
    state.editing = true;
  }

  // Editing stops without a word to the native side: the snapshot being
  // drawn puts the address back.
  function dropEditing() {
    if (!state.editing) return;
    clearTimeout(leaveTimer);
    state.editing = false;
    state.suggest = null;
    state.selected = 0;
    address.removeAttribute('aria-activedescendant');
    if (document.activeElement === address) address.blur();
  }

  function endEditing() {
    clearTimeout(leaveTimer);
    state.editing = false;
    state.suggest = null;
    state.selected = 0;
    address.removeAttribute('aria-activedescendant');
    address.value = displayText();
    drawPopups();
  }

  async function askSuggestions() {
    const token = ++state.suggestToken;
    const typed = address.value;
    let reply = null;
    if (typed.trim() !== '') {
      try {
        reply = await vorlen.invoke('nav:suggest', typed);
      } catch {
        reply = null;
      }
    }
    if (token !== state.suggestToken || !state.editing) return;
    state.suggest = reply;
    state.selected = 0;
    drawPopups();
  }

  // A history row goes to its own address; the typed row, or no row, sends
  // the text as typed, so what the user wrote is what the browser reads.
  function choose(row) {
    const target = row && row.kind === 'history' && typeof row.url === 'string' ? row.url : address.value;
    state.editing = false;
    state.suggest = null;
    state.selected = 0;
    address.blur();
    address.value = target;
    drawPopups();
    send('nav:go', target);
  }

  function focusAddress() {
    address.focus();
    address.select();
  }

  // A press that brings the focus selects the whole address, as the focus
  // does: the caret the press places once it is released would undo it.
  let selectOnRelease = false;
  address.addEventListener('mousedown', (event) => {
    selectOnRelease = event.button === 0 && document.activeElement !== address;
  });
  address.addEventListener('mouseup', () => {
    if (!selectOnRelease) return;
    selectOnRelease = false;
    setTimeout(() => {
      if (document.activeElement === address && address.selectionStart === address.selectionEnd) address.select();
    }, 0);
  });
  address.addEventListener('focus', () => {
    startEditing();
    address.select();
  });
  address.addEventListener('input', () => {
    startEditing();
    askSuggestions();
  });
  address.addEventListener('keydown', (event) => {
    const rows = state.editing ? rowsOf(state.suggest) : [];
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (rows.length === 0) return;
      const step = event.key === 'ArrowDown' ? 1 : -1;
      state.selected = (state.selected + step + rows.length) % rows.length;
      drawSuggestions();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      state.editing = false;
      address.value = displayText();
      address.blur();
      endEditing();
    } else if (event.key === 'Enter') {
      event.preventDefault();
      choose(rows[state.selected] || null);
    }
  });
  $('omnibox').addEventListener('submit', (event) => event.preventDefault());
  address.addEventListener('blur', () => {
    clearTimeout(leaveTimer);
    if (!state.editing) return;
    leaveTimer = setTimeout(() => {
      if (document.hasFocus() && document.activeElement === address) return;
      endEditing();
    }, LEAVE_MS);
  });
  window.addEventListener('blur', () => {
    if (state.editing) {
      address.blur();
      endEditing();
    }
  });

  // ---- reading styles -------------------------------------------------------

  function usedEverywhere(style) {
    return style.id !== 'site' && style.own !== true && style.defaultId === style.id;
  }

  function drawStyles(snap) {
    const style = isObject(snap.style) ? snap.style : {};
    const show = state.stylesOpen && style.available === true;
    if (!show) {
      setHidden(stylesBox, true);
      if (stylesBox.firstChild) stylesBox.replaceChildren();
      return;
    }
    const everywhere = usedEverywhere(style);
    const scope = style.own === true ? 'this site only' : style.id === 'site' ? '' : 'every site';
    const list = Array.isArray(style.styles) ? style.styles.filter(isObject) : [];
    const key = JSON.stringify([style.id, style.own, style.defaultId, style.userPath, list]);
    if (stylesBox.dataset.key !== key) {
      stylesBox.dataset.key = key;
      const box = el('input', { type: 'checkbox', id: 'style-everywhere', checked: everywhere, disabled: style.id === 'site' });
      box.addEventListener('change', () => {
        const current = textOf(style.id);
        if (box.checked) {
          send('style:choose', { id: current, scope: 'all' });
        } else {
          send('style:choose', { id: 'site', scope: 'all' });
          send('style:choose', { id: current, scope: 'site' });
        }
      });
      const edit = el('button.link.edit', { type: 'button' }, icon('edit'), 'Edit your stylesheet');
      edit.addEventListener('click', () => {
        send('style:edit');
        closeStyles();
      });
      fill(stylesBox,
        el('div.styles-head', el('span.styles-heading', { text: 'Read this site in' }),
          el('span.styles-scope.sc', { text: scope })),
        el('div.styles-list', list.map((entry) => styleRow(entry, style, box))),
        el('div.styles-foot', el('label.everywhere', box, 'Use for every site'), edit));
    }
    setHidden(stylesBox, false);
    placeStyles();
  }

  function styleRow(entry, style, box) {
    const specimen = entry.specimen;
    const sample = el('span.specimen', { text: 'Aa' });
    const css = {
      'background-color': textOf(member(specimen, 'bg')),
      color: textOf(member(specimen, 'fg')),
      'font-family': textOf(member(specimen, 'font')),
      'font-weight': textOf(member(specimen, 'weight') ?? 400),
      'font-style': textOf(member(specimen, 'style') ?? 'normal'),
    };
    for (const [property, value] of Object.entries(css)) if (value !== '') sample.style.setProperty(property, value);
    if (member(specimen, 'dashed') === true) sample.classList.add('dashed');
    const note = entry.id === 'user' ? textOf(style.userPath) : textOf(entry.note);
    const current = entry.id === style.id;
    const row = el('button.style-row', { type: 'button', class: current ? 'current' : '', data: { id: textOf(entry.id) } },
      sample,
      el('span.style-text', text(textOf(entry.name), { class: 'style-name' }), text(note, { class: 'style-note' })),
      current ? icon('check', { class: 'style-check' }) : el('span.style-check'));
    row.setAttribute('role', 'menuitemradio');
    row.setAttribute('aria-checked', String(current));
    row.addEventListener('click', () => send('style:choose', { id: textOf(entry.id), scope: box.checked ? 'all' : 'site' }));
    return row;
  }

  function placeStyles() {
    const button = $('style-button').getBoundingClientRect();
    const left = Math.max(8, Math.min(window.innerWidth - (STYLES_WIDTH + 8), Math.round(button.left) - 4));
    stylesBox.style.setProperty('left', `${left}px`);
    stylesBox.style.setProperty('top', `${POPUP_TOP}px`);
  }

  function closeStyles() {
    if (!state.stylesOpen) return;
    state.stylesOpen = false;
    setClass($('style-button'), 'on', false);
    drawPopups();
  }

  $('style-button').addEventListener('click', () => {
    state.stylesOpen = !state.stylesOpen;
    setClass($('style-button'), 'on', state.stylesOpen);
    drawPopups();
  });

  // ---- find bar ---------------------------------------------------------------

  function openFind() {
    clearTimeout(findHideTimer);
    state.findOpen = true;
    state.findOpenedAt = performance.now();
    send('chrome:findbar', true);
    setHidden(findbar, false);
    setClass(findbar, 'closing', false);
    findInput.focus();
    findInput.select();
    if (findInput.value !== '') send('chrome:find', { text: findInput.value });
  }

  function closeFind(tell) {
    if (!state.findOpen) return;
    state.findOpen = false;
    if (tell) send('chrome:findbar', false);
    clearTimeout(findHideTimer);
    setClass(findbar, 'closing', true);
    const hide = () => {
      if (!state.findOpen) setHidden(findbar, true);
    };
    if (still()) hide();
    else findHideTimer = setTimeout(hide, FIND_HIDE_MS);
  }

  function drawFind(snap) {
    const find = snap.find;
    if (!isObject(find) && state.findOpen && performance.now() - state.findOpenedAt > FIND_GRACE_MS) closeFind(false);
    setText($('find-count'), findInput.value !== '' && isObject(find)
      ? `${textOf(find.active)}/${textOf(find.matches)}` : '');
  }

  const findStep = (forward) => send('chrome:find', { text: findInput.value, forward, findNext: true });
  findInput.addEventListener('input', () => send('chrome:find', { text: findInput.value }));
  findInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      findStep(!event.shiftKey);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      closeFind(true);
    }
  });
  // The step buttons leave the focus in the field, so Enter goes on from
  // where a click left off.
  for (const id of ['find-next', 'find-prev']) $(id).addEventListener('mousedown', (event) => event.preventDefault());
  $('find-next').addEventListener('click', () => findStep(true));
  $('find-prev').addEventListener('click', () => findStep(false));
  $('find-close').addEventListener('click', () => closeFind(true));

  // ---- approval dialog --------------------------------------------------------

  // The dialog is drawn only while the snapshot holds an approval and the
  // chrome is tall enough to show it (the native side stretches it over the
  // window for the dialog).
  const dialog = approvalDialog.attach(approvalBox, { send, still });
  const drawApproval = (snap) => dialog.draw(snap);

  // ---- overlay and scrim --------------------------------------------------------

  function drawOverlay() {
    const popup = !suggestList.hidden || !stylesBox.hidden;
    const approval = isObject(state.snap && state.snap.approval);
    const dim = approval;
    clearTimeout(scrimTimer);
    if (popup || approval) {
      setHidden(scrim, false);
      setClass(scrim, 'leaving', false);
      setClass(scrim, 'dim', dim);
    } else if (scrim.classList.contains('dim') && !still() && !scrim.hidden) {
      setClass(scrim, 'leaving', true);
      scrimTimer = setTimeout(() => {
        setHidden(scrim, true);
        scrim.classList.remove('dim', 'leaving');
      }, 160);
    } else {
      setHidden(scrim, true);
      scrim.classList.remove('dim', 'leaving');
    }
    // While an approval is up the native side keeps the chrome over the
    // whole window itself.
    if (!approval && popup !== overlayWish) {
      overlayWish = popup;
      send('chrome:overlay', popup);
    }
  }

  function drawPopups() {
    drawSuggestions();
    if (state.snap) drawStyles(state.snap);
    else setHidden(stylesBox, true);
    drawOverlay();
  }

  scrim.addEventListener('mousedown', (event) => {
    if (isObject(state.snap && state.snap.approval)) return;
    event.preventDefault();
    state.stylesOpen = false;
    setClass($('style-button'), 'on', false);
    if (state.editing) {
      address.blur();
      endEditing();
    } else {
      drawPopups();
    }
  });

  window.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && state.stylesOpen) {
      event.preventDefault();
      closeStyles();
    }
  });

  window.addEventListener('resize', () => {
    placeSuggestions();
    if (!stylesBox.hidden) placeStyles();
    if (state.snap) drawApproval(state.snap);
  });

  // ---- snapshots --------------------------------------------------------------

  function onSnapshot(snap) {
    if (!isObject(snap)) return;
    const activeId = snap.activeId ?? null;
    if (activeId !== state.lastActiveId) {
      state.lastActiveId = activeId;
      state.stylesOpen = false;
      dropEditing();
    }
    // When an approval leaves, the native side takes the chrome back to its
    // own height a moment later: popups opened meanwhile close with it.
    const approvalEnded = isObject(member(state.snap, 'approval')) && !isObject(snap.approval);
    if (approvalEnded) {
      state.stylesOpen = false;
      overlayWish = false;
      dropEditing();
    }
    state.snap = snap;
    setClass(root, 'still', snap.still === true);
    drawTabs(snap);
    drawToolbar(snap);
    drawAppearance(snap);
    drawFind(snap);
    drawApproval(snap);
    drawSuggestions();
    drawStyles(snap);
    drawOverlay();
    drawnOnce = true;
  }

  vorlen.on('chrome:snapshot', onSnapshot);
  vorlen.on('chrome:focus-address', focusAddress);
  vorlen.on('chrome:find-open', openFind);
  vorlen.on('chrome:secret', dialog.reveal);
  vorlen.on('chrome:fullscreen', (on) => setClass(root, 'fullscreen', on === true));
})();
