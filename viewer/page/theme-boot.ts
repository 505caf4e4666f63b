// Loaded synchronously in the head (the content policy forbids inline scripts) so the page
// paints in the right theme from the start.
try {
  const stored = localStorage.getItem('tsy-theme');
  const dark =
    stored === 'dark' ||
    (stored === null && window.matchMedia('(prefers-color-scheme: dark)').matches);
  if (dark) document.documentElement.classList.add('dark');
} catch {
  // storage refused: stay light
}
export {};
