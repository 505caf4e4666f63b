// Kept for callers of the old entry: the page build in tools/pagebuild/ writes the site.
import '../tools/pagebuild/main.ts';
