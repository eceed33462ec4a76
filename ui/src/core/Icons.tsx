// The page's line icons, drawn inline (nothing is loaded from the network): the frame's on a
// 24-pixel grid, and the cards, drives and folders of the Offload screen's lists on a 16-pixel one.

import type { ComponentChildren } from 'preact';

type IconProps = { size?: number };

function Svg({ size = 16, children }: IconProps & { children: ComponentChildren }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

/** The product mark: a lens ring over a map pin. */
export function ProductMark({ size = 34 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 34 34" aria-hidden="true" class="q-mark">
      <defs>
        <linearGradient id="q-mark-fill" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stop-color="var(--q-accent-strong)" />
          <stop offset="1" stop-color="var(--q-accent)" />
        </linearGradient>
      </defs>
      <rect x="1" y="1" width="32" height="32" rx="8" fill="url(#q-mark-fill)" />
      <path d="M17 7.5a7 7 0 0 1 7 7c0 5.2-7 12-7 12s-7-6.8-7-12a7 7 0 0 1 7-7z" fill="none" stroke="#fff" stroke-width="2" />
      <circle cx="17" cy="14.5" r="2.6" fill="#fff" />
    </svg>
  );
}

export const IconSearch = (p: IconProps) => (
  <Svg {...p}>
    <circle cx="11" cy="11" r="6.5" />
    <path d="m20 20-4.2-4.2" />
  </Svg>
);
export const IconHome = (p: IconProps) => (
  <Svg {...p}>
    <path d="M4 11.5 12 5l8 6.5V19a1 1 0 0 1-1 1h-4.5v-5h-5v5H5a1 1 0 0 1-1-1z" />
  </Svg>
);
export const IconGrid = (p: IconProps) => (
  <Svg {...p}>
    <rect x="4" y="4" width="7" height="7" rx="1.5" />
    <rect x="13" y="4" width="7" height="7" rx="1.5" />
    <rect x="4" y="13" width="7" height="7" rx="1.5" />
    <rect x="13" y="13" width="7" height="7" rx="1.5" />
  </Svg>
);
export const IconList = (p: IconProps) => (
  <Svg {...p}>
    <path d="M9 6h11M9 12h11M9 18h11" />
    <circle cx="4.5" cy="6" r="1" />
    <circle cx="4.5" cy="12" r="1" />
    <circle cx="4.5" cy="18" r="1" />
  </Svg>
);
export const IconFind = (p: IconProps) => (
  <Svg {...p}>
    <path d="M4 6h7M4 11h5M4 16h5" />
    <circle cx="15.5" cy="13.5" r="4" />
    <path d="m21 19-2.6-2.6" />
  </Svg>
);
export const IconCard = (p: IconProps) => (
  <Svg {...p}>
    <path d="M7 3h7l4 4v13a1 1 0 0 1-1 1H7a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z" />
    <path d="M9.5 3v4M12.5 3v4" />
  </Svg>
);
export const IconPack = (p: IconProps) => (
  <Svg {...p}>
    <rect x="4" y="7" width="16" height="13" rx="2" />
    <path d="M9 7V5a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2M4 12h16" />
  </Svg>
);
export const IconSpark = (p: IconProps) => (
  <Svg {...p}>
    <path d="M12 3v4M12 17v4M3 12h4M17 12h4M6 6l2.5 2.5M15.5 15.5 18 18M6 18l2.5-2.5M15.5 8.5 18 6" />
  </Svg>
);
export const IconKey = (p: IconProps) => (
  <Svg {...p}>
    <circle cx="8" cy="15" r="4" />
    <path d="m11 12 9-9M16 7l3 3M14 9l2 2" />
  </Svg>
);

// The devices of the Offload screen's shelf and wells, 16 pixels square; the list item that
// holds one names it, so they are drawn without a label of their own.
export function IconMemoryCard() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16">
      <path d="M4 1.5h6l2.5 2.5v10.5h-8.5z" fill="none" stroke="currentColor" stroke-width="1.3" />
      <path d="M6 4v2M8 4v2M10 4v2" stroke="currentColor" stroke-width="1.1" />
    </svg>
  );
}
export function IconDrive() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16">
      <rect x="1.5" y="4" width="13" height="8" rx="1.5" fill="none" stroke="currentColor" stroke-width="1.3" />
      <circle cx="11.5" cy="8" r="1" fill="currentColor" />
    </svg>
  );
}
export function IconFolder() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16">
      <path d="M1.5 3.5h4.5l1.5 1.5h7v8h-13z" fill="none" stroke="currentColor" stroke-width="1.3" />
    </svg>
  );
}
export function IconNetwork() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16">
      <circle cx="8" cy="8" r="6" fill="none" stroke="currentColor" stroke-width="1.3" />
      <path d="M2 8h12M8 2c2 2 2 10 0 12M8 2c-2 2-2 10 0 12" fill="none" stroke="currentColor" stroke-width="1.1" />
    </svg>
  );
}
