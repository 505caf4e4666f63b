// Hand-written reference sample.
function area(shape) {
  switch (shape.kind) {
    case 'square':
      return shape.side ** 2;
    case 'circle':
      return Math.PI * shape.r ** 2;
    default:
      throw new Error(`unknown ${shape.kind}`);
  }
}

const largest = (shapes) => {
  let best = null;
  for (const s of shapes) {
    if (!best || area(s) > area(best)) {
      best = s;
    }
  }
  return best ?? null;
};

class Cache {
  get(key) {
    try {
      return this.map.has(key) ? this.map.get(key) : this.load(key);
    } catch (e) {
      return undefined;
    }
  }
}
