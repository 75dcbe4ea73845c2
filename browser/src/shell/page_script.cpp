// The page script given to every tab. It comes in two halves: one in the
// page's own script world, where the page must reach it (the wallet, the
// internal pages' API), and one in the browser's isolated world, which page
// code can neither see nor call (page facts, shortcuts, find, reading
// styles). Each half talks to the native side through its own channel, and
// the native side takes from each only the methods that belong to it.
#include <nlohmann/json.hpp>

#include "browser/src/shell/injected_scripts.h"
#include "core/src/json.h"

namespace vorlen::browser {

namespace {

// The page's world: window.ipc is the channel.
constexpr std::string_view page_world_template = R"JS((function () {
'use strict';
const TOKEN = __TOKEN__;
const PLATFORM = __PLATFORM__;
const channel = __CHANNEL__;
const stringify = JSON.stringify;
const post = (message) => { message.token = TOKEN; channel.postMessage(stringify(message)); };
let nextId = 1;
const pending = new Map();
const call = (method, params) => new Promise((resolve, reject) => {
  const id = nextId++;
  pending.set(id, { resolve, reject });
  post({ method, params, id });
});
const hidden = (name, value) => Object.defineProperty(window, name + '_' + TOKEN,
  { value, writable: false, enumerable: false, configurable: false });

hidden('__vorlenSettle', (id, ok, value) => {
  const waiting = pending.get(id);
  if (!waiting) return;
  pending.delete(id);
  if (ok) waiting.resolve(value); else waiting.reject(new Error(String(value)));
});

const internal = location.protocol === 'vorlen:'
  || (PLATFORM === 'win32' && location.protocol === 'https:' && /^vorlen\.[a-z]+$/.test(location.hostname));
if (internal) {
  Object.defineProperty(window, 'vorlenInternal', {
    value: Object.freeze({
      snapshot: () => call('internal:snapshot'),
      go: (input) => post({ method: 'internal:go', params: input }),
    }),
  });
  return;
}
// Only a page with an origin of its own, a site or a web page, gets the
// wallet: a data:, blob:, about: or file: document is text that no site
// answers for.
if (!['sol:', 'https:', 'http:'].includes(location.protocol)) return;

const numbers = (bytes) => Array.from(bytes ?? []);
const bridge = {
  connect: (silent) => call('wallet:connect', { silent }),
  sign: (bytes, chain, send) => call('wallet:sign', { bytes: numbers(bytes), chain, send }),
  signBatch: (list, chain) => call('wallet:signBatch', { list: list.map(numbers), chain }),
  signMessage: (bytes) => call('wallet:signMessage', { bytes: numbers(bytes) }),
  signIn: (input) => call('wallet:signIn', { input }),
};

const CHAINS = ['solana:mainnet', 'solana:devnet', 'solana:localnet'];
const ICON = 'data:image/svg+xml;base64,' + btoa('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">'
  + '<rect width="64" height="64" rx="16" fill="#0f1422"/>'
  + '<path fill="#14f195" d="M18 22h22l6-6H24zM18 35h22l6-6H24zM18 48h22l6-6H24z"/></svg>');
const ACCOUNT_FEATURES = ['solana:signAndSendTransaction', 'solana:signTransaction', 'solana:signMessage',
  'solana:signIn'];
const makeAccount = (account) => Object.freeze({
  address: account.address,
  publicKey: new Uint8Array(account.publicKey),
  chains: CHAINS.slice(),
  features: ACCOUNT_FEATURES.slice(),
  label: 'vorlen dev wallet',
  icon: ICON,
});

let accounts = [];
const listeners = new Set();
const tell = () => {
  for (const listener of [...listeners]) {
    try { listener({ accounts: accounts.slice() }); } catch (error) { /* a listener's fault is its own */ }
  }
};

// One request at a time, in the inputs' order: each may need the user.
const inTurn = async (inputs, ask) => {
  const outputs = [];
  for (const input of inputs) outputs.push(await ask(input));
  return outputs;
};

const features = {
  'standard:connect': {
    version: '1.0.0',
    connect: async ({ silent = false } = {}) => {
      const account = await bridge.connect(!!silent);
      accounts = account ? [makeAccount(account)] : [];
      tell();
      return { accounts: accounts.slice() };
    },
  },
  'standard:disconnect': {
    version: '1.0.0',
    disconnect: async () => { accounts = []; tell(); },
  },
  'standard:events': {
    version: '1.0.0',
    on: (event, listener) => {
      if (event !== 'change') return () => {};
      listeners.add(listener);
      return () => { listeners.delete(listener); };
    },
  },
  'solana:signTransaction': {
    version: '1.0.0',
    supportedTransactionVersions: ['legacy', 0],
    signTransaction: async (...inputs) => {
      if (inputs.length > 1) {
        const list = await bridge.signBatch(inputs.map((input) => input.transaction), inputs[0].chain);
        return list.map((bytes) => ({ signedTransaction: new Uint8Array(bytes) }));
      }
      return inTurn(inputs, async (input) =>
        ({ signedTransaction: new Uint8Array(await bridge.sign(input.transaction, input.chain, false)) }));
    },
  },
  'solana:signAndSendTransaction': {
    version: '1.0.0',
    supportedTransactionVersions: ['legacy', 0],
    signAndSendTransaction: async (...inputs) => inTurn(inputs, async (input) =>
      ({ signature: new Uint8Array(await bridge.sign(input.transaction, input.chain, true)) })),
  },
  'solana:signMessage': {
    version: '1.0.0',
    signMessage: async (...inputs) => inTurn(inputs, async (input) =>
      ({ signedMessage: input.message, signature: new Uint8Array(await bridge.signMessage(input.message)) })),
  },
  'solana:signIn': {
    version: '1.0.0',
    signIn: async (...inputs) => {
      if (inputs.length === 0) inputs = [{}];
      const outputs = [];
      for (const input of inputs) {
        const answer = await bridge.signIn(input ?? {});
        accounts = [makeAccount(answer.account)];
        outputs.push({
          account: accounts[0],
          signedMessage: new Uint8Array(answer.signedMessage),
          signature: new Uint8Array(answer.signature),
          signatureType: 'ed25519',
        });
      }
      tell();
      return outputs;
    },
  },
};

const wallet = Object.freeze({
  version: '1.0.0',
  name: 'vorlen',
  icon: ICON,
  chains: CHAINS,
  get accounts() { return accounts.slice(); },
  features,
});

hidden('__vorlenAccount', (account) => {
  if (accounts.length === 0) return;
  accounts = account ? [makeAccount(account)] : [];
  tell();
});

const register = ({ register: add }) => add(wallet);
window.addEventListener('wallet-standard:app-ready', (event) => { try { register(event.detail); } catch (error) {} });
try {
  window.dispatchEvent(new CustomEvent('wallet-standard:register-wallet',
    { bubbles: false, cancelable: false, composed: false, detail: register }));
} catch (error) { /* a page that breaks the event keeps its own wallet list */ }
})();
)JS";

