/*
 * Holds the interface pages' bridge as a template and makes it runnable by replacing its
 * placeholders. In the page, invoke numbers each request, keeps its promise under that number and
 * posts the message; the native side answers through __vorlenSettle with the same number. The
 * entry is removed before the promise settles, so a second answer does nothing, and a post that
 * throws removes it and rejects the promise. __vorlenEmit walks a copy of the channel's listeners,
 * so one added during the walk waits for the next message.
 */
#include "browser/src/shell/injected_scripts.h"

#include <utility>

#include "core/src/json.h"

namespace vorlen::browser {

namespace {

// The interface pages' bridge to the native side: window.vorlen, the two
// hooks the native side calls, dragging the window by the tab strip,
// shortcut forwarding and the tab strip's margin. window.ipc is defined
// before it runs.
constexpr std::string_view interface_bridge_template = R"JS((function () {
'use strict';
const PLATFORM = __PLATFORM__;
const ipc = window.ipc;
const stringify = JSON.stringify;
const post = (message) => ipc.postMessage(stringify(message));
const fixed = (name, value) => Object.defineProperty(window, name,
  { value, writable: false, enumerable: false, configurable: false });

// Per page load: the requests waiting for an answer, the listeners of each
// channel in registration order, and the last request number.
const pending = new Map();
const listeners = new Map();
let counter = 0;

// Copying happens in the page, through its own clipboard interface; the
// native side never sees what is copied (an address, a signature).
const writeClipboard = (text) => {
  const clipboard = navigator.clipboard;
  if (clipboard && typeof clipboard.writeText === 'function') clipboard.writeText(text).catch(() => {});
};

Object.defineProperty(window, 'vorlen', {
  value: Object.freeze({
    platform: PLATFORM,
    send(channel, data) {
      if (channel === 'clipboard') {
        writeClipboard(String(data));
        return;
      }
      post({ channel, data: data ?? null });
    },
    invoke(channel, data) {
      return new Promise((resolve, reject) => {
        counter += 1;
        const id = counter;
        pending.set(id, { resolve, reject });
        try {
          post({ channel, data: data ?? null, id });
        } catch (error) {
          pending.delete(id);
          throw error;
        }
      });
    },
    on(channel, listener) {
      const list = listeners.get(channel);
      if (list) list.push(listener);
      else listeners.set(channel, [listener]);
    },
  }),
  writable: false,
  enumerable: true,
  configurable: false,
});

fixed('__vorlenEmit', (channel, data) => {
  const list = listeners.get(channel);
  if (!list) return;
  // One listener's fault does not keep the snapshot from the others; it
  // still shows in the console.
  for (const listener of [...list]) {
    try { listener(data); } catch (error) { queueMicrotask(() => { throw error; }); }
  }
});

fixed('__vorlenSettle', (id, ok, value) => {
  const waiting = pending.get(id);
  if (!waiting) return;
  pending.delete(id);
  if (ok) waiting.resolve(value);
  else waiting.reject(new Error(value));
});

// A press on the tab strip's empty parts moves the window; a double press
// maximises it.
const NOT_DRAGGING = '.tab, button, input, a, .strip-button, [data-no-drag]';
document.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || !(event.target instanceof Element)) return;
  if (!event.target.closest('#tabstrip') || event.target.closest(NOT_DRAGGING)) return;
  post({ channel: event.detail === 2 ? 'window:zoom' : 'window:drag' });
});

if (PLATFORM !== 'darwin') {
  // The browser's shortcuts work wherever the keyboard focus is.
  const shortcut = __SHORTCUT__;
  window.addEventListener('keydown', (event) => {
    const key = shortcut(event);
    if (!key) return;
    event.preventDefault();
    event.stopPropagation();
    post({ channel: 'key', data: key });
  }, true);

  // The chrome's own sheet leaves room on the right for window buttons that
  // this platform draws elsewhere.
  const narrowStrip = () => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync('#tabstrip { padding-right: 8px !important; }');
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', narrowStrip, { once: true });
  else narrowStrip();
}
})();
)JS";

// The browser's keys on Linux, as a key-down listener sees them: the key
// to forward ({key, code, ctrl, shift, alt}), or null. Keys that page code
// dispatches are not the user's and never count.
constexpr std::string_view shortcut_function = R"JS((() => {
  const CONTROL_CODES = new Set(['KeyT', 'KeyW', 'KeyL', 'KeyF', 'KeyR', 'KeyB', 'KeyI', 'Equal', 'Minus', 'Tab',
    'PageUp', 'PageDown', 'NumpadAdd', 'NumpadSubtract']);
  for (let digit = 0; digit <= 9; digit++) CONTROL_CODES.add('Digit' + digit);
  return (event) => {
    if (!event.isTrusted) return null;
    if (!event.ctrlKey && !event.altKey && !/^F\d+$/.test(event.key)) return null;
    const key = { key: event.key, code: event.code, ctrl: event.ctrlKey, shift: event.shiftKey, alt: event.altKey };
    const forwarded = (key.ctrl && !key.alt && CONTROL_CODES.has(key.code))
      || (key.ctrl && key.shift && ['KeyT', 'KeyL', 'KeyI'].includes(key.code))
      || (key.alt && !key.ctrl && ['ArrowLeft', 'ArrowRight', 'Home'].includes(key.key))
      || key.key === 'F5' || key.key === 'F12';
    return forwarded ? key : null;
  };
})())JS";

} // namespace

// The text is a bracketed expression that evaluates to the listener function, so it can stand
// wherever a script needs a value, and its set of codes is built once per evaluation. Ctrl+T
// matches by its physical code KeyT and is forwarded; a plain t stops at the modifier test; F6
// passes that test but matches no rule, so it gives null as well.
std::string linux_shortcut_script() { return std::string(shortcut_function); }

// The pairs are applied in order, each over the whole text so far. A placeholder inside an earlier
// value is therefore filled by a later pair, but not the other way round. A name that does not
// occur changes nothing; a name must not be empty, since an empty one matches at every position.
std::string fill_script_placeholders(
    std::string_view text, std::initializer_list<std::pair<std::string_view, std::string>> values)
{
    std::string out(text);
    for (const auto& [name, value] : values) {
        // The search resumes behind the inserted value, so a value that contains its own name is
        // not expanded again. With the name A and the value AA, the text A-A becomes AA-A, the
        // search goes on from 2, finds the A at 3 and ends with AA-AA.
        for (size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size()))
            out.replace(at, name.size(), value);
    }
    return out;
}

std::string interface_bridge_script(std::string_view platform)
{
    // The template has no quotes around the platform, so the value must bring its own: linux
    // becomes the string literal "linux". The shortcut function goes in as code, unquoted. It is
    // filled in for darwin too, where the branch around it does not run but must still parse.
    return fill_script_placeholders(interface_bridge_template,
        {{"__PLATFORM__", core::json_quote(platform)}, {"__SHORTCUT__", linux_shortcut_script()}});
}

} // namespace vorlen::browser
