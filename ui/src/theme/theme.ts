// Follows the system's light or dark appearance and its reduced-motion setting while the page
// lives, not only at load.
export function followTheme(root: HTMLElement = document.documentElement): void {
  const dark = window.matchMedia('(prefers-color-scheme: dark)');
  const still = window.matchMedia('(prefers-reduced-motion: reduce)');
  const apply = () => {
    root.dataset.theme = dark.matches ? 'dark' : 'light';
    root.dataset.motion = still.matches ? 'reduce' : 'full';
  };
  apply();
  dark.addEventListener('change', apply);
  still.addEventListener('change', apply);
}
