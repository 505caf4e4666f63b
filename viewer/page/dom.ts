// Element building for the panels. Strings become text nodes, so nothing from a document is ever
// read as markup.

type Child = Node | string | number | null | undefined | false;
type Attrs = Record<string, string | number | boolean | null | undefined>;

export function h(tag: string, attrs: Attrs | null = null, ...children: Child[]): HTMLElement {
  const node = document.createElement(tag);
  if (attrs) {
    for (const [name, value] of Object.entries(attrs)) {
      if (value === null || value === undefined || value === false) continue;
      if (name === 'style') node.style.cssText = String(value);
      else node.setAttribute(name, value === true ? '' : String(value));
    }
  }
  for (const child of children) append(node, child);
  return node;
}

function append(parent: Node, child: Child): void {
  if (child === null || child === undefined || child === false) return;
  parent.appendChild(typeof child === 'object' ? child : document.createTextNode(String(child)));
}

export function fragment(children: Iterable<Child>): DocumentFragment {
  const out = document.createDocumentFragment();
  for (const child of children) append(out, child);
  return out;
}

export function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

/** A metric row: label (with optional small print) on the left, value on the right. */
export function metricRow(label: string, value: Child, note?: string): HTMLElement {
  return h(
    'div',
    { class: 'mrow' },
    h('div', { class: 'mlabel' }, label, note ? h('small', null, note) : null),
    h('div', { class: 'mval num' }, value),
  );
}
