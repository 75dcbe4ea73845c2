// The new-tab page: a search field that opens what is typed in this tab,
// the featured sites (or the demo's entries), the recently read sites and a
// line of figures, all drawn from the browser's snapshot at load and every
// five seconds. The page keeps no data of its own: each answer is drawn
// whole, and what it drew is all that stays.
//
// Titles, names, descriptions and addresses come from sites, pages and the
// registry file: they enter the page only as text (kit.el, kit.text).
'use strict';
(() => {
  const REFRESH_MS = 5000;
  // The demo site's name, as the browser's settings give it.
  const DEMO_NAME = 'vorlen-demo.sol';
  const JOINER = '\u2002\u00b7\u2002';

  const $ = (id) => document.getElementById(id);
  const text = (value) => (typeof value === 'string' ? value : '');
  const count = (value) => (Number.isFinite(value) && value >= 0 ? value : 0);

  // The three entries shown when the registry features no site.
  function demoEntries(cluster, home) {
    const d = DEMO_NAME + (cluster === 'mainnet' ? '' : '.' + cluster);
    return [
      { title: 'vorlen demo', url: home,
        description: 'Static pages, program routes and a wallet that exercises the firewall.', address: d },
      { title: 'How sol:// works', url: `sol://${d}/how-it-works.html`,
        description: 'The protocol in brief, served from chain.', address: 'how-it-works.html' },
      { title: 'Version 1, pinned', url: `sol://v1.${d}/`,
        description: 'The demo as it was first published.', address: `v1.${d}` },
    ];
  }

  function pill(label, colour) {
    return kit.el(`span.pill.${colour}`, { text: label });
  }

  function featuredBadge(site) {
    if (site.frozen === true) return pill('immutable', 'green');
    if (typeof site.versions === 'number' && site.versions > 1) return pill(`${site.versions} versions`, 'purple');
    return pill('verified', 'green');
  }

  // A link of the page: followed through the browser, never by the page.
  function entryLink(url, className, children) {
    const props = { class: className, tabIndex: 0 };
    if (typeof url === 'string') {
      props.data = { go: url };
      props.href = url;
    }
    return kit.el('a', props, children);
  }

  function featuredItem(site, registry) {
    const address = text(site.address);
    return kit.el('li', entryLink(site.url, 'entry', [
      kit.el('span.num', { attrs: { 'aria-hidden': 'true' } }),
      kit.el('span.entry-body',
        kit.el('span.entry-head',
          kit.text(text(site.title), { class: 'entry-title clip' }),
          registry ? featuredBadge(site) : null),
        site.description ? kit.text(text(site.description), { tag: 'span', class: 'entry-note clip' }) : null),
      address ? kit.text(address.length > 40 ? fmt.short(address, 4, 4) : address,
        { class: 'entry-address clip', title: address }) : null,
    ]));
  }

  function recentIcon(site) {
    const fallback = site.verified === true ? 'shield' : 'globe';
    // An icon the page may not load (a sol:// address, say) gives the
    // fallback too, as does one that fails to load.
    const image = kit.imageSource(site.favicon) !== null;
    return kit.el('span.recent-icon',
      image ? kit.image(site.favicon, { fallback, class: 'favicon' }) : kit.icon(fallback, { data: { icon: fallback } }));
  }

  function recentItem(site) {
    const display = text(site.display);
    const trust = site.frozen === true ? pill('immutable', 'green') : site.verified === true ? pill('verified', 'green') : null;
    return kit.el('li', entryLink(site.url, 'recent-entry', [
      recentIcon(site),
      kit.el('span.entry-body',
        kit.text(text(site.title) || display, { class: 'entry-title clip' }),
        kit.text(text(site.name) || display, { class: 'entry-sub clip' })),
      trust,
      kit.el('span.ago', { text: fmt.ago(site.at) }),
    ]));
  }

  function footerText(snapshot) {
    const tabs = count(snapshot.openTabs);
    const cache = snapshot.cache || {};
    const parts = [
      `${tabs} tab${tabs === 1 ? '' : 's'} open`,
      `${count(cache.blobs)} verified blobs cached (${fmt.bytes(count(cache.bytes))})`,
    ];
    const wallet = snapshot.wallet;
    if (wallet && typeof wallet === 'object')
      parts.push(`wallet ${fmt.short(text(wallet.address))} · ◎ ${fmt.sol(wallet.balance, 3)}`);
    if (text(snapshot.cluster)) parts.push(`cluster ${snapshot.cluster}`);
    return parts.filter(Boolean).join(JOINER);
  }

  // Puts the new items into the list, keeping every element that would be
  // drawn the same, so an unchanged list is left alone.
  function drawList(list, items) {
    const old = Array.from(list.children);
    items.forEach((item, i) => {
      const current = list.children[i];
      if (current && current.isEqualNode(item)) return;
      if (current) current.replaceWith(item);
      else list.append(item);
    });
    for (const extra of old.slice(items.length)) extra.remove();
  }

  function draw(snapshot) {
    const cluster = text(snapshot.cluster);
    const featured = Array.isArray(snapshot.featured) ? snapshot.featured.filter((s) => s && typeof s === 'object') : [];
    const registry = featured.length > 0;
    const entries = registry ? featured : demoEntries(cluster, text(snapshot.home));
    const title = (registry ? 'On the dravik · ' : 'Demo · ') + cluster;
    if ($('featured-title').textContent !== title) $('featured-title').textContent = title;
    drawList($('featured'), entries.map((site) => featuredItem(site, registry)));
    $('featured-section').hidden = false;

    const sites = Array.isArray(snapshot.sites) ? snapshot.sites.filter((s) => s && typeof s === 'object').slice(0, 8) : [];
    drawList($('recent'), sites.map(recentItem));
    $('recent-section').hidden = sites.length === 0;

    const stats = footerText(snapshot);
    if ($('stats').textContent !== stats) $('stats').textContent = stats;
  }

  // Answers can overtake each other; only the newest request's is drawn.
  let asked = 0;
  async function render() {
    const ticket = ++asked;
    let snapshot;
    try {
      snapshot = await vorlenInternal.snapshot();
    } catch {
      return; // the page stays as it was; the next refresh asks again
    }
    // One pass of writes, nothing read back between them.
    if (ticket === asked && snapshot && typeof snapshot === 'object') draw(snapshot);
  }

  function go(target) {
    if (target) vorlenInternal.go(target);
  }

  kit.fill($('search-icon'), kit.icon('search'));
  $('search').addEventListener('submit', (event) => {
    event.preventDefault();
    go($('q').value.trim());
  });
  document.addEventListener('click', (event) => {
    const link = event.target instanceof Element ? event.target.closest('[data-go]') : null;
    if (!link) return;
    event.preventDefault();
    go(link.dataset.go);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    const link = event.target instanceof Element ? event.target.closest('[data-go]') : null;
    if (!link) return;
    event.preventDefault();
    go(link.dataset.go);
  });

  render();
  setInterval(render, REFRESH_MS);
})();