// The browser's world: its own message handler is the channel.
constexpr std::string_view browser_world_template = R"JS((function () {
'use strict';
const TOKEN = __TOKEN__;
const PLATFORM = __PLATFORM__;
const PLAIN_TEXT_STYLE = __PLAIN_TEXT_STYLE__;
const channel = window.webkit.messageHandlers.__HANDLER__;
const post = (message) => { message.token = TOKEN; channel.postMessage(JSON.stringify(message)); };
const hidden = (name, value) => Object.defineProperty(window, name + '_' + TOKEN,
  { value, writable: false, enumerable: false, configurable: false });
// The browser's own sheets stay on when the page's sheets are switched off.
const own = new WeakSet();
const adopt = (css) => {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(css);
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  return sheet;
};
const whenReady = (fn) => {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => fn(), { once: true });
  else fn();
};
const relHas = (element, word) => (element.getAttribute('rel') || '').toLowerCase().split(/\s+/).includes(word);

whenReady(() => {
  const icon = [...document.querySelectorAll('link[rel]')].find((link) => relHas(link, 'icon'));
  post({ method: 'page:info', params: { favicon: icon && icon.href ? icon.href : null, contentType: document.contentType } });
  if (document.contentType === 'text/plain') own.add(adopt(PLAIN_TEXT_STYLE));
});

