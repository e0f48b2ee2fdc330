// What a reader of the settings window would see as broken, measured in the page: a part of the
// window that scrolls sideways, two texts drawn over each other, and a text cut by the box it is
// drawn in (a list or a field too narrow for what it shows, a clipping box). Each fault is named
// with its texts and pixels.

// Run with WebDriver's execute; returns the faults as text, an empty list when there are none.
export const LAYOUT_FAULTS = `
  const faults = [];
  const px = (n) => Math.round(n * 10) / 10;
  const short = (text) => JSON.stringify(text.length > 40 ? text.slice(0, 40) + '…' : text);
  const shown = (element) => element.checkVisibility({ opacityProperty: true,
    visibilityProperty: true });

  for (const part of document.querySelectorAll('.settings-main, .settings-nav')) {
    if (part.scrollWidth > part.clientWidth) {
      faults.push(part.className + ' scrolls sideways: ' + part.scrollWidth + ' px of content in ' +
        part.clientWidth);
    }
  }

  // Every line of every text, and every list and field, whose text is drawn inside its box.
  const boxes = [];
  const root = document.querySelector('.settings-app');
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    const text = node.data.trim();
    const element = node.parentElement;
    if (text === '' || element.closest('select') !== null || !shown(element)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const r of range.getClientRects()) {
      if (r.width > 0 && r.height > 0) boxes.push({ node, element, text, r });
    }
  }
  const measure = document.createElement('canvas').getContext('2d');
  for (const control of root.querySelectorAll('select, input[type=text], input[type=number]')) {
    if (!shown(control)) continue;
    const style = getComputedStyle(control);
    const text = control.tagName === 'SELECT'
      ? (control.selectedOptions[0]?.textContent ?? '') : control.value;
    boxes.push({ node: control, element: control, text, r: control.getBoundingClientRect() });
    // The room for the text: the box within its borders and padding.
    const room = control.clientWidth - parseFloat(style.paddingLeft) -
      parseFloat(style.paddingRight);
    measure.font = style.font;
    const needed = measure.measureText(text).width;
    // A field scrolls its text sideways when the text is wider than what it shows of it (its
    // arrows included).
    let scrolled = 0;
    if (control.tagName === 'INPUT') {
      control.scrollLeft = 1e6;
      scrolled = control.scrollLeft;
      control.scrollLeft = 0;
    }
    if (needed > room + 0.5 || scrolled > 0) {
      faults.push('the ' + control.tagName.toLowerCase() + ' ' + short(text) + ' needs ' +
        px(needed) + ' px and has ' + px(room));
    }
  }

  // A text is cut where a box around it clips what goes past its sides; one that spills out of
  // the block it belongs to is laid out wrong even where nothing clips it.
  for (const { element, text, r } of boxes) {
    if (element.matches('select, input')) continue;
    let block = element;
    while (getComputedStyle(block).display === 'inline') block = block.parentElement;
    const b = block.getBoundingClientRect();
    if (r.left < b.left - 1 || r.right > b.right + 1) {
      faults.push(short(text) + ' (' + px(r.left) + '–' + px(r.right) + ') spills out of its ' +
        block.tagName.toLowerCase() + '.' + block.className + ' (' + px(b.left) + '–' +
        px(b.right) + ')');
      continue;
    }
    for (let box = element; box !== root && box !== null; box = box.parentElement) {
      const style = getComputedStyle(box);
      const c = box.getBoundingClientRect();
      const sideways = style.overflowX !== 'visible' &&
        (r.left < c.left - 0.5 || r.right > c.right + 0.5);
      // The page and the navigation scroll up and down: only a box that does not scroll cuts
      // a text at its top or bottom.
      const scrolls = box.matches('.settings-main, .settings-nav');
      const upright = style.overflowY !== 'visible' && !scrolls &&
        (r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5);
      if (sideways || upright) {
        faults.push(short(text) + ' is cut by ' + box.tagName.toLowerCase() + '.' +
          box.className);
        break;
      }
    }
  }

  // Two texts drawn over each other: their boxes share more than a pixel each way.
  for (let i = 0; i < boxes.length; i += 1) {
    for (let j = i + 1; j < boxes.length; j += 1) {
      const a = boxes[i];
      const b = boxes[j];
      if (a.node === b.node) continue;
      const across = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const down = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (across > 1 && down > 1) {
        faults.push(short(a.text) + ' and ' + short(b.text) + ' overlap by ' + px(across) +
          ' × ' + px(down) + ' px');
      }
    }
  }
  return faults;`;
