// The interface kit shared by every interface page: the icon table, the text
// formatters and the element builder the pages draw with.
//
// Everything a page shows that came from outside (a page title, a site name,
// a path, a token name, an endpoint's answer) is data, never markup. Pages
// make their elements with `kit.el` and put text in through `textContent`
// and properties; the only markup this kit ever hands to the engine is the
// constant icon table below, parsed into the drawings its icons copy or
// mask their boxes with.
// Outside text goes into `kit.text` elements, which isolate it for
// bidirectional layout, so a right-to-left override in a title cannot
// reorder what stands beside it, and which keep the whole text (cut, if at
// all, only by CSS ellipsis) with the whole text as their tooltip.
//
// Globals: ICONS, fmt and kit, each frozen.
'use strict';
(() => {
  const SVG_NS = 'http://www.w3.org/2000/svg';

  // A 24 by 24 line drawing stroked in the current text colour.
  const line = (body, width = 1.6) =>
    `<svg xmlns="${SVG_NS}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="${width}" ` +
    `stroke-linecap="round" stroke-linejoin="round">${body}</svg>`;

  // The product mark: three slanted bars on a 64 by 64 grid. The window and
  // taskbar icons are drawn from these same paths by the icon generator
  // (browser/tools/draw_icons.cpp), which reads them from this file: keep
  // them to absolute M, L, C and Z commands.
  const SOL_MARK =
    `<svg xmlns="${SVG_NS}" viewBox="0 0 64 64" fill="currentColor">` +
    '<path d="M20.3 12 L59 12 C60.7 12 61.5 13.9 60.4 15.1 L53.1 22.9 C52.5 23.6 51.7 24 50.7 24 L12 24 C10.3 24 9.5 22.1 10.6 20.9 L17.9 13.1 C18.5 12.4 19.4 12 20.3 12 Z"/>' +
    '<path d="M16.8 26 L55.5 26 C57.2 26 58 27.9 56.9 29.1 L49.6 36.9 C49 37.6 48.2 38 47.2 38 L8.5 38 C6.8 38 6 36.1 7.1 34.9 L14.4 27.1 C15 26.4 15.9 26 16.8 26 Z"/>' +
    '<path d="M13.3 40 L52 40 C53.7 40 54.5 41.9 53.4 43.1 L46.1 50.9 C45.5 51.6 44.7 52 43.7 52 L5 52 C3.3 52 2.5 50.1 3.6 48.9 L10.9 41.1 C11.5 40.4 12.4 40 13.3 40 Z"/>' +
    '</svg>';

  const ICONS = {
    back: line('<path d="M19 12H5.5"/><path d="M11 6.5 5.5 12l5.5 5.5"/>'),
    forward: line('<path d="M5 12h13.5"/><path d="M13 6.5l5.5 5.5-5.5 5.5"/>'),
    reload: line('<path d="M19 12a7 7 0 1 1-2.05-4.95"/><path d="M17.5 3.8v3.6h-3.6"/>'),
    stop: line('<path d="M6.5 6.5l11 11"/><path d="M17.5 6.5l-11 11"/>'),
    close: line('<path d="M8 8l8 8"/><path d="M16 8l-8 8"/>', 2.2),
    plus: line('<path d="M12 5.5v13"/><path d="M5.5 12h13"/>'),
    shield: line(
      '<path d="M12 3.2 19 6v5.3c0 4.3-2.9 7.9-7 9.5-4.1-1.6-7-5.2-7-9.5V6z"/><path d="M9 12l2.2 2.2 4-4.2"/>'),
    lock: line('<rect x="5.5" y="10.5" width="13" height="9.5" rx="2"/><path d="M8.5 10.5V8a3.5 3.5 0 0 1 7 0v2.5"/>'),
    pin: line('<path d="M9 3.5h6"/><path d="M10 3.5v5L7 12.5h10l-3-4v-5"/><path d="M12 12.5v8"/>'),
    alert: line(
      '<path d="M10.3 4.4 3 17.2a2 2 0 0 0 1.7 3h14.6a2 2 0 0 0 1.7-3L13.7 4.4a2 2 0 0 0-3.4 0z"/>' +
      '<path d="M12 9.5v4"/><path d="M12 16.8h.01"/>'),
    globe: line(
      '<circle cx="12" cy="12" r="8.5"/><path d="M3.5 12h17"/>' +
      '<path d="M12 3.5c2.3 2.4 3.5 5.2 3.5 8.5s-1.2 6.1-3.5 8.5c-2.3-2.4-3.5-5.2-3.5-8.5s1.2-6.1 3.5-8.5z"/>'),
    spinner: line('<path d="M12 3.5a8.5 8.5 0 1 1-8.5 8.5"/>', 2.4),
    check: line('<path d="M5.5 12.5l4.2 4.2 8.8-9.2"/>', 2.2),
    sidebar: line('<rect x="3.5" y="4.5" width="17" height="15" rx="2.5"/><path d="M14.5 4.5v15"/>'),
    search: line('<circle cx="10.5" cy="10.5" r="6"/><path d="M15 15l4.5 4.5"/>'),
    sun: line(
      '<circle cx="12" cy="12" r="3.8"/>' +
      '<path d="M12 3v1.8M12 19.2V21M3 12h1.8M19.2 12H21M5.6 5.6l1.3 1.3M17.1 17.1l1.3 1.3M5.6 18.4l1.3-1.3M17.1 6.9l1.3-1.3"/>'),
    moon: line('<path d="M19.5 14.2A7.8 7.8 0 0 1 9.8 4.5 7.8 7.8 0 1 0 19.5 14.2z"/>'),
    home: line('<path d="M4 11 12 4.5l8 6.5"/><path d="M6.2 9.5v10h11.6v-10"/><path d="M10 19.5v-5h4v5"/>'),
    edit: line('<path d="M15.2 4.8a2 2 0 0 1 2.8 0l1.2 1.2a2 2 0 0 1 0 2.8L9 19H5v-4z"/><path d="M13.5 6.5l4 4"/>'),
    up: line('<path d="M6.5 14.5 12 9l5.5 5.5"/>'),
    down: line('<path d="M6.5 9.5 12 15l5.5-5.5"/>'),
    external: line(
      '<path d="M13.5 4.5h6v6"/><path d="M19.5 4.5 11 13"/>' +
      '<path d="M17.5 13.5v5a1.5 1.5 0 0 1-1.5 1.5H6a1.5 1.5 0 0 1-1.5-1.5V8A1.5 1.5 0 0 1 6 6.5h5"/>'),
    wallet: line(
      '<path d="M17 6.5V5.8A1.3 1.3 0 0 0 15.4 4.5L5.9 6.6A2 2 0 0 0 4.3 8.5"/>' +
      '<rect x="3.8" y="6.5" width="16.4" height="13" rx="2.4"/><path d="M20.2 10.5h-3.7a2.5 2.5 0 0 0 0 5h3.7"/>' +
      '<path d="M16.6 13h.01"/>'),
    cube: line('<path d="M12 3.2 19.8 7.6v8.8L12 20.8l-7.8-4.4V7.6z"/><path d="M4.2 7.6 12 12l7.8-4.4"/><path d="M12 12v8.8"/>'),
    layers: line(
      '<path d="M12 4 20.5 8.4 12 12.8 3.5 8.4z"/><path d="M3.5 12.2 12 16.6l8.5-4.4"/><path d="M3.5 16 12 20.4l8.5-4.4"/>'),
    pulse: line('<path d="M3 12.5h3.8l2.4-6.5 4.6 12 2.6-7h4.6"/>'),
    doc: line(
      '<path d="M13.5 3.5H7.2a1.7 1.7 0 0 0-1.7 1.7v13.6a1.7 1.7 0 0 0 1.7 1.7h9.6a1.7 1.7 0 0 0 1.7-1.7V8.5z"/>' +
      '<path d="M13.5 3.5v5h5"/><path d="M9 13h6"/><path d="M9 16.5h4"/>'),
    code: line('<path d="M8.5 7.5 4 12l4.5 4.5"/><path d="M15.5 7.5 20 12l-4.5 4.5"/><path d="M13.2 5.5l-2.4 13"/>'),
    image: line(
      '<rect x="3.5" y="4.5" width="17" height="15" rx="2.2"/><circle cx="9" cy="9.6" r="1.6"/>' +
      '<path d="M20.5 15.2 15.6 10.5 6 19.5"/>'),
    bolt: line('<path d="M13.2 3 5.5 13.2h6L10.8 21l7.7-10.2h-6z"/>'),
    history: line(
      '<path d="M4.2 13.2A8 8 0 1 0 6.3 6.3"/><path d="M4 3.8v4h4"/><path d="M12 8v4.3l2.9 1.8"/>'),
    sol: SOL_MARK,
    // The system's serif face: the toolbar shows this icon as the window
    // opens, and each named family would be one more font lookup of its
    // start-up, some milliseconds each, for a face few desktops have.
    type:
      `<svg xmlns="${SVG_NS}" viewBox="0 0 24 24" fill="currentColor">` +
      '<text x="12" y="17.2" text-anchor="middle" font-size="14.5" font-family="serif">Aa</text></svg>',
  };

  // ---- numbers ------------------------------------------------------------

  // Integers beyond 2^53 reach the pages as decimal strings, so amounts are
  // read into an exact decimal: the text of all the digits, without leading
  // zeros (empty for zero), and the number of them that stand after the
  // point. The digits are worked on as text rather than as a big integer: a
  // wallet's section writes hundreds of amounts in a draw, and a big
  // integer and the locale's formatter cost far more per amount than the
  // few slices of text do. Anything that is not a finite number or a plain
  // decimal text gives null, and so does a text too long to be an amount
  // (an endpoint's answer must not make the page work through thousands of
  // digits).
  const LONGEST_DECIMAL = 256;
  const DECIMAL = /^\s*([+-])?(\d+)(?:\.(\d*))?(?:[eE]([+-]?\d+))?\s*$/;
  const LEADING_ZEROS = /^0+/;
  const TRAILING_ZEROS = /0+$/;
  function decimalOf(value) {
    let text;
    if (typeof value === 'bigint') {
      text = value.toString();
    } else if (typeof value === 'number') {
      if (!Number.isFinite(value)) return null;
      text = String(value);
    } else if (typeof value === 'string') {
      if (value.length > LONGEST_DECIMAL) return null;
      text = value;
    } else {
      return null;
    }
    const m = DECIMAL.exec(text);
    if (!m) return null;
    const fraction = m[3] || '';
    let digits = (m[2] + fraction).replace(LEADING_ZEROS, '');
    let scale = fraction.length - (m[4] ? Number(m[4]) : 0);
    if (!Number.isSafeInteger(scale) || Math.abs(scale) > 4000) return null;
    if (scale < 0) {
      if (digits) digits += '0'.repeat(-scale);
      scale = 0;
    }
    return { negative: m[1] === '-' && digits !== '', digits, scale };
  }

  // One more than a digit text, carried as far as it goes: "1299" gives
  // "1300", "999" gives "1000", the empty text "1".
  function plusOne(digits) {
    let i = digits.length - 1;
    while (i >= 0 && digits.charCodeAt(i) === 57) i--;
    if (i < 0) return '1' + '0'.repeat(digits.length);
    return digits.slice(0, i) + String.fromCharCode(digits.charCodeAt(i) + 1) + '0'.repeat(digits.length - i - 1);
  }

  // The decimal's magnitude as the digits of an integer count of
  // 10^-places, rounded half away from zero; empty for zero. The first digit
  // dropped decides the rounding: the dropped part is at least half of one
  // kept unit exactly when that digit is 5 or more.
  function scaledTo(d, places) {
    if (d.scale <= places) return d.digits && d.digits + '0'.repeat(places - d.scale);
    const kept = d.digits.length - (d.scale - places);
    if (kept < 0) return '';
    const whole = d.digits.slice(0, kept);
    return d.digits.charCodeAt(kept) >= 53 ? plusOne(whole) : whole;
  }

  // Digits in groups of three from the right, `separator` between them.
  function grouped(digits, separator) {
    if (digits.length <= 3 || separator === '') return digits;
    const head = digits.length % 3 || 3;
    let text = digits.slice(0, head);
    for (let i = head; i < digits.length; i += 3) text += separator + digits.slice(i, i + 3);
    return text;
  }

  // The digit grouping, decimal point and minus sign of a locale (the
  // user's when undefined), made once per locale. Where the locale writes
  // integers as ASCII digits in groups of three with one separator, as
  // en-US does, `separator` is that separator (the empty text for none) and
  // integers are grouped here as text; for any other locale (groups of
  // other sizes, a first group kept whole, digits of another script) it is
  // null and the locale's own formatter writes them.
  const GROUPING_PROBES = ['0', '7', '12', '123', '1234', '12345', '123456', '1234567', '12345678', '123456789',
    '1234567890123456789012345678901234567890'];
  const localeStyles = new Map();
  function localeStyle(locale) {
    let style = localeStyles.get(locale);
    if (style === undefined) {
      const parts = new Intl.NumberFormat(locale).formatToParts(-1.5);
      const partOf = (list, type, fallback) => (list.find((p) => p.type === type) || { value: fallback }).value;
      const format = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 });
      const separator = partOf(format.formatToParts(1234567), 'group', '');
      const known = GROUPING_PROBES.every((p) => format.format(BigInt(p)) === grouped(p, separator));
      style = {
        format,
        separator: known ? separator : null,
        point: partOf(parts, 'decimal', '.'),
        minus: partOf(parts, 'minusSign', '-'),
      };
      localeStyles.set(locale, style);
    }
    return style;
  }

  // The digits of a whole number (no leading zeros) in the locale's way.
  function wholeText(style, digits) {
    return style.separator === null ? style.format.format(BigInt(digits)) : grouped(digits, style.separator);
  }

  // A decimal in the user's locale (or `locale`) with at most `places`
  // fraction digits, trailing zeros dropped unless `fixed`; every integer
  // digit is kept.
  function localeDecimal(d, places, { locale, fixed = false } = {}) {
    const style = localeStyle(locale);
    const scaled = scaledTo(d, places);
    const padded = scaled.length > places ? scaled : scaled.padStart(places + 1, '0');
    const point = padded.length - places;
    let text = wholeText(style, padded.slice(0, point));
    if (places > 0) {
      const digits = padded.slice(point);
      const fraction = fixed ? digits : digits.replace(TRAILING_ZEROS, '');
      if (fraction) text += style.point + fraction;
    }
    return d.negative && scaled !== '' ? style.minus + text : text;
  }

  const DASH = '\u2013';
  const placesOf = (digits) => Math.max(0, Math.min(20, Math.trunc(digits) || 0));
  const SURROGATE = /[\uD800-\uDFFF]/;
  const absent = (v) => v === null || v === undefined;
  const finite = (v) => (typeof v === 'number' ? v : Number(v));

  // ---- formatters ---------------------------------------------------------

  const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  const fmt = {
    esc(text) {
      return absent(text) ? '' : String(text).replace(/[&<>"']/g, (c) => ENTITIES[c]);
    },

    // Counts characters, not UTF-16 halves, so a pair is never split.
    short(text, head = 4, tail = 4) {
      if (absent(text)) return '';
      const whole = String(text);
      // Without surrogates every character is one code unit: the common
      // case (addresses, hashes) is cut without splitting the text apart.
      if (!SURROGATE.test(whole)) {
        if (whole.length <= head + tail + 1) return whole;
        return whole.slice(0, head) + '\u2026' + (tail > 0 ? whole.slice(whole.length - tail) : '');
      }
      const chars = Array.from(whole);
      if (chars.length <= head + tail + 1) return String(text);
      return chars.slice(0, head).join('') + '\u2026' + (tail > 0 ? chars.slice(chars.length - tail).join('') : '');
    },

    bytes(n) {
      if (absent(n)) return DASH;
      const v = finite(n);
      if (!Number.isFinite(v)) return DASH;
      if (v < 1024) return `${v} B`;
      if (v < 1048576) return `${(v / 1024).toFixed(v < 10240 ? 1 : 0)} KiB`;
      return `${(v / 1048576).toFixed(2)} MiB`;
    },

    // Options: `locale` for another grouping than the user's ("en-US"),
    // `fixed` to keep every one of the `digits` fraction digits.
    sol(lamports, digits = 4, options = {}) {
      if (absent(lamports)) return DASH;
      const d = decimalOf(lamports);
      if (!d) return DASH;
      d.scale += 9;
      return localeDecimal(d, placesOf(digits), options);
    },

    // A decimal number or text (a token's amount) with at most `digits`
    // fraction digits, rounded half away from zero; options as for sol.
    decimal(value, digits = 2, options = {}) {
      if (absent(value)) return DASH;
      const d = decimalOf(value);
      return d ? localeDecimal(d, placesOf(digits), options) : DASH;
    },

    int(n, options = {}) {
      if (absent(n)) return DASH;
      // A safe integer is grouped as it is, with no exact decimal made.
      if (Number.isSafeInteger(n)) {
        const style = localeStyle(options.locale);
        const text = wholeText(style, String(Math.abs(n)));
        return n < 0 ? style.minus + text : text;
      }
      const d = decimalOf(n);
      return d ? localeDecimal(d, 0, options) : DASH;
    },

    pct(part, whole) {
      if (absent(whole) || finite(whole) === 0) return DASH;
      const v = Math.round((100 * finite(part)) / finite(whole));
      return Number.isFinite(v) ? `${v}%` : DASH;
    },

    ms(n) {
      if (absent(n)) return DASH;
      const v = finite(n);
      if (!Number.isFinite(v)) return DASH;
      return `${v < 10 ? v.toFixed(1) : Math.round(v)} ms`;
    },

    // `at` in milliseconds since the epoch; `now` is there for tests.
    ago(at, now = Date.now()) {
      if (absent(at) || !finite(at)) return '';
      const s = Math.max(0, Math.round((now - finite(at)) / 1000));
      if (!Number.isFinite(s)) return '';
      if (s < 5) return 'just now';
      if (s < 60) return `${s}s ago`;
      if (s < 3600) return `${Math.floor(s / 60)}m ago`;
      if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
      return `${Math.floor(s / 86400)}d ago`;
    },

    // An <svg> element (the empty text for an empty list) of a line through
    // the values over a faint area, stretched to the width it is given.
    // A single value draws a level line across the whole width.
    sparkline(values, { width = 300, height = 40 } = {}) {
      const list = Array.from(values || [], (v) => {
        const n = finite(v);
        return Number.isFinite(n) ? n : 0;
      });
      if (list.length === 0) return '';
      const max = Math.max(1, ...list);
      const step = list.length > 1 ? width / (list.length - 1) : width;
      const round = (v) => Math.round(v * 100) / 100;
      const points = list.map((v, i) => [round(i * step), round(height - 3 - (v / max) * (height - 8))]);
      if (points.length === 1) points.push([round(width), points[0][1]]);
      const trace = points.map(([x, y]) => `${x},${y}`).join(' ');
      const last = points[points.length - 1][0];
      const svg = svgEl('svg', {
        class: 'sparkline', viewBox: `0 0 ${width} ${height}`, preserveAspectRatio: 'none',
        width: '100%', height: String(height), 'aria-hidden': 'true',
      });
      svg.append(
        svgEl('path', {
          class: 'area', fill: 'currentColor', 'fill-opacity': '0.07', stroke: 'none',
          d: `M0,${height} L${trace.replace(/ /g, ' L')} L${last},${height} Z`,
        }),
        svgEl('polyline', {
          class: 'trace', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.2',
          'vector-effect': 'non-scaling-stroke', 'stroke-linejoin': 'round', points: trace,
        }));
      return svg;
    },
  };

  // ---- elements -----------------------------------------------------------

  function svgEl(tag, attributes) {
    const node = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    return node;
  }

  // Names that would parse markup or run code: the builder refuses them
  // outright, since asking for one is a fault of the calling page.
  const REFUSED = new Set(['innerHTML', 'outerHTML', 'srcdoc', 'style', 'insertAdjacentHTML']);

  // An image address a page may use: a base64 data URL of an image type, or
  // a secure web address. Anything else (a sol:// address, javascript:, a
  // relative path) gives null and the caller shows its fallback.
  const DATA_IMAGE = /^data:image\/[A-Za-z0-9!#$%&'*+.^_`|~-]+;base64,[A-Za-z0-9+/=\s]*$/;
  function imageSource(src) {
    if (typeof src !== 'string') return null;
    if (DATA_IMAGE.test(src)) return src;
    try {
      return new URL(src).protocol === 'https:' ? src : null;
    } catch {
      return null;
    }
  }

  const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

  // The nodes of a children list, flattened in order, text made into text
  // nodes (never parsed); null, undefined, booleans and empty texts skipped.
  // The loops here and in kit.el are plain counted ones: the pages build
  // thousands of elements in a draw, and iterators and unpacked pairs cost
  // far more per element than the element itself.
  function collect(children, into = [], from = 0) {
    for (let i = from; i < children.length; i++) {
      const child = children[i];
      if (child === null || child === undefined || child === false || child === true || child === '') continue;
      if (Array.isArray(child)) collect(child, into);
      else into.push(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return into;
  }

  function isProps(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value) && !(value instanceof Node);
  }

  // A tag text's element name and classes, worked out once per text.
  const tags = new Map();
  const TAGS_KEPT = 1024;
  function tagOf(tag) {
    const key = String(tag);
    let parsed = tags.get(key);
    if (parsed === undefined) {
      const parts = key.split('.');
      const classes = [];
      for (let i = 1; i < parts.length; i++) if (parts[i] && !classes.includes(parts[i])) classes.push(parts[i]);
      // A class with a blank in it is refused by classList, as before.
      const plain = !classes.some((c) => /\s/.test(c));
      parsed = { name: parts[0] || 'div', className: plain ? classes.join(' ') : null, classes };
      if (tags.size >= TAGS_KEPT) tags.clear();
      tags.set(key, parsed);
    }
    return parsed;
  }

  const BLANK = /\s/;

  function addClasses(node, value) {
    // One class, the common case, is added as it is.
    if (typeof value === 'string' && !BLANK.test(value)) {
      if (value) node.classList.add(value);
      return;
    }
    const list = Array.isArray(value) ? value : [value];
    for (let i = 0; i < list.length; i++) {
      const c = list[i];
      if (!c) continue;
      if (Array.isArray(c)) {
        addClasses(node, c);
        continue;
      }
      const parts = String(c).split(/\s+/);
      for (let j = 0; j < parts.length; j++) if (parts[j]) node.classList.add(parts[j]);
    }
  }

  function setProp(node, key, value) {
    if (REFUSED.has(key) || /^on./.test(key)) throw new Error(`kit.el: "${key}" is not allowed`);
    switch (key) {
      case 'class':
        addClasses(node, value);
        break;
      case 'text':
        node.textContent = absent(value) ? '' : String(value);
        break;
      case 'data':
        for (const k in value) if (own(value, k) && !absent(value[k])) node.dataset[k] = String(value[k]);
        break;
      case 'on':
        for (const event in value) if (own(value, event)) node.addEventListener(event, value[event]);
        break;
      case 'css':
        for (const property in value) if (own(value, property)) node.style.setProperty(property, String(value[property]));
        break;
      case 'attrs':
        for (const attribute in value) {
          if (!own(value, attribute)) continue;
          const v = value[attribute];
          if (/^on/i.test(attribute) || /^(style|srcdoc)$/i.test(attribute) || /href$|^src$/i.test(attribute))
            throw new Error(`kit.el: attribute "${attribute}" is not allowed`);
          if (v !== null && v !== false) node.setAttribute(attribute, v === true ? '' : String(v));
        }
        break;
      case 'href': {
        const ok = typeof value === 'string' && /^(https?:|sol:|vorlen:|#)/i.test(value) ? value : null;
        if (ok !== null) node.setAttribute('href', ok);
        break;
      }
      case 'src': {
        const ok = imageSource(value);
        if (ok !== null) node.setAttribute('src', ok);
        break;
      }
      default:
        node[key] = value;
    }
  }

  // kit.el(tag, props?, ...children): one element.
  //   tag       "div", or with classes: "span.pill.green".
  //   props     class (text or list; empty items skipped), text (textContent),
  //             title, dir, data {name: value} (data- attributes), on
  //             {event: listener}, css {property: value} (through the CSSOM,
  //             which the pages' policy allows where style attributes are
  //             refused), attrs {name: value} (setAttribute), href and src
  //             (only addresses that kit.imageSource or a secure web
  //             address allow), and any other property of the element
  //             (type, value, disabled, placeholder, id, hidden, tabIndex …).
  //   children  text (made into text nodes, never parsed), nodes, lists of
  //             them; null, undefined and booleans are skipped.
  function el(tag) {
    const hasProps = arguments.length > 1 && isProps(arguments[1]);
    const props = hasProps ? arguments[1] : {};
    const parsed = tagOf(tag);
    const node = document.createElement(parsed.name);
    if (parsed.className !== null) {
      if (parsed.className) node.className = parsed.className;
    } else {
      for (let i = 0; i < parsed.classes.length; i++) node.classList.add(parsed.classes[i]);
    }
    for (const key in props) {
      if (!own(props, key)) continue;
      const value = props[key];
      if (value !== undefined) setProp(node, key, value);
    }
    const children = collect(arguments, [], hasProps ? 2 : 1);
    for (let i = 0; i < children.length; i++) node.append(children[i]);
    return node;
  }

  // Most icons hold an SVG drawing, stroked in the text colour, so hover,
  // disabled, danger and dark follow the text colour. The drawing is parsed
  // from the constant table once per name and copied for each box. It is
  // parsed as a fragment of this document: a parser of its own would make a
  // whole XML document for each name, and drew the chrome's ten toolbar
  // icons a fifth slower as it starts.
  //
  // A masked icon (props.mask) holds no drawing: a style rule per name,
  // made the first time the name is asked for, masks the box with the
  // drawing and fills it with the text colour. Such a box lays out as one
  // element where a drawing is four or five, which counts where sixty are
  // drawn at once (the tab strip); but the engine makes a document of its
  // own for each drawing used as an image, while the page starts, and the
  // page's load waits for them, so the other icons hold their drawings.
  //
  // A turning icon (class "spin" on the box or around it): base.css steps
  // the box's --turn through a whole turn in sixty steps, and the drawing's
  // one group is turned by it; a masked box is masked with a strip of the
  // drawing turned a sixtieth at a time, and the same steps move the strip
  // through the box. Turning the box itself would give each spinner a
  // compositing layer of its own; this only repaints the box, and lays out
  // nothing.
  const drawings = new Map();
  function drawing(name) {
    let svg = drawings.get(name);
    if (svg === undefined) {
      const holder = document.createElement('template');
      holder.innerHTML = ICONS[name];
      svg = document.importNode(holder.content.firstElementChild, true);
      const turned = document.createElementNS(SVG_NS, 'g');
      turned.append(...svg.childNodes);
      svg.append(turned);
      drawings.set(name, svg);
    }
    return svg.cloneNode(true);
  }

  const SPIN_FRAMES = 60;
  const SVG_ROOT = /^<svg ([^>]*)viewBox="0 0 (\d+) \2"([^>]*)>([\s\S]*)<\/svg>$/;
  const maskOf = (markup) => `url("data:image/svg+xml,${encodeURIComponent(markup)}")`;
  function turning(markup) {
    const [, before, side, after, body] = SVG_ROOT.exec(markup);
    const frames = [];
    for (let i = 0; i < SPIN_FRAMES; i++) {
      frames.push(`<use href="#f" transform="translate(${i * side} 0) rotate(${(i * 360) / SPIN_FRAMES} ${side / 2} ${side / 2})"/>`);
    }
    return `<svg ${before}viewBox="0 0 ${SPIN_FRAMES * side} ${side}"${after}><defs><g id="f">${body}</g></defs>${frames.join('')}</svg>`;
  }

  let maskSheet = null;
  const maskedIcons = new Set();
  function maskClass(name) {
    const cls = `icon-mask-${name}`;
    if (maskedIcons.has(name)) return cls;
    if (maskSheet === null) {
      maskSheet = new CSSStyleSheet();
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, maskSheet];
    }
    maskSheet.insertRule(`.${cls} { mask: ${maskOf(ICONS[name])} center / contain no-repeat; background-color: currentColor; }`,
      maskSheet.cssRules.length);
    maskSheet.insertRule(`.spin.${cls}, .spin .${cls} { mask-image: ${maskOf(turning(ICONS[name]))}; ` +
      `mask-size: ${SPIN_FRAMES * 100}% 100%; mask-position: 0 0; }`, maskSheet.cssRules.length);
    maskedIcons.add(name);
    return cls;
  }

  // kit.icon(name, props?): a box of class "icon" showing that icon in the
  // text colour (empty for an unknown name); props as for kit.el, and
  // props.mask for a masked box.
  function icon(name, props = {}) {
    const { mask = false, ...rest } = props;
    const known = own(ICONS, name);
    const box = el('span', { ...rest, class: ['icon', known ? `icon-${name}` : null, known && mask ? maskClass(name) : null, rest.class] },
      known && !mask ? drawing(name) : null);
    box.setAttribute('aria-hidden', 'true');
    return box;
  }

  // kit.text(value, props?): outside text in an element of its own (a span,
  // or props.tag): isolated for bidirectional layout, its direction taken
  // from its own first strong character, with the whole text as tooltip
  // (props.title false leaves the tooltip out, a text sets another).
  function text(value, props = {}) {
    let tag = 'span';
    let title;
    let classes;
    let plain = true;
    for (const key in props) {
      if (!own(props, key)) continue;
      if (key === 'tag') tag = props.tag === undefined ? 'span' : props.tag;
      else if (key === 'title') title = props.title;
      else if (key === 'class') classes = props.class;
      else plain = false;
    }
    const s = absent(value) ? '' : String(value);
    let node;
    if (plain) {
      // A class and a tooltip at most, the common case: made without the
      // property list kit.el would walk.
      node = el(tag);
      node.classList.add('bidi');
      if (classes !== undefined) addClasses(node, classes);
      node.dir = 'auto';
      if (s) node.textContent = s;
    } else {
      const rest = {};
      for (const key in props) if (own(props, key) && key !== 'tag' && key !== 'title') rest[key] = props[key];
      rest.class = ['bidi', rest.class];
      rest.dir = 'auto';
      rest.text = s;
      node = el(tag, rest);
    }
    if (title !== false) node.title = absent(title) ? s : String(title);
    return node;
  }

  // kit.image(src, props?): an <img> of a checked address, or, for an
  // address the pages may not load or an image that fails, the fallback
  // icon (props.fallback, "globe" unless given) in its place.
  function image(src, props = {}) {
    const { fallback = 'globe', ...rest } = props;
    const ok = imageSource(src);
    if (ok === null) return icon(fallback, { class: rest.class });
    const img = el('img', { ...rest, alt: rest.alt || '', decoding: 'async', referrerPolicy: 'no-referrer' });
    img.src = ok;
    img.addEventListener('error', () => img.replaceWith(icon(fallback, { class: rest.class })), { once: true });
    return img;
  }

  // kit.fill(node, ...children): makes these the node's children. A child
  // already in its place stays there rather than being taken out and put
  // back, so a redraw that hands back nodes it drew before costs no style or
  // layout work for them, and they keep their focus, scroll offsets and
  // running animations. The children not handed back are taken out first:
  // a new node put where a dropped one still stood would come before every
  // kept node after it, and each of those would be moved to follow it.
  function fill(node, ...children) {
    const wanted = collect(children);
    // Most often every child is handed back where it stands.
    let standing = node.firstChild;
    let same = 0;
    while (same < wanted.length && standing === wanted[same]) {
      standing = standing.nextSibling;
      same++;
    }
    if (same === wanted.length && standing === null) return node;
    const staying = new Set(wanted);
    for (let child = node.firstChild; child !== null;) {
      const next = child.nextSibling;
      if (!staying.has(child)) child.remove();
      child = next;
    }
    let cursor = node.firstChild;
    for (const child of wanted) {
      if (child === cursor) cursor = cursor.nextSibling;
      else node.insertBefore(child, cursor);
    }
    return node;
  }

  const define = (name, value) =>
    Object.defineProperty(window, name, { value: Object.freeze(value), enumerable: true });
  define('ICONS', ICONS);
  define('fmt', fmt);
  define('kit', { el, icon, text, image, imageSource, fill });
})();
