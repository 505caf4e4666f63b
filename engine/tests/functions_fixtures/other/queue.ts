// Hand-written reference sample.
export class Queue<T> {
  push(item: T, priority?: number): void {
    const p = priority ?? 0;
    let i = this.items.length;
    while (i > 0 && this.items[i - 1].p < p) {
      i--;
    }
    this.items.splice(i, 0, { item, p });
  }
}

export const drain = async <T,>(q: Queue<T>, max: number): Promise<T[]> => {
  const out: T[] = [];
  for (let n = 0; n < max; n++) {
    const next = q.pop();
    if (next === undefined || (next as any).skip) {
      break;
    }
    out.push(next);
  }
  return out;
};
