// The product mark: two glyphs (an open arc closed by a bar), the lane between them and a
// dot that runs along it. Arc lengths count in a path length of 400.

import { LOGO_LABEL } from '../model/launch/texts';

interface GlyphProps {
  cx: number;
  className: string;
}

function Glyph({ cx, className }: GlyphProps) {
  return (
    <g className={className}>
      <circle className="vorn-glyph vorn-arc" cx={cx} cy={150} r={72} pathLength={400} fill="none" strokeWidth={26} />
      <line className="vorn-glyph vorn-bar" x1={cx + 72} y1={150} x2={cx + 20} y2={150} pathLength={94.5} strokeWidth={26} />
    </g>
  );
}

export interface LogoMarkProps {
  label?: string;
  launchTarget?: boolean;
}

export function LogoMark({ label, launchTarget }: LogoMarkProps) {
  return (
    <svg
      className="vorn-mark"
      viewBox="0 0 600 300"
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      data-launch-target={launchTarget ? '' : undefined}
    >
      <line className="vorn-lane" x1={211} y1={150} x2={400} y2={150} strokeWidth={8} strokeLinecap="round" pathLength={189} />
      <Glyph cx={200} className="vorn-g1" />
      <Glyph cx={400} className="vorn-g2" />
      <circle className="vorn-lane-dot" cx={211} cy={150} r={13} />
    </svg>
  );
}

/** The mark at rest, as the main window draws its own logo. */
export function Logo({ launchTarget = false, className }: { launchTarget?: boolean; className?: string }) {
  return (
    <span className={`vorn-logo final vorn-logo-still${className ? ` ${className}` : ''}`} role="img" aria-label={LOGO_LABEL}>
      <LogoMark launchTarget={launchTarget} />
    </span>
  );
}
