// The kit's gallery, a test fixture built with the kit's own element builder.
'use strict';
(() => {
  const { el, icon, text, fill } = kit;

  function side(name, themed) {
    return el('div.side', { class: themed ? 'panel-theme' : '' },
      el('h1', { text: name }),
      el('section', el('h2', { text: 'Icons' }),
        el('div.icons', Object.keys(ICONS).map((n) => el('figure', icon(n), el('figcaption', { text: n }))))),
      el('section', el('h2', { text: 'Pills and chips' }),
        el('div.row',
          el('span.pill.green', icon('check'), 'verified'), el('span.pill.red', 'not declared'),
          el('span.pill.amber', 'pending'), el('span.pill.purple', 'v3 pinned'), el('span.pill.gray', 'web'),
          el('span.pill', '12 rpcs')),
        el('div.row', { css: { 'margin-top': '8px' } },
          el('span.chip', el('b', { text: 'System' }), '1111…1111', el('span.tag', { text: 'declared' })),
          el('span.chip.ok', el('b', { text: 'vorlen' }), 'VorL…1111', el('span.tag', { text: 'declared, via cpi' })),
          el('span.chip.bad', 'Dx7q…9fWk', el('span.tag', { text: 'not declared' })),
          el('span.chip.inner', 'Tokn…Xz2b', el('span.tag', { text: 'via cpi' })))),
      el('section', el('h2', { text: 'Facts' }),
        el('div.card',
          el('dl.kv',
            el('dt', { text: 'Site' }), el('dd', text('vorlen-demo.sol', { tag: 'div', class: 'clip' })),
            el('dt', { text: 'Title' }), el('dd', text('\u202Eevil title\u202C, quoted <b>as text</b>', { tag: 'div', class: 'clip' })),
            el('dt', { text: 'Long title' }), el('dd', text('The long and winding title of a site that says far more than its row can hold', { tag: 'div', class: 'clip' })),
            el('dt', { text: 'Balance' }), el('dd.good', { text: `${fmt.sol('18446744073709551615')} SOL` }),
            el('dt', { text: 'Storage' }), el('dd.caution', { text: `${fmt.bytes(10239)} · ${fmt.pct(3, 8)}` }),
            el('dt', { text: 'Latency' }), el('dd.bad', { text: `${fmt.ms(8.25)} · ${fmt.ago(Date.now() - 3599000)}` })),
          el('div.spark', fmt.sparkline([3, 5, 4, 8, 6, 9, 12, 10, 7, 11, 14, 13], { width: 300, height: 40 })))),
      themed ? controls() : words());
  }

  // The base sheet's text elements.
  function words() {
    return el('section', el('h2', { text: 'Text' }),
      el('p', el('span.sc', { text: 'Small capitals' }), ' beside body text at 12.5 px, in ',
        el('span', { css: { 'font-family': 'var(--serif)' }, text: 'the book face' }), ' and ',
        el('code', { css: { 'font-family': 'var(--mono)' }, text: 'the monospace face' }), '.'),
      el('div.row',
        el('span.link', { text: 'Open explorer' }, icon('external', { class: 'ext' })),
        el('span.copy', { title: 'click to copy', text: '7xKX\u2026gAsU' }),
        el('span.fade-in', icon('spinner', { class: 'spin' }), ' Reading version accounts\u2026'),
        el('span', kit.image('javascript:alert(1)'), ' no image, the fallback')));
  }

  // The panel sheet's controls.
  function controls() {
    return el('section', el('h2', { text: 'Controls' }),
      el('div.label', 'Recipient', el('span.note', { text: 'address or .sol name' })),
      el('input.field', { placeholder: 'Enter an address' }),
      el('p.note', { text: 'Blobs are content-addressed, so identical files are stored once.' }),
      el('div.row', { css: { 'margin-top': '10px' } },
        el('button.btn.primary', icon('check'), 'Approve'), el('button.btn', 'Cancel'),
        el('button.btn.danger', 'Forget'), el('button.btn.quiet', icon('reload'), 'Refresh'),
        el('button.btn', { disabled: true }, 'Disabled'), icon('spinner', { class: 'spin' })),
      el('div.row', { css: { 'margin-top': '10px' } },
        el('button.btn.primary.large', icon('wallet'), 'Send'), el('button.btn.large', 'Receive')));
  }

  fill(document.body, side('Base', false), side('Panel', true));
})();
