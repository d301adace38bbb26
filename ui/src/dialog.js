// A modal dialog over the page: `overlay` is the full-window backdrop (shown
// and hidden through its `hidden` attribute), `sheet` the dialog inside it.
// While it is open, focus stays inside the sheet (Tab and Shift+Tab wrap);
// Escape and a click on the backdrop close it; on closing, focus returns to
// the control that opened it, and the functions given to `onClose` run.

const FOCUSABLE = 'button, input, select, textarea, [href], [tabindex]:not([tabindex="-1"])';

// The controls of `root` that Tab can reach: enabled and rendered.
export function focusables(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE)).filter(
    (el) => !el.disabled && el.getClientRects().length > 0,
  );
}

export function createDialog({ overlay, sheet, doc = document }) {
  let opener = null;
  const closers = [];

  const dialog = {
    isOpen: () => !overlay.hidden,

    // Shows the dialog and moves focus to `first` (or the sheet's first
    // control). `from` is the control to give focus back to.
    open(from, first) {
      opener = from ?? doc.activeElement;
      overlay.hidden = false;
      const target = first && first.getClientRects().length > 0 ? first : focusables(sheet)[0];
      (target ?? sheet).focus();
    },

    close() {
      if (overlay.hidden) return;
      overlay.hidden = true;
      for (const fn of closers) fn();
      const back = opener;
      opener = null;
      if (back && back.isConnected) back.focus();
    },

    onClose(fn) {
      closers.push(fn);
    },
  };

  overlay.addEventListener('mousedown', (ev) => {
    if (ev.target !== overlay) return;
    // Without this the press itself would take the focus back off the opener.
    ev.preventDefault();
    dialog.close();
  });
  overlay.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      ev.preventDefault();
      dialog.close();
      return;
    }
    if (ev.key !== 'Tab') return;
    const list = focusables(sheet);
    if (list.length === 0) {
      ev.preventDefault();
      return;
    }
    const first = list[0];
    const last = list[list.length - 1];
    const active = doc.activeElement;
    if (ev.shiftKey && (active === first || !sheet.contains(active))) {
      ev.preventDefault();
      last.focus();
    } else if (!ev.shiftKey && (active === last || !sheet.contains(active))) {
      ev.preventDefault();
      first.focus();
    }
  });
  return dialog;
}
