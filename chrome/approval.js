// The approval dialog of the chrome: every request that needs the user's
// consent or a secret, drawn from the snapshot's "approval", one at a time.
//
// This is the surface where the user decides to sign, so nothing in it may be
// steered by what it shows. Every text of the payload (a requester's label, a
// message, a sign-in statement, token names, program names, logs, errors) is
// outside input and goes in as text through the kit. The two buttons are the
// dialog's own elements, held by reference; nothing is ever looked up by an
// attribute that drawn data could imitate, and a click on drawn text posts
// nothing.
//
// A revealed recovery phrase or key never travels in a snapshot: it arrives
// on "chrome:secret" and is drawn inside a closed shadow root, so no script
// of the document (automation included) reads it from the document's markup
// or text, and it is dropped with the dialog.
//
// Global: approvalDialog, frozen, with attach(box, {send, still}).
'use strict';
(() => {
  const { el, text, fill } = kit;
  // The dialog is drawn whole for each payload and restyled for each busy
  // turn: its icons are masked boxes, which restyle as one element each.
  const icon = (name) => kit.icon(name, { mask: true });

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const list = (v) => (Array.isArray(v) ? v : []);
  const objects = (v) => list(v).filter(isObject);
  const textOf = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
  const count = (v) => {
    const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : 0;
    return Number.isFinite(n) ? n : 0;
  };
  const capital = (s) => s.charAt(0).toUpperCase() + s.slice(1);

  // Amounts in the dialog use US digit grouping, exactly (lamport counts
  // beyond 2^53 arrive as decimal texts).
  const US = { locale: 'en-US' };
  const sol = (lamports, places) => `${fmt.sol(lamports, places, US)} SOL`;
  const grouped = (n) => fmt.int(n, US);

  // A lamport count as a BigInt: a safe integer number or a text of digits.
  function lamportsOf(v) {
    if (typeof v === 'number' && Number.isSafeInteger(v)) return BigInt(v);
    if (typeof v === 'string' && /^-?\d{1,40}$/.test(v)) return BigInt(v);
    return null;
  }

  const COMPUTE_BUDGET = 'ComputeBudget111111111111111111111111111111';
  const HIDDEN_MIN_HEIGHT = 240;
  // The instructions whose accounts a dialog makes as it is drawn; the lines
  // of the others are made as they come near the visible part of the
  // dialog, in a box kept at their height (one line each, ACCOUNT_LINE
  // pixels high, as the stylesheet sets it) so nothing moves when they come.
  const EAGER_ACCOUNTS = 8;
  const ACCOUNT_LINE = 17;
  const NEAR = '600px 0px';
  // The rows made after the first frame come a slice at a time: a row
  // counts one, and a row that makes its account lines at once (six lines
  // of four elements, twice and a half the row's own ten) counts
  // EAGER_ROW_WEIGHT. A slice of SLICE_WEIGHT is a few milliseconds of
  // script, style and layout, well inside a frame.
  const SLICE_WEIGHT = 12;
  const EAGER_ROW_WEIGHT = 3;
  // A dialog's first frame holds the instruction rows that may be in view:
  // rows are made at once until the least height they can have (as the
  // stylesheet sets it: padding and border, one line of head, one line of
  // summary, the account lines, the gap between rows) passes the room left
  // in the body's visible part, below which no row of a dialog opened at
  // its top can show. The room is the window's height less the least that
  // the dialog's frame and the parts above the rows take (leastOf), so it
  // is never less than the rows can have. The rows after them are made
  // in the frames right after that one, a slice a frame, at the end of
  // their lists, so nothing in view moves when they come, and they are all
  // there for the keyboard and for find long before a hand could scroll to
  // them.
  const ROW_LEAST = 34;
  const SUMMARY_LEAST = 20;
  const ACCOUNTS_GAP = 5;
  const ROW_GAP = 6;
  // The frame: the dialog's place below the toolbar and its margin under
  // it (148), its borders, its headline's padding and seal (74), its foot
  // (61) and the body's top padding, less a few pixels for rounding.
  const FRAME_LEAST = 284;
  // The body's parts: the gap between them, one line of text, a banner's
  // padding and border, a section's label, a line of chips, the gap
  // between the rows of a list of names and values, the balance change, a
  // row of token changes and the gap between them, a line of logs, the
  // logs box's padding and border and greatest height, and the margin that
  // sets the token changes and the logs apart.
  const PART_GAP = 12;
  const LINE_LEAST = 18;
  const BANNER_EDGES = 20;
  const LABEL_LEAST = 21;
  const CHIPS_LEAST = 22;
  const KV_GAP = 6;
  const CHANGE_LEAST = 34;
  const TOKEN_LINE = 16;
  const TOKEN_GAP = 3;
  const LOG_LINE = 15;
  const LOGS_EDGES = 18;
  const LOGS_MOST = 120;
  const INNER_MARGIN = 8;
  // A transaction block of a batch: above its rows, its border, summary
  // and facts; below them, the list's padding, the border and the gap to
  // the next block.
  const TX_HEAD_LEAST = 59;
  const TX_TAIL_LEAST = 15;
  const LEAVE_MS = 150;

  const BUSY_LABELS = { setup: 'Encrypting\u2026', transaction: 'Unlocking\u2026', message: 'Unlocking\u2026', signin: 'Unlocking\u2026' };

  // ---- small builders ---------------------------------------------------------

  // A banner in one of the states "bad", "warn", "ok"; lines are texts or
  // nodes, one per line.
  function banner(tone, ...lines) {
    const node = el(`div.banner.${tone}`, { attrs: { role: tone === 'bad' ? 'alert' : 'note' } });
    node.append(icon(tone === 'ok' ? 'shield' : 'alert'));
    const body = el('div.banner-text');
    lines.flat().forEach((line, i) => {
      if (i > 0) body.append(el('br'));
      body.append(line instanceof Node ? line : text(line, { title: false }));
    });
    node.append(body);
    return node;
  }

  function section(label, note, ...children) {
    return el('section.part', el('div.label', el('span', { text: label }), note ? el('span.note', { text: note }) : null),
      ...children);
  }

  function kv(rows) {
    const dl = el('dl.kv');
    for (const row of rows) {
      if (!row) continue;
      const [name, value, tone] = row;
      dl.append(el('dt', { text: name }), el('dd', { class: tone }, value));
    }
    return dl;
  }

  // An address shortened in monospace, the whole address as its tooltip.
  const address = (value, head = 4, tail = 4) =>
    el('span.mono', { text: fmt.short(textOf(value), head, tail), title: textOf(value) });

  // ---- the dialog ---------------------------------------------------------------

  function attach(box, { send, still }) {
    box.tabIndex = -1;
    box.setAttribute('aria-labelledby', 'approval-title');

    // What is drawn now: null while hidden.
    let view = null;
    let leaveTimer = 0;
    // The revealed secret of the shown "secret" approval: {id, what, words,
    // key}, or null. Kept nowhere else.
    let secret = null;
    // The last snapshot whose approval found the chrome too short for the
    // dialog, and the observer that draws it once the chrome is tall.
    let held = null;
    let heightWatch = null;

    function drop() {
      secret = null;
      if (view && view.secretRoot) view.secretRoot.replaceChildren();
    }

    // ---- fields ------------------------------------------------------------------

    function fieldRow(view, role, label, { kind = 'password', placeholder = '', autocomplete = 'current-password' } = {}) {
      const input = kind === 'textarea'
        ? el('textarea.field', { name: role, rows: 3, placeholder, spellcheck: false,
          attrs: { autocomplete: 'off', autocapitalize: 'off', autocorrect: 'off' } })
        : el('input.field', { type: 'password', name: role, placeholder, spellcheck: false,
          attrs: { autocomplete } });
      input.dataset.role = role;
      const key = role === 'secret-password' ? 'password' : role === 'secret-confirm' ? 'confirm' : 'text';
      view.fields[key] = input;
      view.order.push(input);
      return el('label.field-row', el('span.field-label', { text: label }), input);
    }

    const walletPassword = (view) => fieldRow(view, 'secret-password', 'Wallet password');
    const errorLine = (view) => (view.error = el('p.note.bad.error-line', { attrs: { 'aria-live': 'polite' } }));
    function newPasswords(view) {
      return [
        fieldRow(view, 'secret-password', 'Password', { autocomplete: 'new-password' }),
        fieldRow(view, 'secret-confirm', 'Confirm password', { autocomplete: 'new-password' }),
      ];
    }

    // ---- headline ------------------------------------------------------------------

    function headline(tone, glyph, title, subtitle, who = null) {
      return el('header.head',
        el(`span.seal.${tone}`, icon(glyph)),
        el('div.titles',
          who,
          el('h2.title', { id: 'approval-title' }, title),
          subtitle === null ? null : el('div.subtitle', subtitle)));
    }

    // Who asks, named by what the browser knows and drawn before anything
    // else: the page's origin, or an on-chain site's name or address with
    // its cluster and verified state. The page's own title says whatever
    // the page likes, so it comes second, on one cut line, marked as the
    // page's words; it never stands in for the origin.
    function whoAsks(p) {
      if (!isObject(p.requester)) return null;
      const r = p.requester;
      const pageTitle = textOf(r.title);
      return el('div.who',
        el('div.who-origin', text(textOf(r.label), { class: 'who-label' }),
          r.verified === true ? el('span.tag.ok.who-trust', { text: `verified \u00b7 ${textOf(r.cluster)}` }) : null),
        pageTitle ? el('div.who-title', "The page's own title: ", text(pageTitle, { class: 'who-title-text' })) : null);
    }

    const requesterLabel = (p) => textOf(isObject(p.requester) ? p.requester.label : '');
    const bold = (value) => text(value, { tag: 'b' });
    const shortWallet = (value) => fmt.short(textOf(value), 4, 4);

    // ---- kinds ---------------------------------------------------------------------

    // Each returns {head, body: [nodes], reject, approve, danger}.

    function setupDialog(p, v) {
      if (p.mode === 'restore') {
        return {
          head: headline('accent', 'doc', 'Import a recovery phrase',
            'from this browser, Phantom, Solflare, Backpack or any Solana wallet'),
          body: [
            fieldRow(v, 'secret-text', 'Recovery phrase', { kind: 'textarea', placeholder: '12 or 24 words, separated by spaces' }),
            ...newPasswords(v), errorLine(v),
            el('p.note', 'At least 8 characters. ',
              'The phrase is encrypted with this password. Accounts it opened elsewhere appear here as they are found.'),
          ],
          reject: 'Cancel', approve: 'Import',
        };
      }
      const encrypt = p.mode === 'encrypt';
      const label = requesterLabel(p);
      const subtitle = encrypt
        ? 'its key is stored unencrypted in your profile'
        : isObject(p.requester) ? [bold(label), ' wants to connect, and this browser has no wallet yet']
          : 'a new key, kept in your profile and encrypted with this password';
      return {
        head: headline(encrypt ? 'bad' : 'ok', 'lock', encrypt ? 'Encrypt your wallet' : 'Create a wallet', subtitle,
          encrypt ? null : whoAsks(p)),
        body: [
          encrypt ? banner('warn', 'Anything that can read your profile can read this key. Choose a password: the key is '
            + 'encrypted with it, and the unencrypted file is overwritten and deleted.') : null,
          ...newPasswords(v), errorLine(v),
          el('p.note', 'At least 8 characters. Signing asks for it once; the wallet then stays unlocked until it has been '
            + 'idle for 15 minutes, the screen locks, or you quit. ', el('b', { text: 'If you forget it, the key cannot be recovered.' })),
        ],
        reject: encrypt ? 'Not now' : 'Cancel', approve: encrypt ? 'Encrypt' : 'Create wallet',
      };
    }

    function secretDialog(p, v) {
      const key = p.what === 'key';
      const host = el('div.secret-host');
      v.secretRoot = host.attachShadow({ mode: 'closed' });
      v.secretWhat = key ? 'key' : 'phrase';
      const body = [
        banner('bad', key
          ? 'Anyone with this key can take everything in this account. Paste it only into a wallet you trust.'
          : 'Anyone with these words can take everything in this wallet. Write them on paper and keep it safe; never type '
            + 'them into a website, and no one from vorlen will ever ask for them.'),
        host,
      ];
      if (key) {
        const copy = el('button.btn.copy-key', { type: 'button' }, icon('doc'), 'Copy key');
        copy.addEventListener('click', () => {
          if (secret && secret.what === 'key' && typeof secret.key === 'string') send('clipboard', secret.key);
        });
        v.copy = copy;
        body.push(el('div.copy-row', copy));
      }
      const label = textOf(p.label);
      return {
        head: key
          ? headline('warn', 'lock', ['Private key of ', label ? text(label) : 'this account'],
            'imports this one account into Phantom, Solflare or another wallet')
          : headline('warn', 'lock', 'Your recovery phrase', 'the words that open every account derived from it, in this order'),
        body,
        reject: p.backup === true ? 'Later' : 'Close',
        approve: p.backup === true ? "I've written it down" : 'Done',
      };
    }

    function importDialog(p, v) {
      return {
        head: headline('accent', 'wallet', 'Import a private key', 'an account exported from Phantom, Solflare or solana-keygen'),
        body: [
          fieldRow(v, 'secret-text', 'Private key (base58, or a list of numbers)'),
          p.locked === true ? walletPassword(v) : null,
          errorLine(v),
          el('p.note', { text: "An imported account isn't covered by the recovery phrase: back up its key separately." }),
        ],
        reject: 'Cancel', approve: 'Import',
      };
    }

    function addDialog(p, v) {
      return {
        head: headline('accent', 'plus', 'Add an account', 'the next account from the recovery phrase'),
        body: [walletPassword(v), errorLine(v)],
        reject: 'Cancel', approve: 'Unlock and add',
      };
    }

    function removeDialog(p, v) {
      const imported = p.imported === true;
      return {
        head: headline('bad', 'alert', ['Remove \u201c', text(textOf(p.label)), '\u201d?'],
          el('span.mono.wrap', { text: textOf(p.address) })),
        body: [
          imported
            ? banner('bad', "This account's key exists only in this wallet: export it first, or whatever it holds can never be reached again.")
            : banner('warn', 'Its funds stay on chain: add it back any time from the recovery phrase.'),
          p.locked === true ? [walletPassword(v), errorLine(v)] : errorLine(v),
        ],
        reject: 'Cancel', approve: 'Remove', danger: true,
      };
    }

    function revealDialog(p, v) {
      const label = textOf(p.label);
      const title = p.mode === 'key' ? ['Export the key of ', label ? text(label) : 'this account'] : 'Show recovery phrase';
      return {
        head: headline('warn', 'lock', title, "the wallet's password, even while unlocked"),
        body: [
          el('p.note.lead', { text: "Make sure no one can see your screen, and that you aren't sharing it." }),
          walletPassword(v), errorLine(v),
        ],
        reject: 'Cancel', approve: 'Show',
      };
    }

    function signinDialog(p, v) {
      const mismatch = p.mismatch === true;
      const otherAccount = p.otherAccount === true;
      const locked = p.locked === true;
      const details = el('dl.kv.details');
      for (const field of list(p.fields)) {
        const line = textOf(field);
        const at = line.indexOf(': ');
        if (at >= 0) details.append(el('dt', text(line.slice(0, at))), el('dd', text(line.slice(at + 2))));
        else details.append(el('dt'), el('dd', text(line.replace(/^- /, ''))));
      }
      const subtitle = ['as ', el('span.mono', { text: shortWallet(p.wallet) }), p.connected === false ? ', connecting this site' : ''];
      return {
        head: headline(mismatch || otherAccount ? 'bad' : 'ok', mismatch || otherAccount ? 'alert' : 'shield',
          ['Sign in to ', text(textOf(p.domain))], subtitle, whoAsks(p)),
        body: [
          // Approving it signs nothing: the page is answered as if refused.
          otherAccount ? banner('warn', 'This sign-in asks for a different account than the one this wallet uses. '
            + 'Nothing is signed for it, whatever you answer.') : null,
          mismatch
            ? banner('bad', `This sign-in is for ${textOf(p.domain)}, but the page asking is ${textOf(p.host)}. A page signing you `
              + 'in somewhere else is how accounts get taken over: reject it unless you know why.')
            : banner('ok', `The domain matches the page asking (${textOf(p.host)}). Signing in proves you own this account; it can't move funds.`),
          typeof p.statement === 'string' && p.statement !== ''
            ? el('div.message-box', { text: p.statement, dir: 'auto' }) : null,
          details.childElementCount > 0 ? section('Details', null, details) : null,
          locked ? [walletPassword(v), errorLine(v)] : errorLine(v),
        ],
        reject: 'Reject',
        approve: locked ? 'Unlock and sign in' : mismatch ? 'Sign in anyway' : 'Sign in',
        danger: !locked && mismatch,
      };
    }

    function messageDialog(p, v) {
      const mismatch = p.mismatch === true;
      const locked = p.locked === true;
      return {
        head: headline(mismatch ? 'bad' : 'accent', mismatch ? 'alert' : 'edit', 'Sign a message',
          [bold(requesterLabel(p)), ' wants your signature on:'], whoAsks(p)),
        body: [
          mismatch
            ? banner('bad', `This is a sign-in for ${textOf(p.signInFor)}, but the page asking is ${textOf(p.host)}. `
              + 'Signing it would let this page sign in as you there.')
            : null,
          el('div.message-box.scroll', { text: textOf(p.message), dir: 'auto', tabIndex: 0 }),
          locked ? [walletPassword(v), errorLine(v)] : errorLine(v),
        ],
        reject: 'Reject', approve: locked ? 'Unlock and sign' : 'Sign', danger: mismatch,
      };
    }

    // ---- transactions ---------------------------------------------------------------

    function programNames(analysis) {
      const names = new Map();
      for (const program of objects(analysis.programs))
        if (typeof program.name === 'string' && program.name !== '') names.set(textOf(program.address), program.name);
      return names;
    }
    const isComputeBudget = (ix, names) =>
      textOf(ix.program) === COMPUTE_BUDGET || names.get(textOf(ix.program)) === 'Compute Budget';

    function programChip(program) {
      const name = typeof program.name === 'string' && program.name !== '' ? program.name : null;
      const inner = program.depth === 'inner';
      let tag = null;
      let tone = '';
      if (program.declared === true) {
        tag = inner ? 'declared, via CPI' : 'declared';
        tone = 'ok';
      } else if (program.declared === false) {
        tag = 'NOT declared';
        tone = 'bad';
      } else if (inner) {
        tag = 'via CPI';
      }
      return el('span.chip', { class: [tone, inner ? 'inner' : ''], title: textOf(program.address) },
        name ? text(name, { tag: 'b', title: false }) : null,
        el('span', { text: fmt.short(textOf(program.address), 4, 4) }),
        tag ? el('span.tag', { class: tone, text: tag }) : null);
    }

    function accountLines(box, list, wallet) {
      for (const account of list) {
        const addr = textOf(account.address);
        const role = [textOf(account.role), addr !== '' && addr === wallet ? 'you' : ''].filter((s) => s !== '').join(' \u00b7 ');
        const flags = [account.signer === true ? 'signer' : '', account.writable === true ? 'writable' : 'read-only',
          account.lookup === true ? 'lookup table' : ''].filter((s) => s !== '');
        box.append(el('li',
          el('span.mono', { text: addr !== '' ? fmt.short(addr, 6, 6) : 'unresolved', title: addr }),
          role !== '' ? text(role, { class: 'role' }) : null,
          el('span.flags', { text: flags.join(' ') })));
      }
    }

    // The accounts of an instruction past the first few, made when its box
    // comes near the dialog's visible part.
    function later(v, box, make) {
      box.style.setProperty('height', `${box.dataset.lines * ACCOUNT_LINE}px`);
      v.later.set(box, make);
    }

    // Watches the boxes of `later` not watched yet; called once a draw has
    // put them in the dialog.
    function watchLater(v) {
      if (v.drawing || v.later.size === 0) return;
      if (typeof IntersectionObserver !== 'function') {
        for (const box of [...v.later.keys()]) makeNow(v, box);
        return;
      }
      if (!v.watch) {
        v.watch = new IntersectionObserver((entries) => {
          for (const entry of entries) if (entry.isIntersecting) makeNow(v, entry.target);
        }, { root: v.scroller, rootMargin: NEAR });
      }
      for (const box of v.later.keys()) v.watch.observe(box);
    }

    function stopWatching(v) {
      if (v && v.watch) v.watch.disconnect();
      stopFocusing(v);
    }

    function makeNow(v, box) {
      const make = v.later.get(box);
      if (!make) return;
      v.later.delete(box);
      if (v.watch) v.watch.unobserve(box);
      make();
      box.style.removeProperty('height');
    }

    function instructionRow(ix, names, wallet, v) {
      const program = textOf(ix.program);
      const programName = names.get(program);
      const decoded = ix.decoded !== false && typeof ix.name === 'string' && ix.name !== '';
      const amounts = el('span.amounts');
      const deposit = lamportsOf(ix.deposit);
      if (deposit !== null && deposit > 0n) amounts.append(el('span', { text: `${sol(ix.deposit, 6)} rent` }));
      const out = isObject(ix.out) ? ix.out : null;
      if (out && (wallet === '' || textOf(out.from) === wallet) && lamportsOf(out.lamports) !== null)
        amounts.append(el('span.out', { text: `${sol(out.lamports, 6)} out` }));
      const lines = objects(ix.accounts);
      const accounts = lines.length > 0 ? el('ul.accounts', { data: { lines: lines.length } }) : null;
      if (accounts && v.eager > 0) {
        v.eager -= 1;
        accountLines(accounts, lines, wallet);
      } else if (accounts) {
        later(v, accounts, () => accountLines(accounts, lines, wallet));
      }
      return el('li.instruction',
        el('div.ix-head',
          el('span.ix-index', { text: textOf(ix.index) }),
          programName ? text(programName, { tag: 'b' }) : address(program),
          decoded ? text(ix.name, { class: 'ix-name' }) : el('span.ix-name.dim', { text: 'not decoded' }),
          amounts),
        typeof ix.summary === 'string' && ix.summary !== '' ? text(ix.summary, { tag: 'div', class: 'ix-summary' }) : null,
        accounts);
    }

    // The least height an instruction's row takes, the gap before it
    // included.
    function rowLeast(ix, first) {
      const lines = objects(ix.accounts).length;
      return (first ? 0 : ROW_GAP) + ROW_LEAST + (typeof ix.summary === 'string' && ix.summary !== '' ? SUMMARY_LEAST : 0)
        + (lines > 0 ? ACCOUNTS_GAP + lines * ACCOUNT_LINE : 0);
    }

    // The least height of the logs box of `text`: its lines, as far as its
    // greatest height.
    function logsLeast(text) {
      let lines = 1;
      for (let at = text.indexOf('\n'); at >= 0 && LOGS_EDGES + lines * LOG_LINE < LOGS_MOST; at = text.indexOf('\n', at + 1))
        lines += 1;
      return Math.min(LOGS_MOST, LOGS_EDGES + lines * LOG_LINE);
    }

    // The least height of a part of a review's body as made, read from its
    // elements, never from a layout: a banner's lines, a section's label
    // and the lists, chips and logs it holds; nothing for anything else.
    function leastOf(part) {
      if (part.classList.contains('banner')) return BANNER_EDGES + LINE_LEAST * (part.getElementsByTagName('br').length + 1);
      if (!part.classList.contains('part')) return 0;
      let least = LABEL_LEAST;
      for (const child of part.children) {
        const is = (name) => child.classList.contains(name);
        if (is('chips')) least += CHIPS_LEAST;
        else if (is('kv')) least += (LINE_LEAST + KV_GAP) * child.getElementsByTagName('dt').length - KV_GAP;
        else if (is('change')) least += CHANGE_LEAST;
        else if (is('tokens')) least += INNER_MARGIN + (TOKEN_LINE + TOKEN_GAP) * child.children.length - TOKEN_GAP;
        else if (is('logs')) least += INNER_MARGIN + logsLeast(child.textContent);
      }
      return least;
    }

    // Counts the body's parts made so far, and the label of the section
    // that comes next, off the first frame's room.
    function above(v, body) {
      for (const part of body) v.room -= leastOf(part) + PART_GAP;
      v.room -= LABEL_LEAST;
    }

    function instructionRows(instructions, names, wallet, v) {
      const rows = el('ol.instructions');
      const all = objects(instructions);
      let made = 0;
      // While the dialog's first frame is drawn, rows past the room left in
      // its visible part wait for the next; a block opened later makes all
      // of its own.
      for (; made < all.length && !(v.drawing && v.room <= 0); made++) {
        if (v.drawing) v.room -= rowLeast(all[made], made === 0);
        rows.append(instructionRow(all[made], names, wallet, v));
      }
      if (made < all.length) v.rest.push({ rows, all, made, names, wallet });
      return rows;
    }

    // The rows left for after the first frame, in the order of the dialog,
    // a slice of them a frame: each slice is a task of its own, made after
    // a frame is painted, so a scroll, a key or a busy state that comes
    // meanwhile waits for one slice at most, never for the whole review. A
    // slice goes into its list in one insertion and reads no layout. A
    // dialog closed or drawn afresh meanwhile is left as it is: its own
    // rows stop with it.
    function makeRest(v) {
      if (view !== v) return;
      let budget = SLICE_WEIGHT;
      while (budget > 0 && v.rest.length > 0) {
        const left = v.rest[0];
        const slice = document.createDocumentFragment();
        for (; budget > 0 && left.made < left.all.length; left.made++) {
          const eager = v.eager;
          slice.append(instructionRow(left.all[left.made], left.names, left.wallet, v));
          budget -= eager === v.eager ? 1 : EAGER_ROW_WEIGHT;
        }
        left.rows.append(slice);
        if (left.made === left.all.length) v.rest.shift();
      }
      watchLater(v);
      nextSlice(v);
    }

    // Queues the next slice of rows, if any, after the next frame is painted:
    // a task queued from the frame's own callbacks runs once it is.
    function nextSlice(v) {
      if (v.rest.length > 0) requestAnimationFrame(() => setTimeout(() => makeRest(v), 0));
    }

    const logsBox = (logs) => el('pre.logs', { text: list(logs).map(textOf).join('\n'), tabIndex: 0 });

    function transactionDialog(p, v) {
      const a = isObject(p.analysis) ? p.analysis : {};
      const sim = isObject(a.simulation) ? a.simulation : null;
      const risks = objects(a.risks);
      const undeclared = count(a.undeclared);
      const dangerous = undeclared > 0 || (sim !== null && sim.ok === false) || risks.some((r) => r.level === 'critical');
      const txs = Array.isArray(a.transactions) ? objects(a.transactions) : [{ ...a, index: 1 }];
      const many = txs.length > 1;
      const transfer = isObject(p.transfer) ? p.transfer : null;
      const upkeep = isObject(p.upkeep) ? p.upkeep : null;
      const own = transfer !== null || upkeep !== null;
      const summary = transfer && isObject(transfer.summary) ? transfer.summary : {};
      const requester = isObject(p.requester) ? p.requester : null;
      const hasSite = requester !== null && requester.site !== null && requester.site !== undefined && requester.site !== '';
      const cluster = textOf(p.cluster);
      const wallet = textOf(p.wallet);
      const names = programNames(a);
      const locked = p.locked === true;

      const title = upkeep ? textOf(upkeep.title)
        : transfer ? `Send ${textOf(summary.ui)} ${textOf(summary.symbol)}`
          : many ? `Sign ${txs.length} transactions`
            : p.send === true ? 'Sign and send transaction' : 'Sign transaction';
      const subtitle = own
        ? ['from ', el('span.mono', { text: shortWallet(wallet) }), ` on ${cluster}`]
        : ['requested by ', bold(requesterLabel(p)), ` on ${cluster}`,
          hasSite ? '' : '. This page has no manifest, so its programs cannot be checked'];

      const body = [];
      const critical = risks.filter((r) => r.level === 'critical').map((r) => textOf(r.text));
      const warn = risks.filter((r) => r.level !== 'critical').map((r) => textOf(r.text));
      if (critical.length) body.push(banner('bad', critical));
      if (warn.length) body.push(banner('warn', warn));
      if (transfer && summary.empties === true)
        body.push(banner('warn', "This sends all of the account's SOL, leaving none for fees: its tokens and collectibles "
          + "can't be moved until more SOL arrives."));
      if (upkeep && upkeep.kind === 'close')
        body.push(banner('ok', `Returns ${sol(upkeep.rent, 9)} of rent to you. Empty token accounts hold nothing else; a token sent here later makes a new one.`));
      else if (upkeep && upkeep.kind === 'revoke')
        body.push(banner('ok', 'Takes back the permission to spend from these token accounts. Nothing is moved.'));

      if (transfer) {
        const check = isObject(transfer.check) ? transfer.check : {};
        const warnings = list(check.warnings).map(textOf);
        const who = typeof check.name === 'string' && check.name !== '' ? check.name
          : typeof check.own === 'string' && check.own !== '' ? check.own : '';
        body.push(el('section.part.recipient',
          warnings.length ? banner('warn', warnings) : null,
          el('div.label', el('span', { text: 'Recipient' })),
          who !== '' ? text(who, { tag: 'b', class: 'who' }) : null,
          el('div.mono.wrap', { text: textOf(check.address) }),
          list(check.notes).map((note) => text(textOf(note), { tag: 'div', class: 'note' }))));
      }

      const warnings = list(a.warnings).map(textOf);
      if (warnings.length) {
        const lines = warnings.map((w, i) => (i === 0 && undeclared > 0
          ? el('span', text(w, { tag: 'b', title: false }), el('b', { text: '.' }),
            ' A genuine frontend for this site would have declared it in its on-chain manifest.')
          : w));
        body.push(banner('bad', lines));
      } else if (hasSite && !own && risks.length === 0) {
        body.push(banner('ok', `Every program ${many ? 'these transactions call' : 'this transaction calls'} is declared in `
          + 'the manifest of the site that asked for it.'));
      }
      if (p.crossCluster === true)
        body.push(banner('warn', `This site lives on ${textOf(requester && requester.cluster)} but asks you to sign on ${cluster}`
          + `${cluster === 'mainnet' ? ', with real funds' : ''}.`));

      const programs = objects(a.programs);
      if (programs.length) body.push(section('Programs', null, el('div.chips', programs.map(programChip))));

      if (isObject(a.cost)) {
        const cost = a.cost;
        const deposits = lamportsOf(cost.deposits);
        const transfers = lamportsOf(cost.transfers);
        body.push(section('Cost', `read from the instructions${many ? `, across all ${txs.length}` : ''}`, kv([
          ['network fees', sol(cost.fee, 6)],
          deposits !== null && deposits > 0n ? ['rent deposits', [sol(cost.deposits, 6), el('span.dim', { text: ' held by the accounts these create' })]] : null,
          transfers !== null && transfers > 0n ? ['transfers out', sol(cost.transfers, 6)] : null,
          ['total', sol(cost.total, 6), 'strong'],
        ])));
      }

      if (sim !== null) {
        const first = many && isObject(txs[0].simulation) ? txs[0].simulation : sim;
        const ok = first.ok !== false;
        const units = first.unitsConsumed === null || first.unitsConsumed === undefined ? '?' : grouped(first.unitsConsumed);
        const rows = [
          ['result', ok ? `succeeds, ${units} compute units` : `fails: ${textOf(first.error)}`, ok ? 'good' : 'bad'],
        ];
        const before = lamportsOf(first.balanceBefore);
        const after = lamportsOf(first.balanceAfter);
        if (before !== null || after !== null)
          rows.push(['your balance', `${sol(first.balanceBefore, 4)} \u2192 ${sol(first.balanceAfter, 4)}${many ? ' after the first' : ''}`]);
        const parts = [kv(rows)];
        if (!many && ok && before !== null && after !== null) {
          const change = after - before;
          const sign = change < 0n ? '\u2212' : '+';
          const magnitude = change < 0n ? -change : change;
          parts.unshift(el('div.change', { class: change < 0n ? 'bad' : '' },
            el('span', { text: `${sign}${fmt.sol(magnitude, 6, { ...US, fixed: true })}` }), el('span.unit', { text: ' SOL' })));
        }
        const tokens = objects(a.tokenChanges);
        if (tokens.length) {
          parts.push(el('ul.tokens', tokens.map((t) => el('li', {
            class: textOf(t.delta).startsWith('-') ? 'bad' : 'good' },
          text(`${textOf(t.ui)} ${typeof t.symbol === 'string' && t.symbol !== '' ? t.symbol : fmt.short(textOf(t.mint), 4, 4)}`),
          typeof t.name === 'string' && t.name !== '' ? text(t.name, { class: 'dim' }) : null))));
        }
        if (!ok && list(first.logs).length) parts.push(logsBox(first.logs));
        body.push(section('Simulation', many ? 'the first one; each of the others is simulated on its own below, without the ones before it' : null, ...parts));
      }

      if (!many && list(a.instructions).length) {
        above(v, body);
        body.push(section('Instructions', null, instructionRows(a.instructions, names, wallet, v)));
      }
      if (many) {
        above(v, body);
        const blocks = txs.map((tx, i) => {
          const ixs = objects(tx.instructions);
          const pieces = ixs.filter((ix) => !isComputeBudget(ix, names)).map((ix) => (typeof ix.name === 'string' && ix.name !== ''
            ? ix.name : `${names.get(textOf(ix.program)) || fmt.short(textOf(ix.program), 4, 0).replace('\u2026', '')} call`));
          const txSim = isObject(tx.simulation) ? tx.simulation : null;
          const cost = isObject(tx.cost) ? tx.cost : {};
          const status = txSim === null ? 'not simulated' : txSim.ok === false ? 'simulation fails'
            : `simulated \u00b7 ${txSim.unitsConsumed === null || txSim.unitsConsumed === undefined ? '?' : grouped(txSim.unitsConsumed)} CU`;
          const n = ixs.length;
          const signers = count(tx.signers);
          const facts = [status, `${grouped(tx.size)} of 1,232 bytes`, `${n} ${n === 1 ? 'instruction' : 'instructions'}`,
            `${grouped(tx.accountCount)} accounts`, `${signers} ${signers === 1 ? 'signer' : 'signers'}`, `fee ${sol(cost.fee, 6)}`];
          const rent = lamportsOf(cost.deposits);
          if (rent !== null && rent > 0n) facts.push(`rent ${sol(cost.deposits, 6)}`);
          const lookups = count(tx.lookups);
          if (lookups > 0) facts.push(`${lookups} ${lookups === 1 ? 'lookup table' : 'lookup tables'}`);
          const open = txs.length <= 6 || i < 2;
          const block = el('details.tx', { open },
            el('summary',
              el('span.tx-index', { text: textOf(tx.index) }),
              text(pieces.length ? pieces.join(' + ') : 'Compute budget only', { class: 'tx-title' }),
              el('span.tx-cost', { text: cost.total === undefined ? '' : sol(cost.total, 6) })));
          // A closed block's rows are made when it is first opened: a long
          // batch draws in one frame.
          const inside = () => {
            const logs = txSim && txSim.ok === false && list(txSim.logs).length ? logsBox(txSim.logs) : null;
            v.room -= TX_HEAD_LEAST;
            block.append(el('div.tx-facts', { text: facts.join(' \u00b7 ') }), instructionRows(ixs, names, wallet, v));
            v.room -= TX_TAIL_LEAST + (logs ? logsLeast(logs.textContent) + INNER_MARGIN : 0);
            // append() writes a null as the text "null": only the logs of a
            // failed simulation are added.
            if (logs) block.append(logs);
            watchLater(v);
          };
          if (open) inside();
          else block.addEventListener('toggle', inside, { once: true });
          return block;
        });
        body.push(section('Transactions', 'in the order they will be sent', ...blocks));
      }

      // The password of a locked review stands under the body, out of its
      // scrolling: typed into, it scrolls nothing, so the review stays at
      // its top with its warnings, and the field is always whole above
      // the foot however long the review.
      const pinned = locked ? [walletPassword(v), errorLine(v)] : null;
      if (!locked) body.push(errorLine(v));

      let approve;
      if (own) {
        const verb = upkeep ? (upkeep.kind === 'revoke' ? 'revoke' : 'close them') : 'send';
        approve = locked ? `Unlock and ${verb}` : capital(verb);
      } else if (!locked) {
        approve = dangerous ? 'Sign anyway' : p.send === true ? 'Sign and send' : many ? `Sign all ${txs.length}` : 'Sign';
      } else {
        approve = dangerous ? 'Unlock and sign anyway' : p.send === true ? 'Unlock, sign and send'
          : many ? `Unlock and sign all ${txs.length}` : 'Unlock and sign';
      }
      return {
        head: headline(dangerous ? 'bad' : 'ok', dangerous ? 'alert' : 'shield', title, subtitle, own ? null : whoAsks(p)),
        body, pinned, reject: 'Reject', approve, danger: dangerous, primary: !dangerous,
      };
    }

    const KINDS = {
      setup: setupDialog, secret: secretDialog, import: importDialog, add: addDialog, remove: removeDialog,
      reveal: revealDialog, signin: signinDialog, message: messageDialog, transaction: transactionDialog,
    };

    // ---- drawing -------------------------------------------------------------------

    function build(p, queued) {
      const kind = typeof p.kind === 'string' && Object.hasOwn(KINDS, p.kind) ? p.kind : 'transaction';
      const v = {
        id: p.id, kind, fields: {}, order: [], error: null, secretRoot: null, secretWhat: null, copy: null,
        attempt: undefined, fresh: true, busy: null, key: '', eager: EAGER_ACCOUNTS, later: new Map(), watch: null,
        scroller: null, drawing: true, room: window.innerHeight - FRAME_LEAST, rest: [], focusing: null,
        armed: null,
      };
      let drawn;
      try {
        drawn = KINDS[kind](p, v);
      } catch {
        // A payload no form can read still gets a dialog that can be
        // rejected; nothing of it is shown.
        v.fields = {};
        v.order = [];
        v.later.clear();
        v.rest = [];
        drawn = { head: headline('bad', 'alert', 'Unreadable request', null), body: [errorLine(v)], reject: 'Reject', approve: 'Sign', danger: true };
      }
      v.rejectLabel = drawn.reject;
      v.approveLabel = drawn.approve;
      v.reject = el('button.btn.large', { type: 'button', text: drawn.reject });
      v.reject.dataset.role = 'reject';
      v.approve = el('button.btn.large', { type: 'button', class: drawn.danger ? 'danger' : 'primary', text: drawn.approve });
      v.approve.dataset.role = 'approve';
      v.reject.addEventListener('click', () => answer(v, false));
      v.approve.addEventListener('click', () => answer(v, true));
      const foot = el('footer.foot',
        queued > 0 ? el('span.queued', { text: `${queued} more waiting` }) : null,
        el('span.filler'), v.reject, v.approve);
      const body = el('div.body', drawn.body);
      v.scroller = body;
      fill(box, drawn.head, body, drawn.pinned ? el('div.pinned', drawn.pinned) : null, foot);
      box.dataset.kind = kind;
      v.drawing = false;
      watchLater(v);
      nextSlice(v);
      warmErrorFont(v);
      return v;
    }

    // The first text drawn in the error line's font makes the engine find
    // and load that font, a wait of several milliseconds in the style of
    // that frame: the first refused password of a session would show late.
    // Once per page, a hidden line of that font is drawn for one frame
    // after a dialog that has an error line has shown, while the user
    // reads it, and then taken away.
    let errorFontWarm = false;
    function warmErrorFont(v) {
      if (errorFontWarm || !v.error) return;
      errorFontWarm = true;
      requestAnimationFrame(() => setTimeout(() => {
        if (view !== v || box.hidden) {
          errorFontWarm = false;
          return;
        }
        const twin = el('p.note.bad.error-line.font-warm', { text: 'x', attrs: { 'aria-hidden': 'true' } });
        box.append(twin);
        requestAnimationFrame(() => setTimeout(() => twin.remove(), 0));
      }, 0));
    }

    function answer(v, approved) {
      if (view !== v || v.busy) return;
      // Nothing approves a request before it is armed: a click or key meant
      // for the request before it would otherwise land on it.
      if (approved && !v.armed) return;
      if (!approved) {
        send('approval:answer', { id: v.id, approved: false });
        return;
      }
      const data = { id: v.id, approved: true };
      for (const name of ['password', 'confirm', 'text']) if (v.fields[name]) data[name] = v.fields[name].value;
      send('approval:answer', data);
    }

    // The parts that change without a full redraw: the error line, the busy
    // state and the focus after a failed attempt.
    function live(v, p) {
      if (v.error) {
        const error = textOf(p.error);
        if (v.error.textContent !== error) v.error.textContent = error;
      }
      const busy = p.busy === true;
      const armed = p.armed === true;
      if (v.busy !== busy) {
        v.busy = busy;
        const label = busy ? BUSY_LABELS[v.kind] || 'Working\u2026' : v.approveLabel;
        v.approve.textContent = label;
        v.reject.disabled = busy;
        for (const input of v.order) input.disabled = busy;
        if (v.copy) v.copy.disabled = busy;
        box.setAttribute('aria-busy', busy ? 'true' : 'false');
      }
      // A request is drawn with its approve button inert until the native
      // side says it has been on screen for its arming time.
      v.armed = armed;
      v.approve.disabled = busy || !armed;
      v.approve.classList.toggle('arming', !armed);
      if (p.attempt !== v.attempt) {
        v.attempt = p.attempt;
        const first = v.fields.text || v.fields.password || null;
        if (!v.fresh && v.kind !== 'setup' && v.fields.password) {
          // A refused password is typed again: the field is emptied and
          // takes the focus, and whatever else was typed stays.
          v.fields.password.value = '';
          v.fields.password.focus();
        } else if (first && !busy) {
          if (v.fresh) focusOnceLaidOut(v, first);
          else first.focus();
        } else if (v.fresh) {
          box.focus({ preventScroll: true });
        }
      }
      v.fresh = false;
    }

    // A dialog just opened shows its top (what is asked, the warnings) while
    // its first field takes the keys, rather than scrolling a long review
    // down to the password. The field is focused right after the frame's
    // layout and before that frame is painted, when a resize observer
    // first reports it, and without scrolling: focused before its first
    // layout, WebKit would bring it into view as it lays it out, and a
    // focus or a scroll position set here would lay the whole dialog out
    // inside this script.
    function focusOnceLaidOut(v, field) {
      if (typeof ResizeObserver !== 'function') {
        field.focus({ preventScroll: true });
        return;
      }
      v.focusing = new ResizeObserver(() => {
        stopFocusing(v);
        if (view !== v || box.hidden) return;
        // Whatever took the keys meanwhile inside the dialog keeps them.
        const active = document.activeElement;
        if (active !== box && box.contains(active)) return;
        (v.busy || field.disabled ? box : field).focus({ preventScroll: true });
      });
      v.focusing.observe(field);
    }

    function stopFocusing(v) {
      if (!v || !v.focusing) return;
      v.focusing.disconnect();
      v.focusing = null;
    }

    function drawSecret() {
      if (!view || !view.secretRoot) return;
      const root = view.secretRoot;
      root.replaceChildren();
      if (!secret || secret.id !== view.id || secret.what !== view.secretWhat) return;
      let shown;
      if (secret.what === 'key') {
        shown = document.createElement('div');
        shown.className = 'key';
        shown.textContent = typeof secret.key === 'string' ? secret.key : '';
      } else {
        shown = document.createElement('ol');
        shown.className = 'words';
        for (const word of secret.words) {
          const item = document.createElement('li');
          item.textContent = word;
          shown.append(item);
        }
      }
      // The root's own sheet loads after it is added, the first time from
      // the page's files: the words wait for it, or a frame would show
      // them unstyled. A sheet replaced or dropped meanwhile adds nothing.
      const sheet = document.createElement('link');
      sheet.rel = 'stylesheet';
      sheet.setAttribute('href', 'secret.css');
      const add = () => {
        if (sheet.parentNode === root) root.append(shown);
      };
      sheet.addEventListener('load', add, { once: true });
      sheet.addEventListener('error', add, { once: true });
      root.append(sheet);
    }

    function hide(animate) {
      drop();
      stopWatching(view);
      view = null;
      clearTimeout(leaveTimer);
      if (box.hidden) return;
      if (animate) {
        box.classList.add('leaving');
        leaveTimer = setTimeout(() => {
          box.hidden = true;
          box.classList.remove('leaving');
          box.replaceChildren();
        }, LEAVE_MS);
      } else {
        box.hidden = true;
        box.classList.remove('leaving');
        box.replaceChildren();
      }
    }

    // The native side stretches the chrome over the window for a dialog, and
    // the snapshot may reach the page before its new height does. The
    // window's resize event cannot be waited on for that: a chrome made
    // short and tall again before the page was laid out at the short height
    // reports no resize, and the dialog would never show. An observer of the
    // root's box looks at the laid-out size at every frame instead.
    function waitForHeight(snap) {
      held = snap;
      if (snap === null) {
        if (heightWatch) heightWatch.disconnect();
        heightWatch = null;
        return;
      }
      if (heightWatch || typeof ResizeObserver !== 'function') return;
      heightWatch = new ResizeObserver(() => {
        if (held !== null && window.innerHeight > HIDDEN_MIN_HEIGHT) draw(held);
      });
      heightWatch.observe(document.documentElement);
    }

    function draw(snap) {
      const p = isObject(snap) && isObject(snap.approval) ? snap.approval : null;
      if (p === null || window.innerHeight <= HIDDEN_MIN_HEIGHT) {
        // Leaving because it was answered animates; leaving because the
        // window is too short does not.
        hide(p === null && !still());
        waitForHeight(p === null ? null : snap);
        return;
      }
      waitForHeight(null);
      const queued = count(snap.queued);
      const key = JSON.stringify([p.id ?? null, queued, p.locked === true]);
      const comes = !view || view.id !== p.id;
      // The next request drawn in the place of the one just answered.
      const follows = comes && view !== null && !box.hidden;
      if (!view || view.key !== key) {
        if (comes) drop();
        stopWatching(view);
        clearTimeout(leaveTimer);
        box.classList.remove('leaving');
        view = build(p, queued);
        view.key = key;
        box.hidden = false;
        drawSecret();
        reportShown(view);
      }
      live(view, p);
      if (follows) enterAnew();
      if (comes) focusInside();
    }

    // The native side arms a request from the moment the chrome reports it
    // on screen: the report goes once the frame that shows it is painted.
    function reportShown(v) {
      requestAnimationFrame(() => setTimeout(() => {
        if (view === v && !box.hidden) send('approval:shown', { id: v.id });
      }, 0));
    }

    // A request that follows another makes its own entrance, so that it
    // reads as a new request and not as the one just answered.
    function enterAnew() {
      if (still()) return;
      const spring = getComputedStyle(box).getPropertyValue('--spring').trim() || 'ease-out';
      box.animate([
        { opacity: 0, transform: 'translateX(-50%) translateY(8px) scale(0.985)' },
        { opacity: 1, transform: 'translateX(-50%)' },
      ], { duration: 200, easing: spring });
    }

    // "chrome:secret": the words or the key of the secret approval shown.
    function reveal(data) {
      if (!isObject(data) || !view || view.kind !== 'secret' || data.id !== view.id) return;
      const what = data.what === 'key' ? 'key' : 'phrase';
      const words = what === 'phrase' ? list(data.words).map(textOf) : [];
      const key = what === 'key' ? textOf(data.key) : null;
      if (secret && secret.id === data.id && secret.what === what && secret.key === key
        && secret.words.length === words.length && secret.words.every((w, i) => w === words[i])) return;
      secret = { id: data.id, what, words, key };
      drawSecret();
    }

    // A dialog that comes takes the keyboard, unless the focus is in it
    // already; the toolbar above it stays usable, so a click there may take
    // the focus away again. A window that gains the focus with nothing
    // focused gives it to the dialog. Tab and Shift+Tab go round the
    // dialog's own controls.
    function controls() {
      return [...box.querySelectorAll('input, textarea, button, [href], [tabindex]:not([tabindex="-1"])')]
        .filter((node) => !node.disabled && node.getClientRects().length > 0);
    }
    function focusInside() {
      if (!view || box.hidden || view.focusing || box.contains(document.activeElement)) return;
      const first = view.fields.text || view.fields.password || controls()[0] || null;
      if (first) first.focus({ preventScroll: true });
      else box.focus({ preventScroll: true });
    }
    window.addEventListener('focus', () => {
      if (document.activeElement === null || document.activeElement === document.body) focusInside();
    });
    box.addEventListener('keydown', (event) => {
      if (!view || event.key !== 'Tab') return;
      const all = controls();
      if (all.length === 0) return;
      const at = all.indexOf(document.activeElement);
      const next = event.shiftKey ? (at <= 0 ? all.length - 1 : at - 1) : (at + 1) % all.length;
      event.preventDefault();
      all[next].focus();
    });

    // A held key answers nothing: its repeats would otherwise approve, or
    // press a focused button of, whatever request is drawn next. The keys
    // held down are known by their presses and releases, as a repeat's own
    // mark is not always given.
    const keysDown = new Set();
    const keyOf = (event) => event.code || event.key;
    window.addEventListener('keyup', (event) => keysDown.delete(keyOf(event)), true);
    window.addEventListener('blur', () => keysDown.clear());
    window.addEventListener('keydown', (event) => {
      const repeat = event.repeat || keysDown.has(keyOf(event));
      keysDown.add(keyOf(event));
      if (!repeat || !view || box.hidden || (event.key !== 'Enter' && event.key !== ' ')) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    }, true);

    // Escape rejects; Enter in a one-line field moves from an empty
    // confirmation's password to the confirmation, else approves. While busy
    // neither does anything.
    window.addEventListener('keydown', (event) => {
      if (!view || box.hidden) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopImmediatePropagation();
        answer(view, false);
      }
    }, true);
    box.addEventListener('keydown', (event) => {
      if (!view || event.key !== 'Enter' || event.isComposing) return;
      const target = event.target;
      if (!(target instanceof HTMLInputElement) || !view.order.includes(target)) return;
      event.preventDefault();
      if (view.busy) return;
      const confirm = view.fields.confirm;
      if (target === view.fields.password && confirm && confirm.value === '') confirm.focus();
      else answer(view, true);
    });

    return Object.freeze({ draw, reveal, shown: () => view !== null });
  }

  Object.defineProperty(window, 'approvalDialog', { value: Object.freeze({ attach }), enumerable: true });
})();
