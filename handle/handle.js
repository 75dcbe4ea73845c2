// The drag handle between the page and the sidebar. A press starts a resize,
// moves report the sidebar width the pointer asks for, and a release, a
// cancelled pointer or the window losing the focus ends it; a double click
// puts the default width back. The native side lays the window out.
'use strict';
(() => {
  // Half the handle's width at rest: the strip is centred on the sidebar's
  // left edge.
  const HALF = 4;
  const root = document.documentElement;
  // Where in the strip the pointer was pressed, while a drag goes on.
  let grab = null;
  // The strip's tooltip, put away during a drag: the strip then covers the
  // whole window, and the tip would stand in the middle of it.
  const tip = document.body.title;

  addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    grab = event.clientX;
    root.classList.add('dragging');
    document.body.removeAttribute('title');
    try {
      document.body.setPointerCapture(event.pointerId);
    } catch {
      // The drag still works while the pointer stays over the view.
    }
    window.vorlen.send('sidebar:resize-start');
  });

  // Once the drag has started the native layout stretches this view over the
  // whole window, so its width is the window's and width - x is the
  // pointer's distance from the window's right edge; grab - HALF keeps the
  // sidebar's edge where it was relative to the pointer. Moves that come
  // before the stretch (the strip is still narrow) say nothing useful.
  addEventListener('pointermove', (event) => {
    if (grab === null) return;
    const width = root.clientWidth;
    if (width <= 8 * HALF) return;
    window.vorlen.send('sidebar:resize', { width: width - event.clientX + grab - HALF });
  });

  const end = () => {
    if (grab === null) return;
    grab = null;
    root.classList.remove('dragging');
    document.body.title = tip;
    window.vorlen.send('sidebar:resize-end');
  };
  addEventListener('pointerup', end);
  addEventListener('pointercancel', end);
  addEventListener('blur', end);

  addEventListener('dblclick', () => window.vorlen.send('sidebar:reset-width'));
})();