const forward = (event, key) => {
  event.preventDefault();
  event.stopPropagation();
  post({ method: 'key', params: key });
};
if (PLATFORM !== 'darwin') {
  const shortcut = __SHORTCUT__;
  window.addEventListener('keydown', (event) => {
    const key = shortcut(event);
    if (key) forward(event, key);
  }, true);
} else {
  const META_CODES = new Set(['KeyT', 'KeyW', 'KeyL', 'KeyR', 'KeyF', 'KeyB', 'KeyI', 'Equal', 'Minus',
    'BracketLeft', 'BracketRight']);
  for (let digit = 0; digit <= 9; digit++) META_CODES.add('Digit' + digit);
  const SHIFT_CODES = new Set(['KeyT', 'BracketLeft', 'BracketRight']);
  window.addEventListener('keydown', (event) => {
    if (!event.isTrusted || !event.metaKey || event.ctrlKey || event.altKey) return;
    if (!META_CODES.has(event.code) || (event.shiftKey && !SHIFT_CODES.has(event.code))) return;
    forward(event, { key: event.key, code: event.code, meta: true, shift: event.shiftKey });
  }, true);
  window.addEventListener('keydown', (event) => {
    if (!event.isTrusted || event.defaultPrevented || !event.metaKey) return;
    if (event.shiftKey || event.altKey || event.ctrlKey) return;
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    const target = event.composedPath()[0];
    if (target && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName))) return;
    event.preventDefault();
    post({ method: 'key', params: { key: event.key, code: event.code, meta: true } });
  });
}

// Reading styles: the page's own sheets off, the chosen sheet adopted.
let authorOff = false;
let readingSheet = null;
const sync = () => {
  for (const link of document.querySelectorAll('link[rel]'))
    if (relHas(link, 'stylesheet')) link.disabled = authorOff;
  for (const style of document.querySelectorAll('style'))
    if (style.sheet) style.sheet.disabled = authorOff;
  for (const sheet of document.adoptedStyleSheets)
    if (sheet !== readingSheet && !own.has(sheet)) sheet.disabled = authorOff;
};
// Sheets the page adds later are switched off as they come.
new MutationObserver(() => { if (authorOff) sync(); }).observe(document, { childList: true, subtree: true });
document.addEventListener('load', () => { if (authorOff) sync(); }, true);
hidden('__vorlenStyle', (off, css) => {
  authorOff = !!off;
  whenReady(() => {
    if (readingSheet) document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== readingSheet);
    readingSheet = null;
    if (css) {
      readingSheet = adopt(String(css));
      own.add(readingSheet);
    }
    sync();
  });
});

// Find in page.
const MOST_MATCHES = 2000;
const UNSEARCHED = new Set(['script', 'style', 'noscript', 'template']);
const highlights = typeof CSS !== 'undefined' && !!CSS.highlights && typeof Highlight === 'function';
let findText = '';
let matches = [];
let active = -1;
let findSheet = null;
const clearFind = () => {
  if (highlights) {
    CSS.highlights.delete('vorlen-find');
    CSS.highlights.delete('vorlen-find-active');
  }
  matches = [];
  active = -1;
};
const search = (text) => {
  const needle = text.toLocaleLowerCase();
  const found = [];
  const root = document.body || document.documentElement;
  if (!root || !needle) return found;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => node.nodeType === Node.TEXT_NODE ? NodeFilter.FILTER_ACCEPT
      : UNSEARCHED.has(node.localName) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP,
  });
  for (let node = walker.nextNode(); node && found.length < MOST_MATCHES; node = walker.nextNode()) {
    const text = node.data;
    const hay = text.toLocaleLowerCase();
    for (let at = hay.indexOf(needle); at !== -1 && found.length < MOST_MATCHES; at = hay.indexOf(needle, at + needle.length)) {
      // Lower-casing may change a text's length; a range never reaches past its node.
      const range = document.createRange();
      range.setStart(node, Math.min(at, text.length));
      range.setEnd(node, Math.min(at + needle.length, text.length));
      found.push(range);
    }
  }
  return found;
};
const show = () => {
  const current = active >= 0 ? matches[active] : null;
  if (highlights) {
    if (!findSheet) {
      findSheet = adopt('::highlight(vorlen-find){background-color:#f6e27a;color:#111}'
        + '::highlight(vorlen-find-active){background-color:#f59f3a;color:#000}');
      own.add(findSheet);
    }
    CSS.highlights.set('vorlen-find', new Highlight(...matches));
    if (current) CSS.highlights.set('vorlen-find-active', new Highlight(current));
    else CSS.highlights.delete('vorlen-find-active');
  } else if (current) {
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(current);
  }
  if (current) {
    const box = current.getBoundingClientRect();
    if (box.top < 60 || box.bottom > innerHeight - 40)
      window.scrollBy({ top: box.top - innerHeight / 3, behavior: 'instant' });
  }
};
hidden('__vorlenFind', (text, forwards, next) => {
  text = String(text ?? '');
  if (!text) {
    clearFind();
    findText = '';
    post({ method: 'find:result', params: { matches: 0, active: 0 } });
    return;
  }
  if (text !== findText || !next || matches.length === 0) {
    clearFind();
    matches = search(text);
    findText = text;
    active = matches.length > 0 ? 0 : -1;
  } else {
    active = (active + (forwards ? 1 : -1) + matches.length) % matches.length;
  }
  show();
  post({ method: 'find:result', params: { matches: matches.length, active: active + 1 } });
});
hidden('__vorlenFindStop', () => clearFind());
})();
)JS";

} // namespace

// Builds both halves by filling their templates, with one token shared between them. Each half
// puts the token in every message it posts and appends it to the names of the functions it hides
// on window: with the token abc, find is called as __vorlenFind_abc. Whoever evaluates such a call
// must therefore use the token given here. In the page half a call that expects an answer takes
// the next id, starting at 1, and keeps its promise in a map until __vorlenSettle is called with
// that id; an unknown or already settled id is ignored.
DocumentScripts page_scripts(std::string_view page_token)
{
    // Quoting yields a complete JavaScript string literal, which is why the templates write
    // __TOKEN__ without quotes of their own: abc becomes const TOKEN = "abc". Quotes or
    // backslashes in a token are escaped and cannot end the literal early.
    const std::string token = core::json_quote(page_token);
    // This value picks the branches inside the scripts. With "linux" the page half takes a page
    // for internal only when its protocol is vorlen:, because the https: host test applies to
    // win32 alone, and the browser half installs the __SHORTCUT__ function as its one keydown
    // listener, in the capture phase, instead of the two listeners for darwin.
    const std::string platform = core::json_quote("linux");
    // The order of the two lists follows the fields of DocumentScripts, page first and browser
    // second; swapped, the find and style functions would land in the world that page code can
    // see. The token, the platform and the plain text style go in as string literals, while the
    // channel, the handler name and the shortcut script go in as bare code. So the handler name
    // must be a valid identifier, as it follows a dot in window.webkit.messageHandlers, and the
    // shortcut script must be an expression giving a function that takes the keydown event and
    // returns the key to forward, or something falsy to leave the event to the page.
    return DocumentScripts{
        {fill_script_placeholders(
            page_world_template, {{"__TOKEN__", token}, {"__PLATFORM__", platform}, {"__CHANNEL__", "window.ipc"}})},
        {fill_script_placeholders(browser_world_template,
            {{"__TOKEN__", token}, {"__PLATFORM__", platform}, {"__HANDLER__", browser_handler},
                {"__PLAIN_TEXT_STYLE__", core::json_quote(plain_text_style)}, {"__SHORTCUT__", linux_shortcut_script()}})},
    };
}

} // namespace vorlen::browser
